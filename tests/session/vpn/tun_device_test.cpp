// The TUN device inside a network namespace of the test's own: the
// interface the kernel names, its addresses, an ICMP echo request written
// into it answered by the kernel and read back, reading paused and
// resumed, and nothing after a stop.
#include "session/vpn/tun_device.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/session/vpn/tun_fixture.h"
#include "tests/support/fiber_wait.h"

namespace vpn {
namespace {

using vexnet::ip_address_t;

struct listener_t : i_tun_listener_t {
    void on_packet(const base::shared_buffer_t& packet) override { packets.push_back(packet); }
    void on_error(bool) override { ++errors; }
    void on_written() override { ++written; }
    // Sequences of the echo replies read so far.
    std::vector<int> replies(uint16_t id) const {
        std::vector<int> out;
        for (const auto& p : packets)
            if (int s = test::echo_reply_sequence(p, id); s >= 0)
                out.push_back(s);
        return out;
    }
    std::vector<base::shared_buffer_t> packets;
    int errors = 0;
    int written = 0;
};

// The IPv4 address a request of `request` reads from the interface.
std::string interface_address(const std::string& name, unsigned long request) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r{};
    std::strncpy(r.ifr_name, name.c_str(), IFNAMSIZ - 1);
    std::string out;
    if (::ioctl(s, request, &r) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&r.ifr_addr)->sin_addr, text,
                    sizeof text);
        out = text;
    }
    ::close(s);
    return out;
}

const ip_address_t local = ip_address_t::v4(10, 0, 0, 1);
const ip_address_t peer = ip_address_t::v4(10, 0, 0, 2);
const ip_address_t mask30 = ip_address_t::v4(255, 255, 255, 252);
const uint8_t local_bytes[4] = {10, 0, 0, 1};
const uint8_t peer_bytes[4] = {10, 0, 0, 2};

// Opened, 10.0.0.1 with peer 10.0.0.2 in a /30, up.
bool configured(tun_device_t& device) {
    return device.open("") && device.set_addresses(local, peer, mask30) && device.up();
}

TEST(tun_device, kernel_names_the_interface_and_takes_its_addresses) {
    QX_IN_OWN_NAMESPACE([] {
        listener_t listener;
        std::string name;
        {
            tun_device_t device(&listener);
            ASSERT_TRUE(device.open(""));
            name = device.name().c_str();
            EXPECT_EQ(name.rfind("tun", 0), 0u) << name;
            EXPECT_NE(::if_nametoindex(name.c_str()), 0u);
            // Mixed families: refused before any request.
            EXPECT_FALSE(device.set_addresses(
                local, ip_address_t::from_ipv6(vexnet::ipv6_t::loopback), mask30));
            EXPECT_EQ(interface_address(name, SIOCGIFADDR), "");
            EXPECT_TRUE(device.set_addresses(local, peer, mask30));
            EXPECT_EQ(interface_address(name, SIOCGIFADDR), "10.0.0.1");
            EXPECT_EQ(interface_address(name, SIOCGIFDSTADDR), "10.0.0.2");
            EXPECT_EQ(interface_address(name, SIOCGIFNETMASK), "255.255.255.252");
            // A netmask 0.0.0.0 is left out, not set.
            EXPECT_TRUE(device.set_addresses(local, peer, ip_address_t::v4(0, 0, 0, 0)));
            EXPECT_EQ(interface_address(name, SIOCGIFNETMASK), "255.255.255.252");
            EXPECT_TRUE(device.up());
            EXPECT_TRUE(device.down_if_open());
            device.close();
            EXPECT_FALSE(device.down_if_open());
            EXPECT_FALSE(device.is_open());
            // Not persistent: closing removed it.
            EXPECT_EQ(::if_nametoindex(name.c_str()), 0u);
            ASSERT_TRUE(device.open(""));
            name = device.name().c_str();
        }
        // The destructor closes too.
        EXPECT_EQ(::if_nametoindex(name.c_str()), 0u);
    });
}

TEST(tun_device, a_missing_node_fails_the_open_cleanly) {
    vexnet::test::in_fiber([] {
        const base::string_t kept = tun_device_t::node_path();
        tun_device_t::set_node_path("/nonexistent/tun");
        EXPECT_FALSE(tun_device_t::exists());
        EXPECT_TRUE(tun_device_t::missing());
        listener_t listener;
        tun_device_t device(&listener);
        EXPECT_FALSE(device.open(""));
        EXPECT_FALSE(device.is_open());
        EXPECT_FALSE(device.start());
        EXPECT_FALSE(device.send(base::shared_buffer_t::from_bytes("x", 1)));
        tun_device_t::set_node_path(kept);
    });
}

TEST(tun_device, the_kernel_answers_an_echo_request_written_into_it) {
    QX_IN_OWN_NAMESPACE([] {
        listener_t listener;
        tun_device_t device(&listener);
        ASSERT_TRUE(configured(device));
        EXPECT_FALSE(device.send(test::echo_request(peer_bytes, local_bytes, 7, 1)));
        ASSERT_TRUE(device.start());
        for (uint16_t s = 1; s <= 3; ++s)
            ASSERT_TRUE(device.send(test::echo_request(peer_bytes, local_bytes, 7, s)));
        ASSERT_TRUE(::test::fiber_wait_until([&] { return listener.replies(7).size() == 3; }));
        EXPECT_EQ(listener.replies(7), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(listener.written, 3);
        EXPECT_EQ(listener.errors, 0);
        EXPECT_EQ(device.queued(), 0u);
        device.stop();
        device.close();
    });
}

TEST(tun_device, paused_reading_leaves_packets_in_the_kernel_until_resumed) {
    QX_IN_OWN_NAMESPACE([] {
        listener_t listener;
        tun_device_t device(&listener);
        ASSERT_TRUE(configured(device));
        ASSERT_TRUE(device.start());
        device.pause_reading();
        for (uint16_t s = 1; s <= 4; ++s)
            ASSERT_TRUE(device.send(test::echo_request(peer_bytes, local_bytes, 9, s)));
        // Writing goes on while paused, and a drained queue keeps the pause.
        ASSERT_TRUE(::test::fiber_wait_until([&] { return listener.written == 4; }));
        ASSERT_TRUE(::test::run_until_idle());
        EXPECT_TRUE(listener.packets.empty());
        device.resume_reading();
        ASSERT_TRUE(::test::fiber_wait_until([&] { return listener.replies(9).size() == 4; }));
        EXPECT_EQ(listener.replies(9), (std::vector<int>{1, 2, 3, 4}));

        // After a stop: no callback, queued packets dropped, sends refused.
        ASSERT_TRUE(device.send(test::echo_request(peer_bytes, local_bytes, 9, 5)));
        device.stop();
        EXPECT_EQ(device.queued(), 0u);
        EXPECT_FALSE(device.send(test::echo_request(peer_bytes, local_bytes, 9, 6)));
        const size_t seen = listener.packets.size();
        const int written = listener.written;
        ASSERT_TRUE(::test::run_until_idle());
        EXPECT_EQ(listener.packets.size(), seen);
        EXPECT_EQ(listener.written, written);
    });
}

// Every packet the kernel may route into an interface of the largest MTU
// fits one read: an echo request of exactly that size comes back whole.
TEST(tun_device, a_packet_as_large_as_the_mtu_is_read_whole) {
    QX_IN_OWN_NAMESPACE([] {
        listener_t listener;
        tun_device_t device(&listener);
        ASSERT_TRUE(configured(device));
        EXPECT_FALSE(device.set_mtu(tun_device_t::read_size + 1));
        ASSERT_TRUE(device.set_mtu(tun_device_t::read_size));
        EXPECT_EQ(test::interface_mtu(device.name().c_str()), int(tun_device_t::read_size));
        ASSERT_TRUE(device.start());
        const size_t payload = tun_device_t::read_size - 28;
        ASSERT_TRUE(device.send(test::echo_request(peer_bytes, local_bytes, 5, 1, payload)));
        ASSERT_TRUE(::test::fiber_wait_until([&] { return listener.replies(5).size() == 1; }));
        for (const auto& p : listener.packets)
            if (test::echo_reply_sequence(p, 5) == 1) {
                EXPECT_EQ(p.size(), tun_device_t::read_size);
                // The payload came back intact, to its last byte.
                EXPECT_EQ(p.data()[p.size() - 1], uint8_t('a' + (payload - 1) % 26));
            }
    });
}

// Several packets wait in the kernel; the listener pauses on the first:
// no second packet reaches it in the same event, nor before it resumes.
TEST(tun_device, a_pause_from_the_listener_stops_reading_at_once) {
    QX_IN_OWN_NAMESPACE([] {
        struct pausing_t : listener_t {
            void on_packet(const base::shared_buffer_t& packet) override {
                listener_t::on_packet(packet);
                if (test::echo_reply_sequence(packet, 4) >= 0)
                    device->pause_reading();
            }
            tun_device_t* device = nullptr;
        } listener;
        tun_device_t device(&listener);
        listener.device = &device;
        ASSERT_TRUE(configured(device));
        ASSERT_TRUE(device.start());
        device.pause_reading();
        for (uint16_t s = 1; s <= 4; ++s)
            ASSERT_TRUE(device.send(test::echo_request(peer_bytes, local_bytes, 4, s)));
        ASSERT_TRUE(::test::fiber_wait_until([&] { return listener.written == 4; }));
        // The replies wait in the kernel; one each time reading resumes.
        for (size_t n = 1; n <= 4; ++n) {
            device.resume_reading();
            ASSERT_TRUE(::test::fiber_wait_until([&] { return listener.replies(4).size() == n; }));
            ASSERT_TRUE(::test::run_until_idle());
            EXPECT_EQ(listener.replies(4).size(), n);
        }
        EXPECT_EQ(listener.replies(4), (std::vector<int>{1, 2, 3, 4}));
    });
}

TEST(tun_device, at_most_max_queued_packets_wait) {
    QX_IN_OWN_NAMESPACE([] {
        listener_t listener;
        tun_device_t device(&listener);
        ASSERT_TRUE(configured(device));
        ASSERT_TRUE(device.start());
        // Nothing is written before the loop runs: the queue fills.
        uint32_t taken = 0;
        for (int i = 0; i < 300; ++i)
            taken += device.send(test::echo_request(peer_bytes, local_bytes, 3, uint16_t(i)));
        EXPECT_EQ(taken, tun_device_t::max_queued);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return device.queued() == 0; }));
    });
}

}  // namespace
}  // namespace vpn
