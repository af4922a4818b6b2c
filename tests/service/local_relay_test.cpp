// Relay requests of local processes through the hub, without a relay
// connection and with relay answers posted as the relay connection posts
// them: what is dropped, what is answered anyway, and which answers reach
// the process once.
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "ipc/message_packets.h"
#include "ipc/service_packets.h"
#include "service/hub_packets.h"
#include "service/raw_packets.h"
#include "service/service_packets.h"
#include "tests/service/local_hub_fixture.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/relay_services.h"

namespace service {
namespace {

using test::arrived_t;
using test::body_of;
using test::hub_store_t;
using test::in_client_fiber;
using test::local_client_t;
using test::local_hub_t;
using test::row_t;

// Without a relay connection: wake, list and id requests are dropped, a
// stored-value request is not answered (no answer of the relay), network
// time is answered with time 0, a listener change is dropped, and the
// connection is served on.
TEST(local_relay, without_a_relay_connection_requests_are_dropped_or_answered_with_time_0) {
    hub_store_t store;
    store.store.values["qx.features.woa"] = "true";
    test::one_process_t p("qxt", ipc::process_kind_t::settings, store.options());
    p.serve([&](local_client_t& client, const std::vector<uint8_t>& greeting) {
        EXPECT_EQ(greeting, (std::vector<uint8_t>{0x2a, 0x07}));
        client.send(ipc_pkt_19_t(1, 42));
        client.send(ipc::ipc_pkt_31_t(base::shared_buffer_t()));
        client.send(ipc::ipc_pkt_33_t(7));
        client.send(ipc::ipc_pkt_23_t(7, "text", base::shared_buffer_t()));
        ipc_pkt_38_t listener;
        const uint8_t change[] = {0, 5, 0, 0, 0, 0, 0, 0, 0, 0};
        listener.body = base::shared_buffer_t::from_bytes(change, sizeof change);
        client.send(listener);
        client.send(ipc::ipc_pkt_57_t(77));
        const arrived_t time = client.next();
        EXPECT_EQ(time.type, 0x58) << "only the time request is answered";
        EXPECT_EQ(time.body, body_of(ipc::ipc_pkt_58_t(77, 0)));
        EXPECT_EQ(client.next(300).type, 0);
        EXPECT_FALSE(client.closed());
    });
    for (const char* line :
         {"wake request 1 dropped", "list request dropped", "request on id 7 dropped",
          "stored-value request dropped", "listener change for key 5 dropped"})
        EXPECT_TRUE(p.trace.contains(line)) << line;
}

// The relay's answers to list (0x26) and id (0x28) requests go to the
// process once, and only as the answer to the kind of request that is
// pending under that id.
TEST(local_relay, relay_answers_reach_the_process_once_and_only_for_their_request) {
    test::uid_session_t sessions;
    ::test::name_scope_t names{"qxj"};
    local_hub_t hub(names);
    row_t row(names, ipc::process_kind_t::frontend);
    in_client_fiber([&] {
        auto client_ref = test::greeted_client(names, row);
        local_client_t& client = *client_ref;
        auto list_answer = [](uint32_t id) {
            auto* a = new vexnet::relay_pkt_26_t;
            a->request_id = id;
            a->result = vexnet_success;
            vexnet::relay_record_26_t r;
            r.a = 1;
            r.c = "name";
            r.g = 9;
            a->records.push_back(r);
            return prot::packet_ref_t(a);
        };
        auto id_answer = [](uint32_t id) {
            auto* a = new vexnet::relay_pkt_28_t;
            a->request_id = id;
            a->result = result_timeout;
            return prot::packet_ref_t(a);
        };
        struct post_t {
            uint32_t id;
            prot::packet_ref_t answer;
        };
        hub.on_scheduler([&] {
            service_t& s = hub.hub();
            s.pending_relay_requests[10] = 0x31;
            s.pending_relay_requests[11] = 0x33;
            s.pending_relay_requests[12] = 0x33;
            const post_t posts[] = {
                {10, list_answer(10)},  // answered
                {10, list_answer(10)},  // a second time: nothing
                {12, list_answer(12)},  // pending for the other kind: nothing
                {11, id_answer(11)},    // answered
                {13, id_answer(13)},    // nobody waits: nothing
            };
            for (const post_t& p : posts)
                fiber::post(s.connections[0].fiber.get(),
                            fiber::msg_ref_t(
                                new vexnet::conn::request_success_msg_t(nullptr, p.id, p.answer)));
        });
        ipc::ipc_pkt_32_t list;
        list.result = vexnet_success;
        ipc::ipc_pkt_32_entry_t entry;
        entry.id = 1;
        entry.name = "name";
        entry.time_b = 9;
        list.entries.push_back(entry);
        ipc::ipc_pkt_34_t done;
        done.result = result_timeout;
        const arrived_t first = client.next();
        EXPECT_EQ(first.type, 0x32);
        EXPECT_EQ(first.body, body_of(list));
        const arrived_t second = client.next();
        EXPECT_EQ(second.type, 0x34);
        EXPECT_EQ(second.body, body_of(done));
        EXPECT_EQ(client.next(300).type, 0);
        size_t left = 0;
        hub.on_scheduler([&] { left = hub.hub().pending_relay_requests.size(); });
        EXPECT_EQ(left, 1u) << "the entry answered with the wrong kind stays";
    });
}

// A server notification the connection listens to reaches the process as
// IPC 0x37.
TEST(local_relay, server_notifications_reach_the_process) {
    test::uid_session_t sessions;
    ::test::name_scope_t names{"qxe"};
    local_hub_t hub(names);
    row_t row(names, ipc::process_kind_t::settings);
    in_client_fiber([&] {
        auto client_ref = test::greeted_client(names, row);
        local_client_t& client = *client_ref;
        auto* pushed = new vexnet::relay_pkt_2e_t;
        pushed->notification_kind = 1;
        pushed->notification_value = 5;
        pushed->notification_ids = {3, 4};
        base::ref_ptr_t<vexnet::relay_pkt_2e_t> held(pushed);
        hub.on_scheduler([&] {
            fiber::post(hub.hub().connections[0].fiber.get(),
                        fiber::msg_ref_t(new vexnet::relay_ntf::server_notification_msg_t(pushed)));
        });
        const arrived_t got = client.next();
        EXPECT_EQ(got.type, 0x37);
        EXPECT_EQ(got.body, body_of(ipc_pkt_37_t(*held)));
    });
}

}  // namespace
}  // namespace service
