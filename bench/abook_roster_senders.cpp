// A roster request of kind 1 (0x1b -> 0x1c) against the in-process relay
// on loopback: sent with roster_send_get_rosters on the main relay
// connection and answered through the roster answer filter, beside the
// same packets sent and read with conn_sender_t alone on a link of its
// own. Counters: the time per round trip and their ratio (what the
// connection's fiber hop, request table and filter add; 2 or less is the
// aim). The service hub's forwarding is measured against the first figure.
#include <chrono>

#include <benchmark/benchmark.h>

#include "abook/roster_senders.h"
#include "base/log/log.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/conn_sender.h"
#include "vexnet/deadline.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int round_trips = 2000;

double us_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

// Waits for the answer to request `id`; false on anything else.
bool answered(uint32_t id) {
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m || m->is<vexnet::conn::request_error_msg_t>())
            return false;
        if (m->is<vexnet::conn::request_success_msg_t>())
            return static_cast<vexnet::conn::request_success_msg_t*>(m.get())->request_id == id;
    }
}

void BM_roster_kind_1_round_trip(benchmark::State& state) {
    base::log_set_max_level(base::log_warning);
    relay::test::relay_runner_t relay;
    for (auto _ : state) {
        double sender_us = 0, plain_us = 0;
        relay::test::run_in_fiber([&] {
            // Baseline: the connector's link with a bare packet channel.
            relay::test::connector_t plain(relay::test::client_identity(1), relay.port());
            vexnet::buffered_stream_ref_t link;
            if (plain.connector.connect(link, nullptr) != result_success)
                return;
            vexnet::conn_sender_t channel(link.get(), true);
            vexnet::register_relay_packets(channel);
            abook::roster_answer_filter_t::install(channel);
            auto t0 = clock_type::now();
            for (int i = 0; i < round_trips; ++i) {
                abook::roster_server_request_t ask(abook::req_get_rosters, 0);
                ask.request_id = uint32_t(i + 1);
                if (channel.send_packet(0, ask) != result_success)
                    return;
                auto [r, answer] = channel.receive_packet(vexnet::deadline_t::after(5000));
                if (r != result_success || answer->type_code() != 0x1c)
                    return;
            }
            plain_us = us_since(t0) / round_trips;
            link->close();

            // The senders on the main relay connection.
            relay::test::conn_fixture_t f(relay.port());
            if (!relay::test::go_online(f))
                return;
            abook::roster_server_link_t roster_link;
            (void)roster_link.register_answer_filter(f.conn.get());
            t0 = clock_type::now();
            for (int i = 0; i < round_trips; ++i)
                if (!answered(abook::roster_send_get_rosters(roster_link, {})))
                    return;
            sender_us = us_since(t0) / round_trips;
            f.conn->stop();
            f.conn->unsubscribe(fiber::current(), true);
        });
        if (!sender_us || !plain_us) {
            state.SkipWithError("the relay did not answer");
            return;
        }
        state.counters["sender_us"] = sender_us;
        state.counters["plain_us"] = plain_us;
        state.counters["ratio"] = sender_us / plain_us;
    }
}
BENCHMARK(BM_roster_kind_1_round_trip)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
