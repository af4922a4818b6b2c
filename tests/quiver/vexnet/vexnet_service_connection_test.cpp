#include "quiver/vexnet/vexnet_service_connection.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quiver/message.h"
#include "tests/quiver/vexnet/connection_fixture.h"
#include "tests/support/trace_capture.h"

namespace quiver {
namespace {

using test::address_of;
using test::linked_t;
using test::listener_t;
using vexnet::test::run_in_fiber;

const base::guid_t published_id{0x1111, 0x2222};

// A record as a peer writes it: the kind, then `body` in network order.
std::vector<uint8_t> record(uint8_t kind,
                            const std::function<void(network_message_writer_t&)>& body = {}) {
    base::shared_buffer_t bytes;
    iface_ptr_t<i_write_buffer_t> out(new write_buffer_t(&bytes, 0));
    iface_ptr_t<network_message_writer_t> writer(new network_message_writer_t(out));
    writer->write_u8(kind);
    if (body)
        body(*writer.peek());
    return std::vector<uint8_t>(bytes.data(), bytes.data() + writer->position());
}

std::vector<uint8_t> call_to(const rpc_address_t& to, uint8_t payload) {
    return record(5, [&](network_message_writer_t& w) {
        write_record(w, to);
        w.write_u8(payload);
    });
}

void push(vexnet_service_connection_t& c, const std::vector<uint8_t>& bytes) {
    c.post(base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(bytes.size())));
}

TEST(vexnet_service_connection_t, answers_lookups_and_hands_calls_to_their_listener) {
    run_in_fiber([](fiber::scheduler_t&) {
        linked_t l;
        ASSERT_TRUE(l.opened);
        rpc_stub_address_t exported;
        exported.owner = address_of(3, 200, 4, 9);
        exported.iid = base::guid_t{7, 8};
        exported.object = 42;
        l.b.service.published[published_id] = exported;
        listener_t at_b;
        const rpc_address_t listened = address_of(1, 2, 3, 0);
        rpc_stub_address_t found, missing;
        l.a.script = [&](vexnet_service_connection_t& c) {
            found = c.get_storage_object(published_id);
            missing = c.get_storage_object(base::guid_t{1, 1});
            push(c, call_to(listened, 0xab));
            push(c, call_to(address_of(1, 2, 4, 0), 0xcd));  // nobody listens there
            push(c, call_to(listened, 0xef));
        };
        l.start_b();
        ASSERT_TRUE(::test::fiber_wait_until([&] { return bool(l.b.conn); }));
        l.b.conn->add_listener(listened, &at_b);
        l.start_a();
        ASSERT_TRUE(::test::fiber_wait_until([&] { return at_b.received.size() == 2; }));
        EXPECT_EQ(l.a.script_code, e_ok);
        EXPECT_TRUE(found == exported);
        EXPECT_TRUE(missing == rpc_stub_address_t());
        // The listener gets the whole record, kind byte first.
        EXPECT_EQ(at_b.received[0], call_to(listened, 0xab));
        EXPECT_EQ(at_b.received[1], call_to(listened, 0xef));
        EXPECT_EQ(l.a.conn->pending_lookups(), 0u);
        l.stop();
    });
}

// A record posted in two parts (as the apartment posts its cached header
// and a call) arrives as the one record, wherever it was split; posted
// from another fiber, the parts are joined in one reused scratch buffer.
TEST(vexnet_service_connection_t, a_record_posted_in_two_parts_arrives_whole) {
    run_in_fiber([](fiber::scheduler_t&) {
        linked_t l;
        ASSERT_TRUE(l.opened);
        listener_t at_b;
        const rpc_address_t listened = address_of(1, 2, 3, 0);
        l.start_b();
        ASSERT_TRUE(::test::fiber_wait_until([&] { return bool(l.b.conn); }));
        l.b.conn->add_listener(listened, &at_b);
        l.start_a();
        ASSERT_TRUE(::test::fiber_wait_until([&] { return bool(l.a.conn); }));
        std::vector<std::vector<uint8_t>> sent;
        for (uint8_t payload = 0; payload < 4; ++payload) {
            const std::vector<uint8_t> whole = call_to(listened, payload);
            // Nothing before, the kind byte alone, inside the address, all.
            const size_t splits[] = {0, 1, 9, whole.size()};
            for (size_t split : splits) {
                SCOPED_TRACE(split);
                l.a.conn->post(base::shared_buffer_t::from_bytes(whole.data(), uint32_t(split)),
                               base::shared_buffer_t::from_bytes(whole.data() + split,
                                                                 uint32_t(whole.size() - split)));
                sent.push_back(whole);
            }
        }
        ASSERT_TRUE(::test::fiber_wait_until([&] { return at_b.received.size() == sent.size(); }));
        EXPECT_EQ(at_b.received, sent);
        l.stop();
    });
}

TEST(vexnet_service_connection_t, a_close_request_is_withdrawn_by_traffic_or_refusal) {
    struct row_t {
        const char* label;
        // What B does once A asked to close.
        std::function<void(vexnet_service_connection_t& b)> answer;
    } rows[] = {
        {"refused", [](vexnet_service_connection_t& b) { b.reject_close(); }},
        {"a lookup arrives",
         [](vexnet_service_connection_t& b) {
             push(b, record(1, [](network_message_writer_t& w) {
                      w.write_u64(1);
                      w.write_u64(0);
                      w.write_u64(0);
                  }));
         }},
        {"a call arrives",
         [](vexnet_service_connection_t& b) { push(b, call_to(address_of(1, 1, 1), 0)); }},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.label);
        run_in_fiber([&](fiber::scheduler_t&) {
            linked_t l;
            ASSERT_TRUE(l.opened);
            l.start_a();
            l.start_b();
            ASSERT_TRUE(::test::fiber_wait_until([&] { return l.a.conn && l.b.conn; }));
            l.a.conn->close(false);
            EXPECT_TRUE(l.a.conn->close_pending());
            ASSERT_TRUE(::test::fiber_wait_until([&] { return !l.b.service.events.empty(); }));
            EXPECT_EQ(l.b.service.events, std::vector<std::string>{"close_requested 5"});
            r.answer(*l.b.conn);
            ASSERT_TRUE(::test::fiber_wait_until([&] { return !l.a.service.events.empty(); }));
            EXPECT_EQ(l.a.service.events, std::vector<std::string>{"close_withdrawn 9"});
            EXPECT_FALSE(l.a.conn->close_pending());
            l.stop();
        });
    }
}

TEST(vexnet_service_connection_t, the_socket_ending_fails_waits_and_tells_every_listener) {
    run_in_fiber([](fiber::scheduler_t&) {
        linked_t l;
        ASSERT_TRUE(l.opened);
        listener_t first, second;
        // B never answers: its socket stays with the test fiber.
        l.a.script = [&](vexnet_service_connection_t& c) {
            c.add_listener(address_of(1, 1, 1), &first);
            c.add_listener(address_of(2, 1, 1), &second);
            (void)c.get_storage_object(published_id);
        };
        l.start_a();
        ASSERT_TRUE(
            ::test::fiber_wait_until([&] { return l.a.conn && l.a.conn->pending_lookups(); }));
        l.pair.server->close();
        ASSERT_TRUE(::test::fiber_wait_until([&] { return l.a.ended; }));
        // A waiting lookup fails with the code the listeners hear, also
        // when the link ends cleanly (code 0 then).
        ASSERT_EQ(first.closed.size(), 1u);
        const error_code_t told = first.closed[0].second;
        EXPECT_EQ(l.a.script_code, told == e_ok ? rpc_e_disconnected : told)
            << error_name(l.a.script_code);
        ASSERT_EQ(first.closed.size(), 1u);
        ASSERT_EQ(second.closed.size(), 1u);
        EXPECT_EQ(first.closed[0].first, 9u);
        EXPECT_EQ(first.closed[0].second, second.closed[0].second);
        EXPECT_FALSE(l.a.conn->has_link());
        EXPECT_THROW(l.a.conn->get_storage_object(published_id), except_t);
        EXPECT_THROW(l.a.conn->close(false), except_t);
        l.stop();
    });
}

TEST(vexnet_service_connection_t, a_peer_that_never_answers_times_the_lookup_out) {
    run_in_fiber([](fiber::scheduler_t&) {
        linked_t l;
        ASSERT_TRUE(l.opened);
        l.a.script = [&](vexnet_service_connection_t& c) {
            c.set_lookup_timeout_ms(200);
            (void)c.get_storage_object(published_id);
        };
        l.start_a();
        ASSERT_TRUE(::test::fiber_wait_until([&] { return l.a.script_done; }));
        EXPECT_EQ(l.a.script_code, rpc_e_timeout);
        EXPECT_EQ(l.a.conn->pending_lookups(), 0u);
        EXPECT_TRUE(l.a.conn->has_link()) << "a slow peer is no dead link";
        l.stop();
    });
}

// Records a hostile or broken peer may send: each is logged or dropped,
// and the link keeps serving.
TEST(vexnet_service_connection_t, odd_records_leave_the_link_serving) {
    struct row_t {
        const char* label;
        std::vector<uint8_t> bytes;
        const char* logged;  // "" when dropped silently
    } rows[] = {
        {"kind 3", record(3), "unknown kind 3"},
        {"kind 4", record(4), "unknown kind 4"},
        {"kind 7", record(7), "unknown kind 7"},
        {"kind 0", record(0), "unknown kind 0"},
        {"cut lookup", {1, 0, 0, 0}, "not read"},
        {"cut call", {5, 0, 0}, "not read"},
        {"reply nobody asked for",
         record(2,
                [](network_message_writer_t& w) {
                    w.write_u64(77);
                    write_record(w, rpc_stub_address_t());
                }),
         ""},
        {"call without listener", call_to(address_of(9, 9, 9), 1), ""},
        {"cut logout", {6, 0, 0, 0, 2}, "not read"},
    };
    run_in_fiber([&](fiber::scheduler_t&) {
        linked_t l;
        ASSERT_TRUE(l.opened);
        l.b.service.published[published_id].object = 5;
        listener_t at_b;
        l.start_b();
        ASSERT_TRUE(::test::fiber_wait_until([&] { return bool(l.b.conn); }));
        l.b.conn->set_listeners({{address_of(1, 2, 3), &at_b}});
        std::vector<rpc_stub_address_t> answers;
        ::test::trace_capture_t trace;
        l.a.script = [&](vexnet_service_connection_t& c) {
            for (const row_t& r : rows) {
                push(c, r.bytes);
                answers.push_back(c.get_storage_object(published_id));
            }
        };
        l.start_a();
        ASSERT_TRUE(::test::fiber_wait_until([&] { return l.a.script_done; }));
        EXPECT_EQ(l.a.script_code, e_ok);
        ASSERT_EQ(answers.size(), std::size(rows));
        for (size_t i = 0; i < answers.size(); ++i) {
            SCOPED_TRACE(rows[i].label);
            EXPECT_EQ(answers[i].object, 5u);
            if (*rows[i].logged) {
                EXPECT_TRUE(trace.contains(rows[i].logged)) << trace.contents();
            }
        }
        EXPECT_TRUE(at_b.received.empty());
        EXPECT_TRUE(at_b.closed.empty());
        l.stop();
    });
}

TEST(vexnet_service_connection_t, gone_listeners_are_announced_once_each_then_the_link_closes) {
    run_in_fiber([](fiber::scheduler_t&) {
        linked_t l;
        ASSERT_TRUE(l.opened);
        listener_t gone1, gone2, at_b;
        gone1.alive = gone2.alive = false;
        l.start_a();
        l.start_b();
        ASSERT_TRUE(::test::fiber_wait_until([&] { return l.a.conn && l.b.conn; }));
        l.b.conn->add_listener(address_of(7, 7, 7), &at_b);
        l.a.conn->add_listener(address_of(1, 0, 1), &gone1);
        l.a.conn->add_listener(address_of(2, 0, 1), &gone2);
        rpc_address_logout_t record;
        record.address = address_of(1, 0, 1, 0);
        record.code = 3;
        l.a.conn->on_rpc_address_logout(record);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return at_b.logouts.size() == 2; }));
        // Sent with this process's ID and client ID filled in.
        EXPECT_EQ(at_b.logouts[0].address.process_id, uint32_t(getpid()));
        EXPECT_EQ(at_b.logouts[0].address.client_id, 5u);
        EXPECT_EQ(at_b.logouts[1].code, 3);
        // No listener left: A closed, telling nobody (they were gone).
        EXPECT_TRUE(::test::fiber_wait_until([&] { return l.a.ended; }));
        EXPECT_TRUE(gone1.closed.empty());
        ASSERT_TRUE(::test::fiber_wait_until([&] { return !at_b.closed.empty(); }));
        l.stop();
    });
}

TEST(vexnet_service_connection_t, socket_results_map_to_framework_codes) {
    struct row_t {
        uint32_t category, code;
        error_code_t expected;
    } rows[] = {
        {0, 1, e_ok},
        {0, 12, client_id_offline},
        {0, 3, invalid_client_id},
        {1, 3, invalid_client_id},
        {0, 34, client_id_offline},
        {1, 34, client_id_offline},
        {1, 1, socket_closed},
        {1, 12, socket_closed},
        {2, 3, socket_closed},
        {5, 104, socket_closed},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(std::to_string(r.category) + "/" + std::to_string(r.code));
        EXPECT_EQ(vexnet_service_connection_t::code_of(result_t(r.category, r.code)), r.expected);
    }
}

}  // namespace
}  // namespace quiver
