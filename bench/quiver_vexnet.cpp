// The network RPC connection beside the virtual socket it rides, on the
// endpoint and relay roads, measured in the same run: a
// storage look-up (a request record and its answer through two connection
// objects) against a raw record echoed on channel 3 of the same kind of
// socket. Then framework calls between two clients' network apartments
// on the relay road: synchronous calls against raw round trips, and
// posted calls against raw one-way records, as rates. Last, a connection's
// set-up against a socket's connect with a first answer on the relay road.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "bench/bench_stats.h"
#include "bench/vsock_pair.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "quiver/records.h"
#include "quiver/runtime.h"
#include "quiver/vexnet/vexnet_apartment.h"
#include "quiver/vexnet/vexnet_service_connection.h"
#include "tests/quiver/echo_module.h"
#include "tests/quiver/vexnet/echo_publisher.h"
#include "tests/quiver/vexnet/two_clients.h"
#include "tests/relay/relay_fixture.h"
#include "tests/support/fiber_wait.h"
#include "vexnet/blob_msg.h"
#include "vexnet/send_queue.h"
#include "vexnet/socket_msgs.h"

namespace {

using bench::clock_type;
using bench::seconds_since;

struct fake_service_t : quiver::i_vexnet_service_callback_t, quiver::i_vexnet_storage_lookup_t {
    void close_requested(uint64_t) override {}
    void close_withdrawn(uint64_t) override {}
    quiver::rpc_stub_address_t lookup_storage_object(const base::guid_t&) override {
        quiver::rpc_stub_address_t stub;
        stub.object = 1;
        return stub;
    }
};

bench::relay_settings_t road(bool relayed, std::unique_ptr<relay::test::relay_runner_t>& relay) {
    if (!relayed)
        return {};
    relay = std::make_unique<relay::test::relay_runner_t>();
    return {relay->port(), relay::test::shared_identity().ca_pem};
}

// Looks every millisecond; what else arrives meanwhile stays for later.
void wait_until(const std::function<bool()>& done) {
    fiber::msg_stash_t kept;
    while (!done()) {
        fiber::timer_t tick;
        tick.start(1);
        for (;;) {
            fiber::msg_ref_t m = fiber::receive(false);
            if (!m)
                return;
            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &tick))
                break;
            kept.stash(m);
        }
    }
}

// Serves `socket` as a connection object on a fiber of its own until
// closed; `made` receives it.
void serve(const vexnet::any_socket_ref_t& socket, fake_service_t* service, bool incoming,
           quiver::vexnet_service_connection_ref_t* made, bool* ended) {
    fiber::spawn(
        *fiber::current_scheduler(),
        [=] {
            socket->set_owner(fiber::current());
            vexnet::send_queue_ref_t queue(new vexnet::send_queue_t(socket.get(), true));
            *made = new quiver::vexnet_service_connection_t(
                0, incoming ? 2 : 1, incoming ? 1 : 2, service, service, socket, queue, incoming);
            (*made)->run();
            (*made)->attach(nullptr, nullptr);
            *ended = true;
        },
        "side");
}

// Raw records on channel 3: B echoes each back, A sends `count` one at a
// time. Seconds.
double raw_round_trips(bench::pair_t& p, uint32_t count) {
    bool stopped = false;
    vexnet::any_socket_ref_t server = p.server;
    fiber::spawn(
        *fiber::current_scheduler(),
        [&stopped, server] {
            server->set_owner(fiber::current());
            vexnet::send_queue_ref_t q(new vexnet::send_queue_t(server.get(), true));
            for (;;) {
                fiber::msg_ref_t m = fiber::receive(false);
                if (!m)
                    break;
                if (auto* b = fiber::msg_as_from<vexnet::blob_msg_t>(m, q.get())) {
                    if (b->bytes.size() == 1)
                        break;
                    (void)q->push(b->bytes.data(), b->bytes.size(), 3, 0);
                    q->pump();
                }
            }
            stopped = true;
        },
        "echo");
    p.client->set_owner(fiber::current());
    vexnet::send_queue_ref_t q(new vexnet::send_queue_t(p.client.get(), true));
    // The size of a look-up request with its kind byte.
    uint8_t record[25] = {5};
    const auto t0 = clock_type::now();
    for (uint32_t i = 0; i < count; ++i) {
        (void)q->push(record, sizeof record, 3, 0);
        q->pump();
        for (;;) {
            fiber::msg_ref_t m = fiber::receive(false);
            if (!m || fiber::msg_as_from<vexnet::blob_msg_t>(m, q.get()))
                break;
        }
    }
    const double seconds = seconds_since(t0);
    const uint8_t end = 0xee;
    (void)q->push(&end, 1, 3, 0);
    q->pump();
    wait_until([&] { return stopped; });
    return seconds;
}

void BM_vexnet_lookup_round_trip(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    const bool relayed = state.range(0) != 0;
    constexpr uint32_t count = 2000;
    double rpc = 0, raw = 0;
    for (auto _ : state) {
        const double before = rpc;
        std::unique_ptr<relay::test::relay_runner_t> relay;
        const bench::relay_settings_t settings = road(relayed, relay);
        bench::in_fiber([&] {
            {
                bench::pair_t p(settings);
                if (!p.open())
                    return;
                raw += raw_round_trips(p, count);
            }
            bench::pair_t p(settings);
            if (!p.open())
                return;
            fake_service_t service;
            quiver::vexnet_service_connection_ref_t b;
            bool b_ended = false;
            serve(p.server, &service, true, &b, &b_ended);
            // The caller's fiber owns its end, as a connecting side's does.
            p.client->set_owner(fiber::current());
            vexnet::send_queue_ref_t queue(new vexnet::send_queue_t(p.client.get(), true));
            quiver::vexnet_service_connection_ref_t a(new quiver::vexnet_service_connection_t(
                0, 1, 2, &service, &service, p.client, queue, false));
            wait_until([&] { return bool(b); });
            const auto t0 = clock_type::now();
            for (uint32_t i = 0; i < count; ++i)
                (void)a->get_storage_object(base::guid_t{1, 2});
            rpc += seconds_since(t0);
            a->close(true);
            a->attach(nullptr, nullptr);
            wait_until([&] { return b_ended; });
        });
        state.SetIterationTime(rpc - before);
    }
    const double n = double(state.iterations());
    state.counters["lookup_us"] = rpc * 1e6 / (count * n);
    state.counters["raw_record_us"] = raw * 1e6 / (count * n);
    state.counters["ratio"] = rpc / raw;
}
// The endpoint road (by IP) and the relay road.
BENCHMARK(BM_vexnet_lookup_round_trip)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("relayed")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// `count` records of `size` bytes A -> B on channel 3, at most `window`
// unread at a time (as the posted calls are, below the apartment's bound
// of unread messages). Seconds until B read the last.
double raw_one_way(bench::pair_t& p, uint32_t count, uint32_t size, uint32_t window) {
    uint32_t got = 0;
    bool stopped = false;
    vexnet::any_socket_ref_t server = p.server;
    fiber::spawn(
        *fiber::current_scheduler(),
        [&got, &stopped, server, count] {
            server->set_owner(fiber::current());
            vexnet::send_queue_ref_t q(new vexnet::send_queue_t(server.get(), true));
            while (got < count) {
                fiber::msg_ref_t m = fiber::receive(false);
                if (!m)
                    break;
                if (fiber::msg_as_from<vexnet::blob_msg_t>(m, q.get()))
                    ++got;
            }
            stopped = true;
        },
        "sink");
    p.client->set_owner(fiber::current());
    vexnet::send_queue_ref_t q(new vexnet::send_queue_t(p.client.get(), true));
    std::vector<uint8_t> record(size, 0x5a);
    const auto t0 = clock_type::now();
    for (uint32_t sent = 0; sent < count;) {
        while (sent < count && sent - got < window) {
            (void)q->push(record.data(), size, 3, 0);
            ++sent;
        }
        q->pump();
        (void)::test::run_one_pass();
    }
    while (!stopped)
        (void)::test::run_one_pass();
    return seconds_since(t0);
}

// What one run of the call benchmark measured, in seconds.
struct call_figures_t {
    double call = 0, raw_round_trip = 0, posted = 0, raw_posted = 0;
};

// Whether `moved` came true within 30 s of round trips from `trip`.
bool until_moved(const std::function<bool()>& moved, const std::function<void()>& trip) {
    const auto until = clock_type::now() + std::chrono::seconds(30);
    while (!moved()) {
        if (clock_type::now() > until)
            return false;
        trip();
    }
    return true;
}

// Synchronous and posted calls from A's network apartment to B's echo
// object over their one connection, on the relay road or (`direct`) once
// its socket moved to a direct link, and raw records on a socket of the
// same road between two other managers.

call_figures_t call_run(uint32_t calls, uint32_t posts, bool direct) {
    constexpr uint32_t window = 256;
    call_figures_t f;
    relay::test::relay_runner_t relay;
    const bench::relay_settings_t settings{relay.port(), relay::test::shared_identity().ca_pem};
    // The raw records of the direct road go by IP address straight to the
    // peer's listening port, as a direct link does.
    const bench::relay_settings_t raw_road = direct ? bench::relay_settings_t() : settings;
    bench::in_fiber([&] {
        {
            bench::pair_t p(raw_road);
            if (!p.open())
                return;
            f.raw_round_trip = raw_round_trips(p, calls);
        }
        {
            bench::pair_t p(raw_road);
            if (!p.open())
                return;
            // About the size of a posted call's record.
            f.raw_posted = raw_one_way(p, posts, 64, window);
        }
        const auto prepare = [&](vexnet::test::mgr_store_t& s) {
            relay::test::use_relay(relay.port())(s);
            s.values["qx.vexnet.direct"] = direct ? "true" : "false";
        };
        quiver::test::client_t a(0, prepare), b(1, prepare);
        if (!a.start() || !b.start())
            return;
        {
            quiver::test::echo_publisher_t publisher(b, true);
            wait_until([&] { return publisher.runtime != nullptr; });
            quiver::set_vexnet_apartment_service(a.service);
            {
                quiver::runtime_guard_t guard(quiver::flag_vexnet);
                quiver::vexnet_apartment_t* apartment = quiver::test::own_network_apartment();
                quiver::iface_ptr_t<quiver::test::i_echo_t> remote =
                    apartment ? quiver::query<quiver::test::i_echo_t>(
                                    apartment->get_remote_object(b.id, quiver::test::echo_key))
                              : quiver::iface_ptr_t<quiver::test::i_echo_t>();
                const quiver::iface_ptr_t<quiver::test::i_echo_t> none;
                if (remote && direct &&
                    !until_moved(
                        [&] { return a.service->get_connection_info(b.id).route_kind == 2; },
                        [&] { (void)remote->bounce(none, 0); }))
                    remote.clear();
                if (remote) {
                    (void)remote->bounce(none, 0);
                    auto t0 = clock_type::now();
                    for (uint32_t i = 0; i < calls; ++i)
                        (void)remote->bounce(none, 0);
                    f.call = seconds_since(t0);
                    std::vector<uint32_t>& notes = publisher.object->notes;
                    notes.clear();
                    bench::perf_switch(true);
                    t0 = clock_type::now();
                    for (uint32_t sent = 0; sent < posts;) {
                        while (sent < posts && sent - notes.size() < window)
                            remote->note(sent++);
                        (void)::test::run_one_pass();
                    }
                    while (notes.size() < posts)
                        (void)::test::run_one_pass();
                    f.posted = seconds_since(t0);
                    bench::perf_switch(false);
                }
            }
            quiver::set_vexnet_apartment_service(nullptr);
            publisher.stop();
        }
        quiver::test::stop_all(a, b);
    });
    return f;
}

void BM_vexnet_call_round_trip(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    quiver::test::register_echo_module();
    quiver::register_vexnet_apartment();
    constexpr uint32_t calls = 2000, posts = 10000;
    call_figures_t sum;
    for (auto _ : state) {
        const call_figures_t f = call_run(calls, posts, state.range(0) != 0);
        if (f.call == 0 || f.posted == 0) {
            state.SkipWithError("no calls (or no direct link) between the clients");
            return;
        }
        sum.call += f.call;
        sum.raw_round_trip += f.raw_round_trip;
        sum.posted += f.posted;
        sum.raw_posted += f.raw_posted;
        state.SetIterationTime(f.call);
    }
    const double n = double(state.iterations());
    state.counters["call_us"] = sum.call * 1e6 / (calls * n);
    state.counters["raw_round_trip_us"] = sum.raw_round_trip * 1e6 / (calls * n);
    state.counters["call_ratio"] = sum.call / sum.raw_round_trip;
    state.counters["posted_per_s"] = posts * n / sum.posted;
    state.counters["raw_posted_per_s"] = posts * n / sum.raw_posted;
    // Posted calls' rate as a share of raw records'.
    state.counters["posted_rate_ratio"] = sum.raw_posted / sum.posted;
}
// Two in-process clients at one relay: on the relay road, then with the
// socket moved to a direct link.
BENCHMARK(BM_vexnet_call_round_trip)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("direct")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Connection set-up against a session request's first answer on the relay
// road, between the same two clients, `count` of each: A's service opens
// its connection to B (the socket's connect through the relay, the
// handshake, the registration on both sides) until acquire_connection
// returns; the baseline is a socket A connects to B's client ID the same
// way, whose first record (a session request's size) B's hub stand-in
// answers as soon as it reads it. Seconds of each; the connections close
// between rounds (not timed).
struct setup_figures_t {
    double setup = 0, first_answer = 0;
};

struct quiet_listener_t : quiver::i_vexnet_connection_listener_t {
    void vexnet_connection_receive(uint64_t, const base::shared_buffer_t&) override {}
    void vexnet_connection_rpc_address_logout(const quiver::rpc_address_logout_t&) override {}
    void vexnet_connection_closed(uint64_t, quiver::error_code_t) override {}
};

// Connect, one request, its answer: seconds, or 0 when it failed.
double first_answer(quiver::test::client_t& a, uint32_t to) {
    vexnet::any_socket_ref_t s(new vexnet::any_socket_t(a.mgr.get(), vexnet::framing_varint));
    s->set_owner(fiber::current());
    vexnet::send_queue_ref_t q(new vexnet::send_queue_t(s.get(), true));
    const auto t0 = clock_type::now();
    s->connect(vexnet::address_t::from_client_id(to), vexnet::conn_attr_t());
    if (!bench::wait_for<vexnet::connect_msg_t>(s.get(), 10000))
        return 0;
    uint8_t request[64] = {1};
    (void)q->push(request, sizeof request, 3, 0);
    q->pump();
    fiber::timer_t limit;
    limit.start(10000);
    fiber::msg_stash_t kept;
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit))
            return 0;
        if (fiber::msg_as_from<vexnet::blob_msg_t>(m, q.get()))
            break;
        kept.stash(m);
    }
    const double seconds = seconds_since(t0);
    q = nullptr;
    s->close();
    return seconds;
}

setup_figures_t setup_run(uint32_t count) {
    setup_figures_t f;
    relay::test::relay_runner_t relay;
    bench::in_fiber([&] {
        const auto prepare = [&](vexnet::test::mgr_store_t& s) {
            relay::test::use_relay(relay.port())(s);
            s.values["qx.vexnet.direct"] = "false";
        };
        quiver::test::client_t a(0, prepare), b(1, prepare);
        if (!a.start() || !b.start())
            return;
        // B answers a first record that is no handshake at once and keeps
        // the socket until A closes it.
        b.other_first = [](const fiber::msg_ref_t&, const vexnet::any_socket_ref_t& s,
                           const vexnet::send_queue_ref_t& q) {
            const uint8_t answer[8] = {2};
            (void)q->push(answer, sizeof answer, 3, 0);
            q->pump();
            while (s->state() == vexnet::any_socket_t::state_connected) {
                fiber::msg_ref_t m = fiber::receive(false);
                if (!m || fiber::msg_as<vexnet::close_msg_t>(m.get()) ||
                    fiber::msg_as<vexnet::error_msg_t>(m.get()))
                    break;
            }
        };
        quiet_listener_t listener;
        quiver::rpc_address_t user;
        user.thread_id = 1;
        user.process_id = 1;
        for (uint32_t i = 0; i < count; ++i) {
            const double answered = first_answer(a, b.id);
            if (answered == 0) {
                f.first_answer = 0;
                break;
            }
            f.first_answer += answered;
            wait_until([&] { return b.serving == 0; });
            const auto t0 = clock_type::now();
            try {
                (void)a.service->acquire_connection(b.id, user, &listener);
            } catch (const quiver::except_t&) {
                f.setup = 0;
                break;
            }
            f.setup += seconds_since(t0);
            a.service->release_connection(b.id, user);
            if (quiver::vexnet_service_connection_ref_t c = a.service->connection(b.id))
                c->close(true);
            wait_until([&] {
                return !a.service->connection(b.id) && !b.service->connection(a.id) &&
                       b.serving == 0 && a.serving == 0;
            });
        }
        quiver::test::stop_all(a, b);
    });
    return f;
}

void BM_vexnet_connection_setup(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    constexpr uint32_t count = 20;
    setup_figures_t sum;
    for (auto _ : state) {
        const setup_figures_t f = setup_run(count);
        if (f.setup == 0 || f.first_answer == 0) {
            state.SkipWithError("no connection between the clients");
            return;
        }
        sum.setup += f.setup;
        sum.first_answer += f.first_answer;
        state.SetIterationTime(f.setup);
    }
    const double n = double(state.iterations());
    state.counters["setup_ms"] = sum.setup * 1e3 / (count * n);
    state.counters["first_answer_ms"] = sum.first_answer * 1e3 / (count * n);
    state.counters["setup_ratio"] = sum.setup / sum.first_answer;
}
BENCHMARK(BM_vexnet_connection_setup)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
