// Online states and the relay connection's state for local processes: the
// connection's online monitor answers IPC 0x26 through IPC 0x27, and the
// relay connector's state reaches the process as IPC 0x59.
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "abook/online_monitor.h"
#include "service/hub/hub_packets.h"
#include "tests/service/local_hub_fixture.h"
#include "tests/support/wait.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/connector_state.h"
#include "vexnet/relay_answers.h"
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
    hub_store_t store;
    // Built in for the real store.
    store.store.values["qx.general.online_status.remote_client"] = "1";
    test::one_process_t p("qxo", ipc::process_kind_t::frontend, store.options());
    p.serve([&](local_client_t& client, const std::vector<uint8_t>& greeting) {
        EXPECT_EQ(greeting, (std::vector<uint8_t>{0x2a, 0x07, 0x46}));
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
            p.hub.on_scheduler([&] {
                fiber::post(
                    p.hub.hub().connections[0].fiber.get(),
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
    test::one_process_t p("qxy", ipc::process_kind_t::settings);
    p.serve([&](local_client_t& client, const std::vector<uint8_t>& greeting) {
        EXPECT_EQ(greeting, (std::vector<uint8_t>{0x2a, 0x07}));
        client.send(ipc_pkt_59_t(ipc_pkt_59_t::op_subscribe));
        EXPECT_EQ(client.next(300).type, 0);
        vexnet::connector_state_t state;
        state.kind = vexnet::connector_state_t::failed;
        state.result = result_timeout;
        p.post_to_connection(new vexnet::relay_ntf::connect_state_changed_msg_t(nullptr, state));
        vexnet::connector_address_record_t record;
        record.state = vexnet::connector_state_t::failed;
        record.result = result_timeout;
        const arrived_t got = client.next();
        EXPECT_EQ(got.type, 0x59);
        EXPECT_EQ(got.body, body_of(ipc_pkt_59_t(ipc_pkt_59_t::op_state, record)));
    });
    EXPECT_TRUE(p.trace.contains("connection state asked for without a relay connection"));
}

ipc_pkt_1b_t watch(uint32_t op, uint32_t client_id) {
    return ipc_pkt_1b_t(op, client_id, base::shared_buffer_t());
}

// Watch requests of a connection: entries shared by use count, wake
// watches only with Wake-on-LAN on, a wake watch whose look-up fails
// losing its use in the next pass, and the connection's poller running
// exactly while the list is not empty after its requests.
TEST(local_status, watch_requests_keep_one_entry_per_client_and_the_poller_follows_the_list) {
    struct step_t {
        uint32_t op;
        uint32_t client_id;
    };
    struct case_t {
        const char* name;
        const char* woa;
        std::vector<step_t> steps;
        std::vector<std::pair<uint32_t, int32_t>> list;  // (client, uses) of plain watches
        size_t wake_entries;                             // right after the requests
        size_t poller_starts;
        size_t poller_ends;  // by a request (the others end with the connection)
    };
    const case_t cases[] = {
        {"two watches, one withdrawn", "false", {{1, 7}, {1, 7}, {2, 7}}, {{7, 1}}, 0, 1, 0},
        {"both withdrawn", "false", {{1, 7}, {1, 7}, {2, 7}, {2, 7}}, {}, 0, 1, 1},
        {"withdrawn unknown", "false", {{2, 9}}, {}, 0, 0, 0},
        {"wake watch, feature off", "false", {{3, 7}}, {}, 0, 0, 0},
        {"wake watch", "true", {{3, 7}, {3, 7}, {4, 7}}, {}, 1, 1, 0},
        {"unknown op", "true", {{9, 7}}, {}, 0, 0, 0},
    };
    test::uid_session_t sessions;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::name_scope_t names{"qxw"};
        ::test::trace_capture_t trace;
        hub_store_t store;
        store.store.values["qx.features.woa"] = c.woa;
        local_hub_t hub(names, [&](service_options_t& o) {
            store.options()(o);
            // Long enough that no pass runs before the checks.
            o.watch_first_ms = 60000;
        });
        row_t row(names, ipc::process_kind_t::settings);
        in_client_fiber([&] {
            std::vector<uint8_t> greeting;
            auto client_ref = test::greeted_client(names, row, &greeting);
            local_client_t& client = *client_ref;
            EXPECT_EQ(greeting, (std::vector<uint8_t>{0x2a, 0x07}));
            for (const step_t& s : c.steps)
                client.send(watch(s.op, s.client_id));
            EXPECT_EQ(client.next(300).type, 0);
            std::vector<std::pair<uint32_t, int32_t>> plain;
            size_t wake = 0;
            hub.on_scheduler([&] {
                for (const auto& e : hub.hub().watch_list()) {
                    if (e.wake)
                        ++wake;
                    else
                        plain.push_back({e.client_id, e.uses});
                }
            });
            EXPECT_EQ(plain, c.list);
            EXPECT_EQ(wake, c.wake_entries);
        });
        EXPECT_EQ(hub.stop(), 1);
        EXPECT_EQ(trace.count("watch_poller' (parent"), 2 * c.poller_starts)
            << "spawned and ended: " << trace.contents();
        EXPECT_EQ(trace.count("the poller stops"), c.poller_ends);
    }
}

// A wake watch whose look-up fails (here: no relay connection) loses one
// use per pass and nothing goes to the process for it.
TEST(local_status, a_wake_watch_whose_look_up_fails_loses_a_use_each_pass) {
    test::uid_session_t sessions;
    ::test::name_scope_t names{"qxv"};
    hub_store_t store;
    store.store.values["qx.features.woa"] = "true";
    local_hub_t hub(names, [&](service_options_t& o) {
        store.options()(o);
        o.watch_first_ms = 50;
        o.watch_period_ms = 50;
    });
    row_t row(names, ipc::process_kind_t::settings);
    in_client_fiber([&] {
        std::vector<uint8_t> greeting;
        auto client_ref = test::greeted_client(names, row, &greeting);
        local_client_t& client = *client_ref;
        EXPECT_EQ(greeting, (std::vector<uint8_t>{0x2a, 0x07}));
        client.send(watch(3, 7));
        client.send(watch(3, 7));
        client.send(watch(1, 8));
        auto wake_uses = [&] {
            int32_t uses = 0;
            hub.on_scheduler([&] {
                for (const auto& e : hub.hub().watch_list())
                    if (e.wake)
                        uses = e.uses;
            });
            return uses;
        };
        // Two passes: the first takes one use, the second the entry.
        EXPECT_TRUE(test::wait_until([&] { return wake_uses() != 0; }));
        EXPECT_TRUE(test::wait_until([&] { return wake_uses() == 0; }));
        EXPECT_EQ(client.next(300).type, 0) << "a failed look-up sends nothing";
        size_t left = 0;
        hub.on_scheduler([&] { left = hub.hub().watch_list().size(); });
        EXPECT_EQ(left, 1u) << "the plain watch stays";
    });
}

// Look-up answers of the relay go to the process as IPC 0x1c with the
// address that was asked for; an answer nobody waits for carries an empty
// address. A look-up asked for without a relay connection sends nothing.
TEST(local_status, look_up_answers_carry_the_address_asked_for) {
    test::one_process_t p("qxl", ipc::process_kind_t::settings);
    p.serve([&](local_client_t& client, const std::vector<uint8_t>& greeting) {
        EXPECT_EQ(greeting, (std::vector<uint8_t>{0x2a, 0x07}));
        client.send(watch(5, 9));
        EXPECT_EQ(client.next(300).type, 0);
        const vexnet::address_t asked = vexnet::address_t::from_client_id(9);
        auto answer = [&](uint32_t id) {
            auto* a = new vexnet::relay_pkt_07_t;
            a->request_id = id;
            a->result = vexnet_success;
            a->peer.client_id = 9;
            a->peer.name = "Office";
            return prot::packet_ref_t(a);
        };
        p.hub.on_scheduler([&] {
            service_t& s = p.hub.hub();
            s.expect_lookup_answer(5, asked);
            for (uint32_t id : {5u, 99u})
                fiber::post(s.connections[0].fiber.get(),
                            fiber::msg_ref_t(
                                new vexnet::conn::request_success_msg_t(nullptr, id, answer(id))));
        });
        ipc_pkt_1c_t expected;
        expected.result = vexnet_success;
        expected.peer.client_id = 9;
        expected.peer.name = "Office";
        expected.address = asked;
        const arrived_t first = client.next();
        EXPECT_EQ(first.type, 0x1c);
        EXPECT_EQ(first.body, body_of(expected));
        expected.address = vexnet::address_t();
        const arrived_t second = client.next();
        EXPECT_EQ(second.type, 0x1c);
        EXPECT_EQ(second.body, body_of(expected));
        size_t pending = 1;
        p.hub.on_scheduler([&] { pending = p.hub.hub().pending_lookup_count(); });
        EXPECT_EQ(pending, 0u);
    });
    EXPECT_TRUE(p.trace.contains("without a relay connection: dropped"));
}

}  // namespace
}  // namespace service
