// An invitation's road beside a bare client notification, in one run:
// - invite: this process, a GUI process of service B, sends the invitation
//   (IPC 0x5e, "send") to B; B's invitation service sends it to A's client
//   ID through the relay (0x3a, answered by 0x3b); A's service passes it to
//   its invitation service and that tells A's GUI processes (0x5e event 7),
//   which this process is too. Timed from the send on B's channel to event
//   7 on A's.
// - bare: a relay connection of its own (the services' kind) sends a packet
//   of the invitation's size to A's client ID and waits for the relay's
//   0x3b.
// - forward: the same connection sends the same packet to a second relay
//   connection of its own, on a thread of its own; timed from the send to
//   its arrival there. It is the invitation's road with neither service
//   nor GUI channel on it: invite_over_forward is their share,
//   forward_over_bare the relay's passing on against its answer.
// Both services and the relay run in this process, on loopback. A service
// takes at most 10 invitations a minute from one sender, so each
// repetition starts a fresh A and sends 10; the two steps take turns
// first (the forward step goes in turn at each place). Counters: the
// medians of the repetition and their ratios. Aim: invite_over_bare at most
// 1.5.
#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "base/prot/data_writer.h"
#include "base/threads/executor.h"
#include "base/threads/thread_pool.h"
#include "bench/bench_stats.h"
#include "bench/service_session_fixture.h"
#include "collab/invitation_packets.h"
#include "collab/invitation_service.h"
#include "fiber/timer.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/namespace.h"
#include "prot/dispatch.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "vexnet/relay_ntf_msgs.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr uint32_t invitations_per_minute = collab::invitation_service_t::received_per_minute;

base::shared_buffer_t token_of(uint32_t n) {
    uint8_t bytes[16];
    for (uint32_t b = 0; b < 16; ++b)
        bytes[b] = uint8_t(n * 31 + b);
    return base::shared_buffer_t::from_bytes(bytes, 16);
}

// The wire of an invitation as the service sends it, with a type byte no
// service serves: the same bytes travel, and A drops them unread.
base::shared_buffer_t bare_bytes() {
    const collab::invitation_peer_msg_t p(collab::invitation_peer_msg_t::state_active, token_of(0),
                                          0, 0, "bench-peer");
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, p);
    std::vector<uint8_t> bytes(buffer.read_pointer(), buffer.read_pointer() + buffer.readable());
    bytes[0] = 0xfe;
    return base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(bytes.size()));
}

// A GUI process's channel to one service of this process.
class gui_channel_t {
public:
    gui_channel_t(base::thread_pool_t& pool, bench_session::bench_service_t& service)
        : channel_(pool), pool_(pool) {
        if (!space_.open_existing(service.prefix().c_str(), false))
            return;
        const base::process_handle_t hub = space_.find_service(service.prefix().c_str());
        const base::process_handle_t own = service.tray_handle();
        pool.ctrl_executor().invoke([&] {
            connected_ = hub.pid > 0 && channel_.connect(space_.base_name(), own, hub);
            if (connected_)
                channel_.start();
        });
        if (connected_) {
            base::ref_ptr_t<ipc::ipc_hello_pkt_t> hello(ipc::ipc_hello_pkt_t::for_language(""));
            channel_.send(*hello);
        }
    }
    ~gui_channel_t() {
        pool_.ctrl_executor().invoke([&] { channel_.stop(); });
        space_.close();
    }
    bool connected() const { return connected_; }
    ipc::ipc_channel_t& channel() { return channel_; }

private:
    ipc::ipc_namespace_t space_;
    ipc::ipc_channel_t channel_;
    base::thread_pool_t& pool_;
    bool connected_ = false;
};

// Counts arrivals and notes when the last one came.
class arrivals_t {
public:
    // Event 7 reaching this GUI process is an arrival.
    void on_invitation(collab::invitation_msg_t& packet) {
        if (packet.event == collab::si_invite_received)
            mark();
    }
    void mark() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        last_ = clock_type::now();
        changed_.notify_all();
    }
    uint64_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    // The `n`th arrival; false after 10 s without it.
    bool wait(uint64_t n, clock_type::time_point& at) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; }))
            return false;
        at = last_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ = 0;
    clock_type::time_point last_;
};

// Gives `f` the relay test client identity `n` before it starts: one
// identity is one client ID, and the relay keeps one link per client ID.
void use_identity(relay::test::conn_fixture_t& f, int n) {
    if (n == 0)
        return;  // the fixture's own
    vexnet::tls_context_ref_t tls(new vexnet::tls_context_t());
    tls->set_credentials(relay::test::client_identity(n).key,
                         relay::test::client_identity(n).certificate);
    tls->add_trusted(relay::test::shared_identity().ca);
    f.conn = new vexnet::relay_conn_t(nullptr, f.store, tls, f.finder, "hello", "peer");
    f.conn->set_network_monitor(false);
}

// A relay connection on a fiber thread of its own (relay test client
// identity `identity`) that sends a bare client notification when asked
// and reports the round trip.
class bare_sender_t {
public:
    bare_sender_t(uint16_t relay_port, uint32_t target, int identity = 0) : target_(target) {
        thread_ = std::thread([this, relay_port, identity] {
            relay::test::run_in_fiber([&] {
                relay::test::conn_fixture_t f(relay_port);
                use_identity(f, identity);
                auto guard = f.stop_on_exit();
                const bool online = bool(relay::test::go_online(f));
                report(online ? 0 : -1);
                const base::shared_buffer_t bytes = bare_bytes();
                while (online && !stop_) {
                    if (!asked_.exchange(false)) {
                        (void)fiber::sleep(1);
                        continue;
                    }
                    const auto t0 = clock_type::now();
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        started_ = t0;
                    }
                    const result_t r = f.conn->send_client_notification(target_, 0xfe, bytes);
                    const double s = std::chrono::duration<double>(clock_type::now() - t0).count();
                    report(r.succeeded() ? s : -1);
                }
            });
        });
    }
    ~bare_sender_t() {
        stop_ = true;
        thread_.join();
    }
    // Seconds of one round trip; negative when it failed (or the
    // connection never came online, for the first call).
    double next() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return has_; });
        has_ = false;
        return seconds_;
    }
    void ask() { asked_ = true; }
    // When the last asked send started.
    clock_type::time_point started() {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_;
    }

private:
    void report(double s) {
        std::lock_guard<std::mutex> lock(mutex_);
        seconds_ = s;
        has_ = true;
        changed_.notify_all();
    }

    const uint32_t target_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> asked_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool has_ = false;
    double seconds_ = 0;
    clock_type::time_point started_;
};

// A relay connection on a fiber thread of its own (relay test client
// identity `identity`) that notes when each client notification reaches
// it.
class bare_target_t : public arrivals_t {
public:
    bare_target_t(uint16_t relay_port, int identity) {
        thread_ = std::thread([this, relay_port, identity] {
            relay::test::run_in_fiber([&] {
                relay::test::conn_fixture_t f(relay_port);
                use_identity(f, identity);
                f.conn->set_notification_receiver(fiber::current());
                auto guard = f.stop_on_exit();
                auto online = relay::test::go_online(f);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    client_id_ = online ? online->client_id : 0;
                    ready_ = true;
                }
                changed_.notify_all();
                // The timer only lets the loop see stop_; a notification
                // wakes it at once.
                fiber::timer_t tick;
                tick.start(20);
                while (online && !stop_) {
                    fiber::msg_ref_t m = fiber::receive(true);
                    if (!m)
                        break;
                    if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &tick))
                        tick.start(20);
                    if (fiber::msg_as<vexnet::relay_ntf::client_notification_msg_t>(m))
                        mark();
                }
            });
        });
    }
    ~bare_target_t() {
        stop_ = true;
        thread_.join();
    }
    // Its client ID once online; 0 when it never came online.
    uint32_t client_id() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return ready_; });
        return client_id_;
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    uint32_t client_id_ = 0;
};

void BM_invite_over_bare_notification(benchmark::State& state) {
    base::log_set_max_level(base::log_crash);
    relay::test::relay_runner_t relay;
    const bench::relay_settings_t settings{relay.port(), relay::test::shared_identity().ca_pem};
    bench_session::bench_service_t b(settings, 0);
    bench_session::bench_service_t a(settings, 1);
    const uint32_t a_id = a.client_id(), b_id = b.client_id();
    if (a_id == 0 || b_id == 0) {
        state.SkipWithError("a service did not get online at the relay");
        return;
    }
    base::thread_pool_t pool(2);
    pool.start();
    {
        gui_channel_t b_gui(pool, b), a_gui(pool, a);
        arrivals_t arrivals;
        using handler_t = base::prot::member_packet_handler_t<arrivals_t, collab::invitation_msg_t>;
        handler_t handler(&arrivals, &arrivals_t::on_invitation);
        a_gui.channel().subscribe(handler);
        // B's GUI process takes its event 6 as every GUI process with an
        // invitation manager does; a channel without the decoder would log
        // an error for each one on the pool worker that then reads A's
        // event 7.
        arrivals_t b_events;
        handler_t b_handler(&b_events, &arrivals_t::on_invitation);
        b_gui.channel().subscribe(b_handler);
        // One connection comes online at a time: the relay test identities
        // are made on first use, unguarded.
        bare_sender_t bare(relay.port(), a_id);
        bool bare_online = bare.next() == 0;
        bare_target_t target(relay.port(), 1);
        const uint32_t target_id = target.client_id();
        bare_sender_t forwarder(relay.port(), target_id, 2);
        bare_online = forwarder.next() == 0 && bare_online && target_id != 0;
        uint32_t sent = 0;
        auto invite = [&]() -> double {
            collab::invitation_t invitation(a_id, token_of(++sent), 0);
            invitation.set_alias("bench-a");
            const uint64_t before = arrivals.count();
            base::ref_ptr_t<collab::invitation_msg_t> packet(
                new collab::invitation_msg_t(collab::si_send_invite, invitation));
            const auto t0 = clock_type::now();
            b_gui.channel().send(*packet);
            clock_type::time_point at;
            if (!arrivals.wait(before + 1, at))
                return -1;
            return std::chrono::duration<double>(at - t0).count();
        };
        auto bare_trip = [&] {
            bare.ask();
            return bare.next();
        };
        auto forward_trip = [&]() -> double {
            const uint64_t before = target.count();
            forwarder.ask();
            if (forwarder.next() < 0)
                return -1;
            clock_type::time_point at;
            if (!target.wait(before + 1, at))
                return -1;
            return std::chrono::duration<double>(at - forwarder.started()).count();
        };
        if (!a_gui.connected() || !b_gui.connected() || !bare_online) {
            state.SkipWithError("no channel to a service, or the bare sender never came online");
        } else {
            // One of each first, so that both roads are warm.
            const bool warm = invite() >= 0 && bare_trip() >= 0 && forward_trip() >= 0;
            std::vector<double> invites, bares, forwards;
            uint64_t round = 0;
            for (auto _ : state) {
                if (!warm || sent >= invitations_per_minute) {
                    state.SkipWithError("more invitations than A takes from one sender");
                    break;
                }
                const bool invite_first = round % 2 == 0;
                const int forward_at = int(round % 3);
                double forward = forward_at == 0 ? forward_trip() : 0;
                const double first = invite_first ? invite() : bare_trip();
                if (forward_at == 1)
                    forward = forward_trip();
                const double second = invite_first ? bare_trip() : invite();
                if (forward_at == 2)
                    forward = forward_trip();
                if (first < 0 || second < 0 || forward < 0) {
                    state.SkipWithError("an invitation or a notification did not arrive");
                    break;
                }
                invites.push_back(invite_first ? first : second);
                bares.push_back(invite_first ? second : first);
                forwards.push_back(forward);
                ++round;
            }
            if (!invites.empty()) {
                const double invite_median = bench::median_of(invites),
                             bare_median = bench::median_of(bares);
                state.counters["invite_us"] = 1e6 * invite_median;
                state.counters["bare_us"] = 1e6 * bare_median;
                state.counters["invite_over_bare"] = invite_median / bare_median;
                const double forward_median = bench::median_of(forwards);
                state.counters["forward_us"] = 1e6 * forward_median;
                state.counters["invite_over_forward"] = invite_median / forward_median;
                state.counters["forward_over_bare"] = forward_median / bare_median;
            }
        }
        a_gui.channel().unsubscribe(handler);
        b_gui.channel().unsubscribe(b_handler);
    }
    pool.sync();
    pool.stop();
}
// Nine rounds after the warm-up: A's limit of ten a minute from B.
BENCHMARK(BM_invite_over_bare_notification)
    ->Iterations(invitations_per_minute - 1)
    ->Repetitions(7)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
