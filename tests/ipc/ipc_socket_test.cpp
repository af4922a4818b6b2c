#include "ipc/ipc_socket.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ipc/named_event.h"
#include "base/ipc/shared_memory.h"
#include "ipc/mailbox.h"
#include "tests/ipc/ipc_fixture.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/ipc/test_packets.h"
#include "vexnet/socket_exception.h"

namespace ipc {
namespace {

using test::name_scope_t;
using test::self_handle;

std::string packet_text(const fiber::msg_ref_t& m) {
    base::shared_buffer_t b = static_cast<vexnet::data_msg_t*>(m.get())->bytes();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// A listener, one connector and the stream that accepted it, all in this
// process (tags 1, 2 and the acceptor).
struct pair_t {
    ipc_stream_ref_t listener{new ipc_stream_t(vexnet::framing_raw)};
    ipc_stream_ref_t client{new ipc_stream_t(vexnet::framing_u32)};
    ipc_stream_ref_t server{new ipc_stream_t(vexnet::framing_u32)};

    explicit pair_t(const name_scope_t& names) {
        listener->listen(names.prefix(), self_handle(1));
        client->connect(names.prefix(), self_handle(2), self_handle(1));
        EXPECT_TRUE(test::wait_for_msg<accept_msg_t>(2000));
        server->accept(names.prefix(), *listener);
    }
    ~pair_t() {
        client->close();
        server->close();
        listener->close();
    }
};

TEST(ipc_stream_t, pending_requests_are_accepted_oldest_first) {
    name_scope_t names;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        ipc_stream_ref_t listener(new ipc_stream_t(vexnet::framing_raw));
        listener->listen(names.prefix(), self_handle(1));
        std::vector<ipc_stream_ref_t> clients;
        for (uint64_t tag : {11, 12, 13}) {
            clients.emplace_back(new ipc_stream_t(vexnet::framing_u32));
            clients.back()->connect(names.prefix(), self_handle(tag), self_handle(1));
        }
        int accepts = 0;
        while (fiber::msg_ref_t m = test::next_msg(300)) {
            if (m->is<accept_msg_t>()) {
                EXPECT_EQ(static_cast<accept_msg_t*>(m.get())->stream(), listener.get());
                ++accepts;
            }
        }
        EXPECT_EQ(accepts, 3);
        EXPECT_EQ(listener->pending_requests(), 3u);
        std::vector<ipc_stream_ref_t> servers;
        for (uint64_t tag : {11, 12, 13}) {
            servers.emplace_back(new ipc_stream_t(vexnet::framing_u32));
            servers.back()->accept(names.prefix(), *listener);
            EXPECT_EQ(servers.back()->peer().tag, tag);
            EXPECT_EQ(servers.back()->incoming_id(), clients[tag - 11]->outgoing_id());
        }
        ipc_stream_ref_t fourth(new ipc_stream_t(vexnet::framing_u32));
        try {
            fourth->accept(names.prefix(), *listener);
            ADD_FAILURE() << "fourth accept succeeded";
        } catch (const vexnet::socket_exception_t& e) {
            EXPECT_STREQ(e.what(), "No pending request on the listen socket.");
            EXPECT_EQ(e.result(), result_unknown);
        }
        for (auto& s : servers)
            s->close();
        for (auto& c : clients)
            c->close();
        listener->close();
    });
}

TEST(ipc_stream_t, packets_travel_both_ways_in_order) {
    name_scope_t names;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        pair_t p(names);
        std::vector<std::string> sent;
        for (int i = 0; i < 50; ++i) {
            sent.push_back(std::string(size_t(i * 37 % 300) + 1, char('a' + i % 26)));
            ASSERT_EQ(p.client->send(sent.back().data(), uint32_t(sent.back().size())),
                      result_success);
        }
        ASSERT_EQ(p.server->send("back", 4), result_success);
        std::vector<std::string> at_server;
        std::string at_client;
        while (fiber::msg_ref_t m = test::next_msg(300)) {
            if (!m->is<vexnet::data_msg_t>())
                continue;
            auto* d = static_cast<vexnet::data_msg_t*>(m.get());
            if (d->stream() == p.server.get())
                at_server.push_back(packet_text(m));
            else
                at_client = packet_text(m);
        }
        EXPECT_EQ(at_server, sent);
        EXPECT_EQ(at_client, "back");
    });
}

TEST(ipc_stream_t, connect_refuses_a_process_that_does_not_exist) {
    name_scope_t names;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        ipc_stream_ref_t s(new ipc_stream_t(vexnet::framing_u32));
        base::process_handle_t nobody;
        nobody.pid = 0x7ffffff0;  // above any pid_max
        try {
            s->connect(names.prefix(), self_handle(2), nobody);
            ADD_FAILURE() << "connect succeeded";
        } catch (const vexnet::socket_exception_t& e) {
            EXPECT_STREQ(e.what(), "Invalid UPID.");
        }
        EXPECT_EQ(names.shm_objects(), 0);
        EXPECT_FALSE(base::process_handle_valid(s->peer()));
    });
}

TEST(ipc_stream_t, full_mailbox_takes_the_room_left_and_notifies_after_the_peer_reads) {
    name_scope_t names;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        pair_t p(names);
        // Leave exactly 10 bytes of room in the client's outgoing mailbox.
        std::string big(ipc_mailbox_t::default_capacity - 10 - 4, 'B');
        ASSERT_EQ(p.client->send(big.data(), uint32_t(big.size())), result_success);
        EXPECT_FALSE(p.client->outgoing_full());
        ASSERT_EQ(p.client->send("0123456789abcdef", 16), result_success);
        // 10 of the 20 frame bytes went in; the mailbox is full now.
        EXPECT_TRUE(p.client->outgoing_full());
        EXPECT_EQ(p.client->buffered(), 10u);
        std::vector<std::string> got;
        bool notified = false;
        while (fiber::msg_ref_t m = test::next_msg(500)) {
            if (m->is<send_ntf_msg_t>()) {
                EXPECT_EQ(static_cast<send_ntf_msg_t*>(m.get())->stream(), p.client.get());
                notified = true;
            } else if (m->is<vexnet::data_msg_t>()) {
                got.push_back(packet_text(m));
            }
        }
        EXPECT_TRUE(notified);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], big);
        EXPECT_EQ(got[1], "0123456789abcdef");
        EXPECT_FALSE(p.client->outgoing_full());
        EXPECT_EQ(p.client->buffered(), 0u);
    });
}

TEST(ipc_stream_t, close_of_one_side_is_reported_once_as_unknown) {
    name_scope_t names;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        pair_t p(names);
        ASSERT_EQ(p.client->send("last", 4), result_success);
        p.client->close();
        std::vector<std::string> seen;
        while (fiber::msg_ref_t m = test::next_msg(300)) {
            if (m->is<vexnet::close_msg_t>()) {
                EXPECT_EQ(static_cast<vexnet::close_msg_t*>(m.get())->stream(), p.server.get());
                EXPECT_EQ(static_cast<vexnet::close_msg_t*>(m.get())->result(), result_unknown);
                seen.push_back("close");
            } else if (m->is<vexnet::data_msg_t>()) {
                seen.push_back(packet_text(m));
            }
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"last", "close"}));
        EXPECT_TRUE(p.server->peer_closed());
    });
}

// Opens the mailbox `id` that `creator` made, as a hostile peer would.
struct raw_mailbox_t {
    base::shared_memory_t segment;
    uint8_t* header() { return static_cast<uint8_t*>(segment.address()); }
    raw_mailbox_t(const name_scope_t& names, uint64_t creator_tag, uint32_t id) {
        base::object_name_t name = ipc_mailbox_t::make_name(
            names.prefix(), self_handle(creator_tag), id, base::object_kind_t::local, 0);
        EXPECT_TRUE(segment.open_existing(name.with_suffix("shm")));
    }
};

TEST(ipc_stream_t, hostile_mailbox_header_closes_the_stream_with_a_log_line) {
    struct case_t {
        const char* name;
        uint32_t capacity;
        uint32_t used;
    };
    const case_t cases[] = {
        {"used beyond capacity", ipc_mailbox_t::default_capacity,
         ipc_mailbox_t::default_capacity + 1},
        {"capacity beyond the mapping", 0xfffffff0u, 16},
        {"both at the top", 0xffffffffu, 0xffffffffu},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        name_scope_t names;
        test::trace_capture_t trace;
        test::run_in_fiber([&](fiber::scheduler_t&) {
            pair_t p(names);
            raw_mailbox_t box(names, 2, p.client->outgoing_id());
            std::memcpy(box.header() + 4, &c.capacity, 4);
            std::memcpy(box.header() + 8, &c.used, 4);
            p.client->mark_closed();  // rings the server's doorbell
            fiber::msg_ref_t m = test::wait_for_msg<vexnet::close_msg_t>(1000);
            ASSERT_TRUE(m);
            EXPECT_EQ(static_cast<vexnet::close_msg_t*>(m.get())->stream(), p.server.get());
            EXPECT_EQ(static_cast<vexnet::close_msg_t*>(m.get())->result(), desk_rt_ipc_error);
            EXPECT_FALSE(test::wait_for_msg<vexnet::data_msg_t>(200));
            // The writer finds the same header corrupt: nothing is copied,
            // its stream ends too and refuses further packets.
            EXPECT_EQ(p.client->send("x", 1), result_success);
            m = test::wait_for_msg<vexnet::close_msg_t>(1000);
            ASSERT_TRUE(m);
            EXPECT_EQ(static_cast<vexnet::close_msg_t*>(m.get())->stream(), p.client.get());
            EXPECT_EQ(p.client->send("y", 1), result_closed);
        });
        EXPECT_TRUE(trace.contains("header is out of bounds")) << trace.contents();
    }
}

// Exposes the transport call the packet-stream base makes.
class bare_stream_t : public ipc_stream_t {
public:
    bare_stream_t() : ipc_stream_t(vexnet::framing_u32) {}
    using ipc_stream_t::read;
};

// The reader copies bytes where they lie in the mailbox and gives the room
// back in one step once it has caught up, reading first what the writer
// appended meanwhile; a count the peer lowers below what was read closes
// the stream with a log line.
TEST(ipc_stream_t, reader_gives_the_room_back_only_once_caught_up) {
    name_scope_t names;
    test::trace_capture_t trace;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        ipc_stream_ref_t listener(new ipc_stream_t(vexnet::framing_raw));
        listener->listen(names.prefix(), self_handle(1));
        ipc_stream_ref_t client(new ipc_stream_t(vexnet::framing_u32));
        client->connect(names.prefix(), self_handle(2), self_handle(1));
        ASSERT_TRUE(test::wait_for_msg<accept_msg_t>(2000));
        base::ref_ptr_t<bare_stream_t> server(new bare_stream_t);
        server->accept(names.prefix(), *listener);
        ipc_mailbox_t box;  // the client's outgoing mailbox, written by hand
        ASSERT_TRUE(box.open(names.prefix(), self_handle(2), client->outgoing_id()));
        auto used = [&box] {
            mailbox_access_t a(box);
            return a.used();
        };
        auto append = [&box](const std::string& s) {
            mailbox_access_t a(box);
            a.append(s.data(), uint32_t(s.size()));
        };
        char out[16] = {};
        append("abcdefgh");
        EXPECT_EQ(server->read(out, 3), 3u);
        EXPECT_EQ(std::string(out, 3), "abc");
        EXPECT_EQ(used(), 8u);
        append("ij");
        EXPECT_EQ(server->read(out, 16), 7u);
        EXPECT_EQ(std::string(out, 7), "defghij");
        EXPECT_EQ(used(), 10u);
        EXPECT_EQ(server->read(out, 16), 0u);
        EXPECT_EQ(used(), 0u);

        append("klmnop");
        EXPECT_EQ(server->read(out, 4), 4u);
        {
            mailbox_access_t a(box);
            a.set_used(2);
        }
        EXPECT_EQ(server->read(out, 16), 0u);
        fiber::msg_ref_t m = test::wait_for_msg<vexnet::close_msg_t>(1000);
        ASSERT_TRUE(m);
        EXPECT_EQ(static_cast<vexnet::close_msg_t*>(m.get())->stream(), server.get());
        EXPECT_EQ(static_cast<vexnet::close_msg_t*>(m.get())->result(), desk_rt_ipc_error);
        append("q");
        EXPECT_EQ(server->read(out, 16), 0u);
        box.close();
        server->close();
        client->close();
        listener->close();
    });
    EXPECT_TRUE(trace.contains("its count fell below what was read")) << trace.contents();
}

TEST(ipc_stream_t, a_full_connect_queue_fails_the_connect_with_its_message) {
    name_scope_t names;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        std::vector<ipc_stream_ref_t> clients;
        for (uint64_t tag = 100; tag < 132; ++tag) {
            clients.emplace_back(new ipc_stream_t(vexnet::framing_u32));
            clients.back()->connect(names.prefix(), self_handle(tag), self_handle(1));
        }
        ipc_stream_ref_t last(new ipc_stream_t(vexnet::framing_u32));
        try {
            last->connect(names.prefix(), self_handle(200), self_handle(1));
            ADD_FAILURE() << "the 33rd connect succeeded";
        } catch (const vexnet::socket_exception_t& e) {
            EXPECT_STREQ(e.what(), "Remote connect queue overflow.");
        }
        EXPECT_EQ(last->incoming_id(), 0u);
        for (auto& c : clients)
            c->close();
    });
}

// The service's side of a peer that truncates its outgoing mailbox: the
// access completes on zeros and the stream closes, the process lives on.
TEST(ipc_stream_t, mailbox_shrunk_by_the_peer_closes_the_stream_with_a_log_line) {
    name_scope_t names;
    test::trace_capture_t trace;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        pair_t p(names);
        ASSERT_EQ(p.client->send("ok", 2), result_success);
        ASSERT_TRUE(test::wait_for_msg<vexnet::data_msg_t>(2000));
        const base::object_name_t name = ipc_mailbox_t::make_name(
            names.prefix(), self_handle(2), p.client->outgoing_id(), base::object_kind_t::local, 0);
        const std::string path =
            "/dev/shm/" + std::string(name.with_suffix("shm").system_name().c_str());
        ASSERT_EQ(truncate(path.c_str(), 0), 0);
        base::named_event_t doorbell;
        ASSERT_TRUE(doorbell.open(name.with_suffix("evt")));
        doorbell.signal();
        fiber::msg_ref_t m = test::wait_for_msg<vexnet::close_msg_t>(2000);
        ASSERT_TRUE(m);
        EXPECT_EQ(static_cast<vexnet::close_msg_t*>(m.get())->stream(), p.server.get());
        EXPECT_EQ(static_cast<vexnet::close_msg_t*>(m.get())->result(), desk_rt_ipc_error);
        EXPECT_FALSE(test::wait_for_msg<vexnet::data_msg_t>(200));
    });
    EXPECT_TRUE(trace.contains("the peer shrank its segment")) << trace.contents();
}

TEST(ipc_stream_t, hostile_frame_length_closes_the_stream_with_a_log_line) {
    name_scope_t names;
    test::trace_capture_t trace;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        pair_t p(names);
        ASSERT_EQ(p.client->send("ok", 2), result_success);
        // A peer writing a raw frame whose length would wrap the block size.
        raw_mailbox_t box(names, 2, p.client->outgoing_id());
        const uint8_t frame[] = {0xff, 0xff, 0xff, 0xf8, 1, 2, 3};
        uint32_t used;
        std::memcpy(&used, box.header() + 8, 4);
        std::memcpy(box.header() + 12 + used, frame, sizeof frame);
        used += sizeof frame;
        std::memcpy(box.header() + 8, &used, 4);
        ASSERT_EQ(p.client->send("after", 5), result_success);
        std::vector<std::string> seen;
        while (fiber::msg_ref_t m = test::next_msg(300)) {
            if (m->is<vexnet::close_msg_t>())
                seen.push_back(
                    "close " +
                    std::string(
                        static_cast<vexnet::close_msg_t*>(m.get())->result().to_name().c_str()));
            else if (m->is<vexnet::data_msg_t>())
                seen.push_back(packet_text(m));
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"ok", "close result_protocol_error"}));
    });
    EXPECT_TRUE(trace.contains("broken stream")) << trace.contents();
}

// ---- ipc_socket_t ----

// A stream that keeps what is sent (framing u32) and reads nothing.
class sink_stream_t : public vexnet::packet_stream_t {
public:
    sink_stream_t() : packet_stream_t(vexnet::framing_u32, 0) {}
    std::vector<uint8_t> written;
    uint32_t write(const void* bytes, uint32_t length) override {
        auto* p = static_cast<const uint8_t*>(bytes);
        written.insert(written.end(), p, p + length);
        return length;
    }
    uint32_t read(void*, uint32_t) override { return 0; }
    bool request_send_notification() override { return false; }
};

fiber::msg_ref_t data_for(vexnet::packet_stream_t* stream, const std::vector<uint8_t>& bytes) {
    return new vexnet::data_msg_t(
        stream, base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(bytes.size())));
}

// The marker message a handler returns.
class reply_msg_t : public fiber::msg_impl_t<reply_msg_t, fiber::base_msg_t<uint32_t>> {
public:
    static constexpr const char* class_name = "reply_msg_t";
    using msg_impl_t::msg_impl_t;
};

// Type 0x43, no fields: decodes, but the tests give it no handler.
class mute_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x43;
    mute_packet_t() : packet_t(make_type_word(type_code, 0)) {}
};

std::vector<uint8_t> blob_bytes(uint32_t seq, const std::string& body) {
    std::vector<uint8_t> b = {test::blob_packet_t::type_code,
                              uint8_t(seq >> 24),
                              uint8_t(seq >> 16),
                              uint8_t(seq >> 8),
                              uint8_t(seq),
                              0,
                              0,
                              0,
                              uint8_t(body.size())};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST(ipc_socket_t, send_writes_type_byte_and_body_behind_the_length) {
    test::run_in_fiber([&](fiber::scheduler_t&) {
        base::ref_ptr_t<sink_stream_t> stream(new sink_stream_t);
        ipc_socket_ref_t socket(new ipc_socket_t(stream.get(), true));
        EXPECT_EQ(socket->send(test::blob_packet_t(0x01020304, "hey")), result_success);
        std::vector<uint8_t> frame = {0, 0, 0, 12};
        std::vector<uint8_t> body = blob_bytes(0x01020304, "hey");
        frame.insert(frame.end(), body.begin(), body.end());
        EXPECT_EQ(stream->written, frame);
        // The output buffer is emptied after each send.
        stream->written.clear();
        EXPECT_EQ(socket->send(test::blob_packet_t(1, "")), result_success);
        EXPECT_EQ(stream->written.size(), 4u + 9u);
    });
}

TEST(ipc_socket_t, on_message_hands_packets_of_its_stream_to_their_handler) {
    test::trace_capture_t trace;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        base::ref_ptr_t<sink_stream_t> stream(new sink_stream_t);
        base::ref_ptr_t<sink_stream_t> other(new sink_stream_t);
        ipc_socket_ref_t socket(new ipc_socket_t(stream.get(), true));
        std::vector<std::string> handled;
        socket->set_handler(test::blob_packet_t::type_code,
                            &base::prot::decode_packet<test::blob_packet_t>,
                            [&](ipc_socket_t& s, prot::packet_t& p) -> fiber::msg_ref_t {
                                EXPECT_EQ(&s, socket.get());
                                handled.push_back(static_cast<test::blob_packet_t&>(p).body);
                                return new reply_msg_t(static_cast<test::blob_packet_t&>(p).seq);
                            });
        // A decoder without handler: decoded, then dropped with a log line.
        socket->set_handler(mute_packet_t::type_code, &base::prot::decode_packet<mute_packet_t>,
                            {});
        EXPECT_EQ(socket->handler_count(), 1u);

        struct case_t {
            const char* name;
            fiber::msg_ref_t in;
            const char* out;  // "same", "none" or "reply"
        };
        const case_t cases[] = {
            {"handled", data_for(stream.get(), blob_bytes(77, "body")), "reply"},
            {"another stream", data_for(other.get(), blob_bytes(1, "b")), "same"},
            {"not a data message", new reply_msg_t(3), "same"},
            {"unknown type", data_for(stream.get(), {0x99, 1, 2}), "same"},
            {"short body", data_for(stream.get(), {test::blob_packet_t::type_code, 0, 0}), "same"},
            {"empty packet", data_for(stream.get(), {}), "same"},
            {"decoder but no handler", data_for(stream.get(), {mute_packet_t::type_code}), "none"},
        };
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.name);
            fiber::msg_ref_t out = socket->on_message(c.in);
            if (std::string(c.out) == "same") {
                EXPECT_EQ(out.get(), c.in.get());
            } else if (std::string(c.out) == "none") {
                EXPECT_FALSE(out);
            } else {
                ASSERT_TRUE(out && out->is<reply_msg_t>());
                EXPECT_EQ(fiber::msg_field0<uint32_t>(*out), 77u);
            }
        }
        EXPECT_EQ(handled, std::vector<std::string>{"body"});
        socket->remove_handler(test::blob_packet_t::type_code);
        EXPECT_EQ(socket->handler_count(), 0u);
        fiber::msg_ref_t again = data_for(stream.get(), blob_bytes(78, "body"));
        EXPECT_EQ(socket->on_message(again).get(), again.get());
    });
    EXPECT_TRUE(trace.contains("no handler for packet type 67")) << trace.contents();
}

TEST(ipc_socket_t, drain_consumes_its_packets_and_posts_back_the_rest_in_order) {
    test::run_in_fiber([&](fiber::scheduler_t&) {
        base::ref_ptr_t<sink_stream_t> stream(new sink_stream_t);
        ipc_socket_ref_t socket(new ipc_socket_t(stream.get(), true));
        std::vector<uint32_t> seen;
        socket->set_handler(test::blob_packet_t::type_code,
                            &base::prot::decode_packet<test::blob_packet_t>,
                            [&](ipc_socket_t&, prot::packet_t& p) -> fiber::msg_ref_t {
                                uint32_t seq = static_cast<test::blob_packet_t&>(p).seq;
                                seen.push_back(seq);
                                return seq == 2 ? fiber::msg_ref_t(new reply_msg_t(200)) : nullptr;
                            });
        fiber::fiber_t* me = fiber::current();
        fiber::post(me, data_for(stream.get(), blob_bytes(1, "a")));
        fiber::post(me, new reply_msg_t(10));
        fiber::post(me, data_for(stream.get(), blob_bytes(2, "b")));
        fiber::post(me, new reply_msg_t(11));
        socket->drain();
        EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
        std::vector<uint32_t> left;
        while (fiber::msg_ref_t m = fiber::poll(me, false))
            left.push_back(fiber::msg_field0<uint32_t>(*m));
        EXPECT_EQ(left, (std::vector<uint32_t>{10, 200, 11}));
    });
}

}  // namespace
}  // namespace ipc
