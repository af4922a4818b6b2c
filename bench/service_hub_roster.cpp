// The hub's relay paths against an in-process relay, each beside its
// baseline in the same run. An address-book request of kind 1: IPC 0x1f
// -> relay 0x1b -> 0x1c -> IPC 0x20 through an in-process service online
// at the relay, against the same relay exchange sent with the roster
// senders on a relay connection of the benchmark's own; the difference is
// the hub's forwarding (the IPC channel both ways, its dispatcher and the
// roster request rows). A watch-list pass of 1 and of 10 entries with the
// poller's period at 0 (each pass one reported look-up, IPC 0x1c, and the
// look-ups of clients the relay does not know), against the same look-up
// made with lookup_peer on a relay connection of its own; the poller's
// timer adds its resolution to every pass, the difference between the two
// sizes is the cost of nine entries.
#include <string>

#include <benchmark/benchmark.h>

#include "abook/roster_ipc_packets.h"
#include "abook/roster_senders.h"
#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "bench/relay_roster_road.h"
#include "bench/service_hub_local.h"
#include "relay/relay_registry.h"
#include "service/hub/hub_packets.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/address.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/peer_info.h"

namespace {

using bench_hub::online_at;
using bench_hub::sender_answered;

using bench_hub::local_service_t;

// Waits for a successful IPC 0x20 of kind 1; false on a failed one or
// after 10 s.
bool roster_answered() {
    fiber::timer_t limit;
    limit.start(10000);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit))
            return false;
        if (auto* data = fiber::msg_as<vexnet::data_msg_t>(m)) {
            base::shared_buffer_t bytes = data->bytes();
            // Type 0x20, then the result: category 0 or 1 with code 1.
            if (bytes.size() >= 6 && bytes.data()[0] == 0x20)
                return bytes.data()[5] == 1;
        }
    }
}

// Until the service is online the hub answers address-book requests with a
// failure: asks until one succeeds; false after about 5 s.
bool wait_online(ipc::ipc_socket_t& socket) {
    for (int i = 0; i < 500; ++i) {
        // A lost socket shows as the answer that never comes.
        (void)socket.send(abook::roster_ipc_request_t(1));
        if (roster_answered())
            return true;
        (void)fiber::sleep(10);
    }
    return false;
}

void BM_hub_roster_kind_1(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    relay::test::relay_runner_t relay;
    vexnet::test::connector_store_t store;
    online_at(store, relay);
    local_service_t local("r", &store);
    const bool ok = local.connected([&](ipc::ipc_socket_t& socket) {
        if (!wait_online(socket))
            return false;
        for (auto _ : state) {
            // A lost socket shows as the answer that never comes.
            (void)socket.send(abook::roster_ipc_request_t(1));
            if (!roster_answered())
                return false;
        }
        return true;
    });
    if (!ok)
        state.SkipWithError("the relay did not answer through the service");
}
BENCHMARK(BM_hub_roster_kind_1)->UseRealTime();

// The baseline: the roster senders on a relay connection of its own.
void BM_sender_roster_kind_1(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    relay::test::relay_runner_t relay;
    bool ok = false;
    relay::test::run_in_fiber([&] {
        relay::test::conn_fixture_t f(relay.port());
        if (!relay::test::go_online(f))
            return;
        abook::roster_server_link_t roster_link;
        (void)roster_link.register_answer_filter(f.conn.get());
        ok = true;
        for (auto _ : state)
            if (!sender_answered(abook::roster_send_get_rosters(roster_link, {}))) {
                ok = false;
                break;
            }
        f.conn->stop();
        f.conn->unsubscribe(fiber::current(), true);
    });
    if (!ok)
        state.SkipWithError("the relay did not answer");
}
BENCHMARK(BM_sender_roster_kind_1)->UseRealTime();

void BM_hub_watch_pass(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    relay::test::relay_runner_t relay;
    vexnet::test::connector_store_t store;
    online_at(store, relay);
    local_service_t local("w", &store, [](service::service_options_t& o) {
        o.watch_first_ms = 0;
        o.watch_period_ms = 0;
    });
    const bool ok = local.connected([&](ipc::ipc_socket_t& socket) {
        if (!wait_online(socket))
            return false;
        // The service is the relay's only client: the first ID it gives.
        bool known = false;
        relay.call([&](relay::server_t& s) { known = s.is_online(relay::registry_t::first_id); });
        if (!known)
            return false;
        // Further entries name clients the relay does not know: looked up
        // in every pass, never reported.
        for (int64_t i = 0; i < state.range(0); ++i)
            // A lost socket shows in the passes' answers.
            (void)socket.send(service::ipc_pkt_1b_t(
                1, relay::registry_t::first_id + uint32_t(i) * 1000, base::shared_buffer_t()));
        for (auto _ : state)
            if (!bench_hub::wait_for(service::ipc_pkt_1c_t::type_code))
                return false;
        return true;
    });
    if (!ok)
        state.SkipWithError("no pass reported the watched client");
}
BENCHMARK(BM_hub_watch_pass)->Arg(1)->Arg(10)->UseRealTime();

// The baseline: the same look-up on a relay connection of its own.
void BM_lookup_peer(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    relay::test::relay_runner_t relay;
    bool ok = false;
    relay::test::run_in_fiber([&] {
        relay::test::conn_fixture_t f(relay.port());
        auto online = relay::test::go_online(f);
        if (!online)
            return;
        const vexnet::address_t self = vexnet::address_t::from_client_id(online->client_id);
        ok = true;
        for (auto _ : state) {
            vexnet::peer_info_t peer;
            if (!f.conn->lookup_peer(self, peer, {}, false).succeeded()) {
                ok = false;
                break;
            }
        }
        f.conn->stop();
        f.conn->unsubscribe(fiber::current(), true);
    });
    if (!ok)
        state.SkipWithError("the relay did not answer");
}
BENCHMARK(BM_lookup_peer)->UseRealTime();

}  // namespace
