// Relay requests of local processes through the hub, without a relay
// connection and with relay answers posted as the relay connection posts
// them: what is dropped, what is answered anyway, and which answers reach
// the process once.
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "ipc/client_stats_packet.h"
#include "ipc/message_packets.h"
#include "ipc/service_packets.h"
#include "service/hub/hub_packets.h"
#include "service/hub/internal/relay_rows.h"
#include "service/hub/service_packets.h"
#include "tests/service/local_hub_fixture.h"
#include "tests/support/wait.h"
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
        client.send(ipc_pkt_38_t(5, 0));
        client.send(ipc_pkt_2f_t("alias"));
        ipc::svc_message_pkt_t message;
        message.id = 9;
        client.send(message);
        client.send(ipc::ipc_pkt_57_t(77));
        const arrived_t time = client.next();
        EXPECT_EQ(time.type, 0x58) << "only the time request is answered";
        EXPECT_EQ(time.body, body_of(ipc::ipc_pkt_58_t(77, 0)));
        EXPECT_EQ(client.next(300).type, 0);
        EXPECT_FALSE(client.closed());
    });
    for (const char* line :
         {"wake request 1 dropped", "list request dropped", "request on id 7 dropped",
          "stored-value request dropped", "listener change for key 5 dropped",
          "text request dropped", "message request 9 dropped"})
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
            s.expect_relay_answer(10, 0x31);
            s.expect_relay_answer(11, 0x33);
            s.expect_relay_answer(12, 0x33);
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
        hub.on_scheduler([&] { left = hub.hub().pending_relay_request_count(); });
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

// The relay's answers to the alias request (0x05) and to request 0x2f
// (0x30) reach the process that asked as IPC 0x30 and 0x36.
TEST(local_relay, alias_and_message_answers_reach_the_process) {
    test::one_process_t p("qxm", ipc::process_kind_t::settings);
    p.serve([&](local_client_t& client, const std::vector<uint8_t>&) {
        auto* alias = new vexnet::relay_pkt_05_t;
        alias->request_id = 4;
        alias->result = result_t::make_vexnet(7);
        alias->alias = "taken";
        p.post_to_connection(new vexnet::conn::request_success_msg_t(nullptr, 4, alias));
        const arrived_t named = client.next();
        EXPECT_EQ(named.type, 0x30);
        EXPECT_EQ(named.body, body_of(ipc_pkt_30_t(result_t::make_vexnet(7), "taken")));

        auto* answer = new vexnet::relay_pkt_30_t;
        answer->request_id = 5;
        answer->result = vexnet_success;
        answer->answer_mode = 1;
        answer->answer_flags = 0x10;
        answer->mode_token_text = "token";
        answer->tail_value_1 = 3;
        ipc::ipc_inapp_message_pkt_t expected;
        inapp_message_from(*answer, expected);
        p.post_to_connection(new vexnet::conn::request_success_msg_t(nullptr, 5, answer));
        const arrived_t message = client.next();
        EXPECT_EQ(message.type, 0x36);
        EXPECT_EQ(message.body, body_of(expected));
        EXPECT_EQ(client.next(300).type, 0);
    });
}

// The message of the day that one connection is told of goes to the front
// ends of its desktop session, not to the connection itself.
TEST(local_relay, the_message_of_the_day_goes_to_the_front_ends) {
    test::uid_session_t sessions;
    ::test::name_scope_t names{"qxd"};
    local_hub_t hub(names);
    row_t settings(names, ipc::process_kind_t::settings);
    row_t front(names, ipc::process_kind_t::frontend);
    in_client_fiber([&] {
        auto told = test::greeted_client(names, settings);
        auto shown = test::greeted_client(names, front);
        ASSERT_TRUE(test::wait_until([&] {
            size_t n = 0;
            hub.on_scheduler([&] { n = hub.hub().connections.size(); });
            return n == 2;
        }));
        auto* record = new vexnet::relay_pkt_39_t;
        base::ref_ptr_t<vexnet::relay_pkt_39_t> held(record);
        record->motd_first = 0x0102030405060708ull;
        record->motd_second = 9;
        hub.on_scheduler([&] {
            for (const service_t::connection_t& c : hub.hub().connections)
                if (c.identity.kind == uint32_t(ipc::process_kind_t::settings))
                    fiber::post(c.fiber.get(),
                                fiber::msg_ref_t(new vexnet::relay_ntf::motd_notify_msg_t(record)));
        });
        const arrived_t got = shown->next();
        EXPECT_EQ(got.type, 0x56);
        EXPECT_EQ(got.body, body_of(ipc::svc_message_state_pkt_t(0x0102030405060708ull, 9)));
        EXPECT_EQ(told->next(300).type, 0);
    });
}

// Every field of the relay's answer 0x30 reaches IPC 0x36 and survives its
// wire form, including the fields 0x36 writes twice.
TEST(relay_rows, answer_0x30_maps_onto_the_message_packet) {
    struct case_t {
        const char* name;
        result_t result;
        uint32_t mode;
        uint64_t flags;
    };
    const case_t cases[] = {
        {"mode 0, no flags", vexnet_success, 0, 0},
        {"mode 1, block token", vexnet_success, 1, 0x03},
        {"mode 2, text token, every flag", vexnet_success, 2, 0x1f},
        {"mode 3 skips the mode body", vexnet_success, 3, 0x08},
        {"not modified", result_t::make_vexnet(29), 0, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        vexnet::relay_pkt_30_t a;
        a.result = c.result;
        a.answer_flags = c.flags;
        a.answer_mode = c.mode;
        a.head_value = 11;
        a.head_text_1 = "h1";
        a.head_text_2 = "h2";
        a.head_short = 12;
        a.mode_text_1 = "m1";
        a.mode_text_2 = "m2";
        a.mode_value_1 = 13;
        a.mode_value_2 = 14;
        a.mode_value_3 = 15;
        a.mode_token_text = "tok";
        const uint8_t block[] = {1, 2, 3};
        a.mode_token_block = base::shared_buffer_t::from_bytes(block, sizeof block);
        a.tail_text_1 = "t1";
        a.tail_value_1 = 16;
        a.tail_value_2 = 17;
        a.tail_text_2 = "t2";
        a.flag1_value = 18;
        a.flag2_value = 19;
        a.tail_short_1 = 20;
        a.tail_short_2 = 21;
        a.tail_value_3 = 22;
        a.flag8_text = "f8";
        ipc::ipc_inapp_message_pkt_t built;
        inapp_message_from(a, built);
        const std::vector<uint8_t> wire = body_of(built);
        base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
        ipc::ipc_inapp_message_pkt_t read;
        read.deserialise(reader);
        ASSERT_FALSE(reader.failed());
        const ipc::inapp_message_t& m = read.message;
        EXPECT_EQ(read.result, c.result);
        EXPECT_EQ(m.m1, 11u);
        EXPECT_EQ(m.m2, 16u);
        if (!c.result.succeeded())
            continue;
        EXPECT_EQ(read.flags, c.flags);
        EXPECT_EQ(read.kind, c.mode);
        EXPECT_EQ(m.m3, "h1") << "the repeated slot carries the same text";
        EXPECT_EQ(m.m4, "h2");
        EXPECT_EQ(m.m5, "m2");
        EXPECT_EQ(m.m6, 12u);
        EXPECT_EQ(m.m11, "t1");
        EXPECT_EQ(m.m12, 17u);
        EXPECT_EQ(m.m13, 22u);
        EXPECT_EQ(m.m14, "t2");
        EXPECT_EQ(m.m15, c.flags & 1 ? 18u : 0u);
        EXPECT_EQ(m.m16, c.flags & 2 ? 19u : 0u);
        EXPECT_EQ(m.m17, 20u);
        EXPECT_EQ(m.m18, 21u);
        EXPECT_EQ(m.m19, c.flags & 8 ? "f8" : "");
        if (c.mode == 0 || c.mode == 2) {
            EXPECT_EQ(m.m7, "m1");
            EXPECT_EQ(m.m8, 13u);
            EXPECT_EQ(m.m9, 14u);
        }
        EXPECT_EQ(m.m10, c.mode == 0 ? 15u : 0u);
        if (c.mode == 1 || c.mode == 2) {
            if (c.flags & 0x10)
                EXPECT_EQ(m.m20, "tok");
            else
                EXPECT_EQ(m.m21.size(), 3u);
        }
    }
}

// IPC 0x21 is answered by IPC 0x22 even without a relay connection, its
// removal flag set when the name is blank after trimming; client
// statistics without a relay connection are dropped with a log line.
TEST(local_relay, namespace_requests_are_answered_without_a_relay_connection) {
    hub_store_t store;
    test::one_process_t p("qxn", ipc::process_kind_t::settings, store.options());
    p.serve([&](local_client_t& client, const std::vector<uint8_t>&) {
        ipc::ipc_client_stats_pkt_t report;
        report.stats.filled = 1;
        client.send(report);
        for (const char* name : {"office", " \r\n \n"}) {
            SCOPED_TRACE(name);
            client.send(ipc_pkt_21_t(name));
            const arrived_t got = client.next();
            EXPECT_EQ(got.type, 0x22);
            EXPECT_EQ(got.body, body_of(ipc_pkt_22_t(result_relay_offline, *name == ' ')));
        }
    });
    EXPECT_TRUE(p.trace.contains("client statistics dropped: no relay connection"));
}

TEST(relay_rows, namespace_names_are_trimmed_of_blanks_and_line_breaks) {
    struct case_t {
        const char* given;
        const char* trimmed;
    };
    const case_t cases[] = {
        {"office", "office"},
        {"  office\r\n", "office"},
        {"\n\t a b \r", "a b"},
        {" \r\n ", ""},
        {"", ""},
    };
    for (const case_t& c : cases)
        EXPECT_STREQ(trim_namespace(c.given).c_str(), c.trimmed) << c.given;
}

}  // namespace
}  // namespace service
