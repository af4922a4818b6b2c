// tests/session/vpn/ns_side.h: one VPN endpoint on a scheduler thread of
// its own inside a network namespace (a new one, or a named one of
// /var/run/netns), joined to its peer by an in-memory road: a packet goes
// as its wire form to the other side's fiber, which reads it back and
// hands it over. The controlled side's local process orders the device
// opened at once. For the tests and the benchmarks.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "ipc/session_packets.h"
#include "session/vpn/vpn_endpoint.h"
#include "session/vpn/vpn_packets.h"
#include "tests/support/fiber_wait.h"

namespace vpn::test {

// The packet as the peer reads it from its wire form; null for a type the
// road does not carry or a body that does not read back.
inline prot::packet_ref_t read_back(const prot::packet_t& packet) {
    prot::packet_ref_t copy;
    switch (packet.type_code()) {
    case vpn_ctrl_pkt_t::type_code: copy = new vpn_ctrl_pkt_t(); break;
    case vpn_data_pkt_t::type_code: copy = new vpn_data_pkt_t(); break;
    case vpn_addr_pkt_t::type_code: copy = new vpn_addr_pkt_t(); break;
    case ipc::ipc_vpn_request_pkt_t::type_code: copy = new ipc::ipc_vpn_request_pkt_t(); break;
    case ipc::ipc_vpn_state_pkt_t::type_code: copy = new ipc::ipc_vpn_state_pkt_t(); break;
    default: return {};
    }
    base::prot::byte_buffer_t bytes;
    {
        base::prot::data_writer_be_t writer(bytes);
        packet.serialise(writer);
    }
    base::prot::data_reader_be_t reader(bytes.read_pointer(), bytes.readable());
    copy->deserialise(reader);
    return reader.failed() ? prot::packet_ref_t() : copy;
}

struct road_lock_t {
    std::mutex mutex;
};

class ns_side_t : public vpn_endpoint_host_t {
public:
    ns_side_t(bool incoming_side, road_lock_t& shared) : incoming(incoming_side), road(shared) {}

    void send_to_peer(const prot::packet_t& packet) override {
        prot::packet_ref_t copy = read_back(packet);
        ns_side_t* to = peer;
        if (copy)
            to->run([to, copy] { (void)to->endpoint->on_peer_packet(copy); });
    }
    void send_to_local(const prot::packet_t& packet) override {
        prot::packet_ref_t copy = read_back(packet);
        if (copy && copy->type_code() == ipc::ipc_vpn_state_pkt_t::type_code) {
            const auto& report = static_cast<const ipc::ipc_vpn_state_pkt_t&>(*copy);
            if (report.kind == ipc::ipc_vpn_state_pkt_t::kind_state) {
                last_report = report.state << 8 | report.detail;
                ++reports;
            }
        }
        if (copy && copy->type_code() == ipc::ipc_vpn_request_pkt_t::type_code &&
            static_cast<const ipc::ipc_vpn_request_pkt_t&>(*copy).kind == 4)
            run([this] { endpoint->on_local_request(ipc::ipc_vpn_request_pkt_t(5)); });
    }
    // Queues `call` for this side's fiber (the endpoint runs on a fiber,
    // as on a session's).
    void run(std::function<void()> call) {
        std::lock_guard<std::mutex> guard(road.mutex);
        // The fiber drains the whole inbox on each wake-up.
        if (inbox.empty())
            wake();
        inbox.push_back(std::move(call));
    }
    // Ends the thread's loop.
    void finish() {
        std::lock_guard<std::mutex> guard(road.mutex);
        quit = true;
        wake();
    }

    // The thread's life: the namespace (`named` of /var/run/netns, else a
    // new one), a scheduler, the endpoint, until `quit`.
    void thread_body(const std::string& named = "") {
        const int space =
            named.empty() ? -1 : ::open(("/var/run/netns/" + named).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = named.empty() ? ::unshare(CLONE_NEWNET) == 0
                                           : space >= 0 && ::setns(space, CLONE_NEWNET) == 0;
        if (space >= 0)
            ::close(space);
        if (!entered) {
            failed = true;
            ready = true;
            return;
        }
        namespace_fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        fiber::scheduler_t scheduler;
        fiber::spawn(
            scheduler,
            [&] {
                endpoint = std::make_unique<vpn_endpoint_t>(incoming, *this);
                endpoint->on_permission(0xb);
                if (blocking)
                    fiber_ = fiber::current();
                ready = true;
                while (!quit) {
                    run_inbox();
                    state = uint32_t(endpoint->state());
                    {
                        std::lock_guard<std::mutex> guard(name_mutex);
                        device_name = endpoint->device() ? endpoint->device()->name().c_str() : "";
                    }
                    if (blocking) {
                        if (!fiber::receive(true))
                            break;
                        continue;
                    }
                    if (!::test::run_one_pass())
                        break;
                    if (idle_pause) {
                        const timespec moment{0, 100000};
                        nanosleep(&moment, nullptr);
                    }
                }
                {
                    // No wake-up is posted to the fiber once it ends.
                    std::lock_guard<std::mutex> guard(road.mutex);
                    fiber_ = nullptr;
                }
                endpoint.reset();
            },
            "vpn_side");
        scheduler.run();
    }

    std::string name() {
        std::lock_guard<std::mutex> guard(name_mutex);
        return device_name;
    }

    bool incoming;
    road_lock_t& road;
    ns_side_t* peer = nullptr;
    std::unique_ptr<vpn_endpoint_t> endpoint;
    std::atomic<bool> ready{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> quit{false};
    std::atomic<uint32_t> state{0};
    // The last state report to the local process (state << 8 | code), and
    // how many came.
    std::atomic<int> last_report{-1};
    std::atomic<int> reports{0};
    // A pause after each idle pass (off: the loop spins, for speed).
    bool idle_pause = true;
    // Instead of passes, the fiber sleeps until the road brings something,
    // as a session's fiber does (set before the thread starts).
    bool blocking = false;
    int namespace_fd = -1;

private:
    void run_inbox() {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard<std::mutex> guard(road.mutex);
                if (inbox.empty())
                    break;
                call = std::move(inbox.front());
                inbox.pop_front();
            }
            call();
        }
    }

    class wake_msg_t : public fiber::msg_impl_t<wake_msg_t> {
    public:
        static constexpr const char* class_name = "wake_msg_t";
    };
    // Under the road's lock.
    void wake() {
        if (fiber::fiber_t* f = fiber_.load())
            fiber::post(f, new wake_msg_t());
    }

    std::atomic<fiber::fiber_t*> fiber_{nullptr};
    std::deque<std::function<void()>> inbox;
    std::mutex name_mutex;
    std::string device_name;
};

}  // namespace vpn::test
