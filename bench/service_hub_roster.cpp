// An address-book request of kind 1 through the hub, beside its baseline
// in the same run: IPC 0x1f -> relay 0x1b -> 0x1c -> IPC 0x20 through an
// in-process service online at the in-process relay, against the same
// relay exchange sent with the roster senders on a relay connection of
// the benchmark's own. The difference is the hub's forwarding: the IPC
// channel both ways, its dispatcher and the roster request rows.
#include <string>

#include <benchmark/benchmark.h>

#include "abook/roster_ipc_packets.h"
#include "abook/roster_senders.h"
#include "base/crypto.h"
#include "base/log.h"
#include "bench/service_hub_local.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/conn_msgs.h"

namespace {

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

bool sender_answered(uint32_t id) {
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m || m->is<vexnet::conn::request_error_msg_t>())
            return false;
        if (m->is<vexnet::conn::request_success_msg_t>())
            return static_cast<vexnet::conn::request_success_msg_t*>(m.get())->request_id == id;
    }
}

void BM_hub_roster_kind_1(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    relay::test::relay_runner_t relay;
    vexnet::test::connector_store_t store;
    const std::string port = std::to_string(relay.port());
    store.values["qx.vexnet.boot_addrs"] = "127.0.0.1:" + port;
    store.values["qx.vexnet.conn_methods"] = "direct:" + port + "!";
    store.values["qx.vexnet.ca_certs"] =
        base::certificate_to_pem_text(relay::test::shared_identity().ca.get()).c_str();
    local_service_t local("r", &store);
    const bool ok = local.connected([&](ipc::ipc_socket_t& socket) {
        // Until the service is online the hub answers with a failure.
        bool online = false;
        for (int i = 0; i < 500 && !online; ++i) {
            (void)socket.send(abook::roster_ipc_request_t(1));
            online = roster_answered();
            if (!online)
                (void)fiber::sleep(10);
        }
        if (!online)
            return false;
        for (auto _ : state) {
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

}  // namespace
