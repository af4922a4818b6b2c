// The wake device probe against a scripted UDP device on loopback, with
// scaled timers: resends, malformed and foreign answers, the report.
#include "vexnet/wake_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/vexnet/net_fixture.h"

namespace vexnet {
namespace {

using clock_type = std::chrono::steady_clock;

// A device on 127.0.0.1 that answers the n-th probe with the n-th
// scripted reply ("" for none); a reply marked foreign comes from
// 127.0.0.2 instead.
class scripted_device_t {
public:
    struct reply_t {
        std::string bytes;
        bool foreign = false;
    };
    explicit scripted_device_t(std::vector<std::vector<reply_t>> replies)
        : replies_(std::move(replies)) {
        fd_ = open_udp("127.0.0.1", 0);
        other_ = open_udp("127.0.0.2", 0);
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        timeval limit{0, 50000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        thread_ = std::thread([this] { serve(); });
    }
    ~scripted_device_t() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        ::close(other_);
    }
    uint16_t port = 0;
    std::atomic<int> probes{0};
    std::string last_probe() {
        std::lock_guard<std::mutex> g(mutex_);
        return last_;
    }

private:
    static int open_udp(const char* ip, uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            ADD_FAILURE() << "bind " << ip;
        return fd;
    }
    void serve() {
        char buf[512];
        while (!stop_) {
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t got =
                ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got <= 0)
                continue;
            {
                std::lock_guard<std::mutex> g(mutex_);
                last_.assign(buf, size_t(got));
            }
            const size_t index = size_t(probes++);
            if (index >= replies_.size())
                continue;
            for (const reply_t& r : replies_[index])
                (void)!::sendto(r.foreign ? other_ : fd_, r.bytes.data(), r.bytes.size(), 0,
                                reinterpret_cast<sockaddr*>(&from), n);
        }
    }

    std::vector<std::vector<reply_t>> replies_;
    int fd_ = -1;
    int other_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string last_;
};

struct reporter_t : woa_reporter_t {
    bool relay = true;
    std::vector<std::string> reports;  // MAC texts
    bool has_relay_connection() const override { return relay; }
    result_t woa_report_device(const std::array<uint8_t, 16>& device,
                               const std::vector<mac_address_t>& macs) override {
        EXPECT_EQ(device[0], 0xab);
        for (const mac_address_t& m : macs)
            reports.push_back(m.to_string().c_str());
        return vexnet_success;
    }
};

const std::string mac_answer = std::string("\x07\x02\x00\x5e\x10\x20\x30", 7);

woa_device_entry_t loopback_entry() {
    woa_device_entry_t e;
    e.ipv4 = 0x7f000001;
    e.device[0] = 0xab;
    e.device[15] = 0xcd;
    return e;
}

// Runs one probe; its duration in ms.
uint64_t probe(scripted_device_t& device, reporter_t& reporter, uint32_t give_up_ms = 600) {
    wake_probe_timing_t timing;
    timing.give_up_ms = give_up_ms;
    timing.resend_ms = 100;
    timing.port = device.port;
    const auto t0 = clock_type::now();
    test::run_in_fiber(
        [&](fiber::scheduler_t&) { wake_device_probe(loopback_entry(), reporter, timing); });
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count());
}

TEST(wake_device_probe, the_third_probe_answered_is_reported_once) {
    scripted_device_t device({{}, {}, {{mac_answer}}});
    reporter_t reporter;
    const uint64_t took = probe(device, reporter);
    EXPECT_EQ(reporter.reports, (std::vector<std::string>{"02:00:5e:10:20:30"}));
    EXPECT_EQ(device.probes.load(), 3);
    EXPECT_GE(took, 190u);
    EXPECT_LT(took, 590u);
    // 0x06 and the device id as given.
    const std::string p = device.last_probe();
    ASSERT_EQ(p.size(), 17u);
    EXPECT_EQ(uint8_t(p[0]), 0x06);
    EXPECT_EQ(uint8_t(p[1]), 0xab);
    EXPECT_EQ(uint8_t(p[16]), 0xcd);
}

TEST(wake_device_probe, short_foreign_and_wrong_answers_do_not_end_it) {
    scripted_device_t device({{{mac_answer.substr(0, 6)},
                               {std::string("\x08") + mac_answer.substr(1)},
                               {mac_answer, true}},
                              {{mac_answer + "extra bytes"}}});
    reporter_t reporter;
    probe(device, reporter);
    // Only the answer from the probed address counted; extra bytes ignored.
    EXPECT_EQ(reporter.reports, (std::vector<std::string>{"02:00:5e:10:20:30"}));
    EXPECT_EQ(device.probes.load(), 2);
}

TEST(wake_device_probe, without_answer_or_relay_it_gives_up_at_its_limit) {
    {
        scripted_device_t device({});
        reporter_t reporter;
        const uint64_t took = probe(device, reporter, 450);
        EXPECT_GE(took, 440u);
        // At 0, 100, 200, 300 and 400 ms: never more, and resent more than
        // once (on a loaded machine the last resend may come after 450 ms).
        EXPECT_LE(device.probes.load(), 5);
        EXPECT_GE(device.probes.load(), 3);
        EXPECT_TRUE(reporter.reports.empty());
    }
    {
        // An answer without a relay connection is not reported; the probe
        // waits on for its limit.
        scripted_device_t device({{{mac_answer}}});
        reporter_t reporter;
        reporter.relay = false;
        EXPECT_GE(probe(device, reporter, 450), 440u);
        EXPECT_TRUE(reporter.reports.empty());
    }
}

TEST(wake_device_probe, only_local_networks_are_probed) {
    net_interface_t lan;
    lan.address = ip_address_t::v4(192, 168, 7, 20);
    lan.netmask = ip_address_t::v4(255, 255, 255, 0);
    const std::vector<net_interface_t> interfaces{lan};
    struct case_t {
        uint32_t ip;
        bool allowed;
    } cases[] = {
        {0xc0a80701, true},   // 192.168.7.1
        {0xc0a807fe, true},   // 192.168.7.254
        {0xc0a80801, false},  // 192.168.8.1
        {0xcb007105, false},  // 203.0.113.5
        {0x7f000001, true},   // loopback
        {0x08080808, false},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(wake_probe_allowed(c.ip, interfaces), c.allowed) << std::hex << c.ip;
    EXPECT_FALSE(wake_probe_allowed(0x0a000001, {}));

    // A refused address is never sent anything.
    reporter_t reporter;
    woa_device_entry_t far = loopback_entry();
    far.ipv4 = 0xcb007105;
    const auto t0 = clock_type::now();
    test::run_in_fiber([&](fiber::scheduler_t&) { wake_device_probe(far, reporter); });
    EXPECT_LT(clock_type::now() - t0, std::chrono::milliseconds(500));
    EXPECT_TRUE(reporter.reports.empty());
}

}  // namespace
}  // namespace vexnet
