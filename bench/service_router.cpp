// A server request through the relay request router against an in-process
// relay on loopback: the relay's own request (0x3a with a 64-byte inner
// packet) to the client, the main relay connection's notification, the
// router's parse and post to the registered fiber, that fiber's answer
// through the relay connection and its arrival at the relay; beside echo
// probes of the same size on the same connection (the relay's probe, the
// connection's echo). Both in batches of 1000 in flight; counters: the
// times per request, their ratio, and the part until the component has
// every request (delivered_us).
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "collab/invitation_service.h"
#include "fiber/fiber.h"
#include "relay/relay_codec.h"
#include "service/hub/request_router.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/relay_reports.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr uint32_t batch = 1000;

double us_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

// The inner packet: an invitation whose text makes it 64 bytes long.
base::shared_buffer_t request_bytes() {
    const collab::invitation_peer_msg_t p(1, base::shared_buffer_t(), 0, 0,
                                          base::string_t(std::string(36, 'i').c_str()));
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, p);
    return base::shared_buffer_t::from_bytes(buffer.read_pointer(), buffer.readable());
}

// Sleeps in fiber steps until `count` of the relay reaches `want`; false
// after 10 s.
bool wait_for_count(relay::test::relay_runner_t& relay,
                    const std::function<size_t(relay::server_t&)>& count, size_t want) {
    const auto end = clock_type::now() + std::chrono::seconds(10);
    for (;;) {
        size_t n = 0;
        relay.call([&](relay::server_t& s) { n = count(s); });
        if (n >= want)
            return true;
        if (clock_type::now() > end)
            return false;
        (void)fiber::sleep(1);
    }
}

void BM_server_request_through_the_router(benchmark::State& state) {
    base::log_set_max_level(base::log_warning);
    relay::server_settings_t settings;
    settings.max_queued_bytes = 64u << 20;
    relay::test::relay_runner_t relay(settings);
    const base::shared_buffer_t inner = request_bytes();
    for (auto _ : state) {
        double router_us = 0, echo_us = 0, delivered_us = 0;
        uint32_t delivered = 0;
        clock_type::time_point t0;
        relay::test::run_in_fiber([&] {
            relay::test::conn_fixture_t f(relay.port());
            auto guard = f.stop_on_exit();
            auto online = relay::test::go_online(f);
            if (!online)
                return;
            const uint32_t me = online->client_id;
            service::relay_request_router_t router(service::relay_answer_fn(f.conn.get()));
            // The component: answers each request with its own packet.
            fiber::fiber_ref_t component = fiber::spawn_child(
                *fiber::current_scheduler(),
                [&] {
                    while (fiber::msg_ref_t m = fiber::receive(true))
                        if (auto* r = fiber::msg_as<service::req_received_msg_t>(m)) {
                            if (++delivered == batch)
                                delivered_us = us_since(t0) / batch;
                            (void)router.reply(r->number, *r->packet.load());
                        }
                },
                "component");
            router.register_target(0x00, component.get(),
                                   &base::prot::decode_packet<collab::invitation_peer_msg_t>);
            // The main fiber's part: notifications to the router.
            fiber::fiber_ref_t main = fiber::spawn_child(
                *fiber::current_scheduler(),
                [&] {
                    while (fiber::msg_ref_t m = fiber::receive(true))
                        if (auto* n =
                                fiber::msg_as<vexnet::relay_ntf::client_notification_msg_t>(m))
                            if (auto request = n->get())
                                router.deliver(request->request_id, uint32_t(request->origin),
                                               request->packet.data(), request->packet.size());
                },
                "main");
            f.conn->set_notification_receiver(main.get());

            size_t answered = 0;
            t0 = clock_type::now();
            relay.call([&](relay::server_t& s) {
                for (uint32_t i = 0; i < batch; ++i)
                    (void)s.ask_client(me, inner);
            });
            if (!wait_for_count(
                    relay,
                    [&](relay::server_t& s) { return answered += s.take_server_answers().size(); },
                    batch))
                return;
            router_us = us_since(t0) / batch;

            relay::echo_t probe;
            probe.kind = relay::echo_t::kind_wanted;
            probe.block = inner;
            uint32_t before = 0;
            relay.call([&](relay::server_t& s) { before = s.echoes_received(); });
            t0 = clock_type::now();
            relay.call([&](relay::server_t& s) {
                for (uint32_t i = 0; i < batch; ++i)
                    (void)s.send_frame_to(me, relay::write_echo(probe));
            });
            if (!wait_for_count(
                    relay, [&](relay::server_t& s) { return s.echoes_received(); }, before + batch))
                return;
            echo_us = us_since(t0) / batch;
            f.conn->set_notification_receiver(nullptr);
            fiber::join(main.get());
            fiber::join(component.get());
        });
        if (!router_us || !echo_us) {
            state.SkipWithError("the service or the relay did not answer");
            return;
        }
        state.counters["router_us"] = router_us;
        state.counters["delivered_us"] = delivered_us;
        state.counters["echo_us"] = echo_us;
        state.counters["ratio"] = router_us / echo_us;
    }
}
BENCHMARK(BM_server_request_through_the_router)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
