// The main relay connection against an in-process relay on loopback:
// a look-up round trip (0x06 -> 0x07) through relay_conn_t beside the same
// packets sent and read with conn_sender_t alone on a link of its own; and
// the cost per pushed identity update (0x12) through the connection's
// dispatcher beside the same frames only decoded by conn_sender_t.
// Counters: the times per packet and their ratios (the connection adds a
// fiber hop and its request table; 2 or less is the aim).
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "vexnet/address.h"
#include "vexnet/conn_sender.h"
#include "vexnet/deadline.h"
#include "vexnet/peer_info.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_packets.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int round_trips = 2000;
constexpr int pushes = 5000;

double us_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

// A 0x12 frame naming the alias `n`.
base::shared_buffer_t rename_frame(int n) {
    std::string alias("a");
    alias += std::to_string(n);
    std::string f = {0, 0, 0x12, 0, 0, 1};
    const uint32_t len = uint32_t(alias.size());
    f += char(len >> 24);
    f += char(len >> 16);
    f += char(len >> 8);
    f += char(len);
    f += alias;
    return base::shared_buffer_t::from_bytes(f.data(), uint32_t(f.size()));
}

void push_renames(relay::test::relay_runner_t& relay, uint32_t client_id) {
    relay.call([&](relay::server_t& s) {
        for (int i = 1; i <= pushes; ++i)
            (void)s.send_frame_to(client_id, rename_frame(i));
    });
}

void BM_relay_conn_requests_and_pushes(benchmark::State& state) {
    base::log_set_max_level(base::log_warning);
    relay::server_settings_t settings;
    settings.max_queued_bytes = 64u << 20;
    relay::test::relay_runner_t relay(settings);
    for (auto _ : state) {
        double conn_lookup_us = 0, plain_lookup_us = 0, conn_push_us = 0, plain_push_us = 0;
        relay::test::run_in_fiber([&] {
            // Baseline: the connector's link with a bare packet channel.
            relay::test::connector_t plain(relay::test::client_identity(1), relay.port());
            vexnet::buffered_stream_ref_t link;
            if (plain.connector.connect(link, nullptr) != result_success)
                return;
            vexnet::conn_sender_t channel(link.get(), true);
            vexnet::register_relay_packets(channel);
            const uint32_t plain_id = plain.connector.welcome()->client_id;
            auto t0 = clock_type::now();
            for (int i = 0; i < round_trips; ++i) {
                vexnet::relay_pkt_06_t ask(plain_id);
                ask.request_id = uint32_t(i + 1);
                if (channel.send_packet(0, ask) != result_success)
                    return;
                auto [r, answer] = channel.receive_packet(vexnet::deadline_t::after(5000));
                if (r != result_success)
                    return;
            }
            plain_lookup_us = us_since(t0) / round_trips;
            t0 = clock_type::now();
            push_renames(relay, plain_id);
            for (int got = 0; got < pushes;) {
                auto [r, packet] = channel.receive_packet(vexnet::deadline_t::after(5000));
                if (r != result_success)
                    return;
                got += packet->type_code() == 0x12;
            }
            plain_push_us = us_since(t0) / pushes;
            link->close();

            // The relay connection.
            relay::test::conn_fixture_t f(relay.port());
            auto online = relay::test::go_online(f);
            if (!online)
                return;
            const vexnet::address_t me = vexnet::address_t::from_client_id(online->client_id);
            vexnet::peer_info_t record;
            t0 = clock_type::now();
            for (int i = 0; i < round_trips; ++i)
                if (f.conn->lookup_peer(me, record, {}, false) != vexnet_success)
                    return;
            conn_lookup_us = us_since(t0) / round_trips;
            const std::string last = "a" + std::to_string(pushes);
            t0 = clock_type::now();
            push_renames(relay, online->client_id);
            while (f.store.values["qx.vexnet.alias"] != last)
                fiber::sleep(1);
            conn_push_us = us_since(t0) / pushes;
            f.conn->stop();
            f.conn->unsubscribe(fiber::current(), true);
        });
        if (!conn_lookup_us || !plain_lookup_us || !conn_push_us || !plain_push_us) {
            state.SkipWithError("the relay did not answer");
            return;
        }
        state.counters["conn_lookup_us"] = conn_lookup_us;
        state.counters["plain_lookup_us"] = plain_lookup_us;
        state.counters["lookup_ratio"] = conn_lookup_us / plain_lookup_us;
        state.counters["conn_push_us"] = conn_push_us;
        state.counters["plain_push_us"] = plain_push_us;
        state.counters["push_ratio"] = conn_push_us / plain_push_us;
    }
}
BENCHMARK(BM_relay_conn_requests_and_pushes)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
