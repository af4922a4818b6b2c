// Online states and the relay connection's state for local processes: the
// connection's online monitor answers IPC 0x26 through IPC 0x27, and the
// relay connector's state reaches the process as IPC 0x59.
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "abook/online_monitor.h"
#include "service/hub_packets.h"
#include "tests/service/local_hub_fixture.h"
#include "vexnet/connector_state.h"
#include "vexnet/relay_ntf_msgs.h"

namespace service {
namespace {

using test::arrived_t;
using test::body_of;
using test::hub_store_t;
using test::in_client_fiber;
using test::local_client_t;
using test::local_hub_t;
using test::row_t;

ipc_pkt_27_t states(result_t result, std::vector<online_state_t> list = {}) {
    ipc_pkt_27_t p;
    p.result = result;
    p.states = std::move(list);
    return p;
}

// A monitor list reaches the connection's online monitor, whose pass
// without a relay connection comes back as a failure without states;
// passes report what they found, a quit reading as a closed connection.
TEST(local_status, monitor_passes_reach_the_process_as_online_states) {
    test::uid_session_t sessions;
    ::test::name_scope_t names{"qxo"};
    hub_store_t store;
    // Built in for the real store.
    store.store.values["qx.general.online_status.remote_client"] = "1";
    local_hub_t hub(names, store.options());
    row_t row(names, ipc::process_kind_t::frontend);
    in_client_fiber([&] {
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open_existing(names.prefix(), false));
        local_client_t client(space, row.handle(), space.find_service(names.prefix()));
        client.send(ipc::ipc_hello_pkt_t());
        EXPECT_EQ(client.types(), (std::vector<uint8_t>{0x2a, 0x07, 0x46}));
        ipc_pkt_26_t list;
        list.client_ids = {5, 6};
        list.param = 1;
        client.send(list);
        const arrived_t first = client.next();
        EXPECT_EQ(first.type, 0x27);
        EXPECT_EQ(first.body, body_of(states(result_relay_offline)));

        struct case_t {
            const char* name;
            result_t result;
            ipc_pkt_27_t expected;
        };
        const std::vector<abook::online_pair_t> found = {{5, 1}, {6, 0}};
        const case_t cases[] = {
            {"success", result_success, states(result_success, {{5, 1}, {6, 0}})},
            {"vexnet success", vexnet_success, states(vexnet_success, {{5, 1}, {6, 0}})},
            {"quit", result_quit, states(vexnet_closed)},
            {"failure", result_timeout, states(result_timeout)},
        };
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.name);
            hub.on_scheduler([&] {
                fiber::post(
                    hub.hub().connections[0].fiber.get(),
                    fiber::msg_ref_t(new abook::state_update_msg_t(nullptr, c.result, found)));
            });
            const arrived_t got = client.next();
            EXPECT_EQ(got.type, 0x27);
            EXPECT_EQ(got.body, body_of(c.expected));
        }
    });
}

// The relay connector's state goes to the process as IPC 0x59 op 0 with
// the state and its result; asking to follow it without a relay connection
// changes nothing.
TEST(local_status, connector_states_reach_the_process) {
    test::uid_session_t sessions;
    ::test::name_scope_t names{"qxy"};
    ::test::trace_capture_t trace;
    local_hub_t hub(names);
    row_t row(names, ipc::process_kind_t::settings);
    in_client_fiber([&] {
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open_existing(names.prefix(), false));
        local_client_t client(space, row.handle(), space.find_service(names.prefix()));
        client.send(ipc::ipc_hello_pkt_t());
        EXPECT_EQ(client.types(), (std::vector<uint8_t>{0x2a, 0x07}));
        client.send(ipc_pkt_59_t(ipc_pkt_59_t::op_subscribe));
        EXPECT_EQ(client.next(300).type, 0);
        vexnet::connector_state_t state;
        state.kind = vexnet::connector_state_t::failed;
        state.result = result_timeout;
        hub.on_scheduler([&] {
            fiber::post(hub.hub().connections[0].fiber.get(),
                        fiber::msg_ref_t(
                            new vexnet::relay_ntf::connect_state_changed_msg_t(nullptr, state)));
        });
        vexnet::connector_address_record_t record;
        record.state = vexnet::connector_state_t::failed;
        record.result = result_timeout;
        const arrived_t got = client.next();
        EXPECT_EQ(got.type, 0x59);
        EXPECT_EQ(got.body, body_of(ipc_pkt_59_t(ipc_pkt_59_t::op_state, record)));
    });
    EXPECT_TRUE(trace.contains("connection state asked for without a relay connection"));
}

}  // namespace
}  // namespace service
