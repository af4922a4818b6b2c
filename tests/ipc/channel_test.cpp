#include "ipc/channel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/ipc/shared_memory.h"
#include "base/threads/thread_pool.h"
#include "ipc/mailbox.h"
#include "tests/ipc/ipc_fixture.h"
#include "tests/ipc/test_packets.h"
#include "tests/support/wait.h"

namespace ipc {
namespace {

using channel_t = ipc_channel_t;
using test::blob_packet_t;
using test::collector_t;
using test::event_count_t;
using test::name_scope_t;
using test::self_handle;

// The wire bytes of one packet's frame, made as the buffered road makes
// them.
std::vector<uint8_t> frame_of(const prot::packet_t& packet) {
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    writer.write_u32(0);
    const uint32_t length = base::prot::write_message(writer, packet);
    std::vector<uint8_t> f(bytes.read_pointer(), bytes.read_pointer() + bytes.readable());
    f[0] = uint8_t(length >> 24), f[1] = uint8_t(length >> 16), f[2] = uint8_t(length >> 8),
    f[3] = uint8_t(length);
    return f;
}

// A pool, channels started and stopped on its control thread, and a
// listener whose request handler accepts into new channels.
class ipc_channel_test : public ::testing::Test {
protected:
    ipc_channel_test() { pool.start(); }
    ~ipc_channel_test() override {
        for (auto& c : accepted)
            stop(*c);
        pool.stop();
    }

    void start(channel_t& c) {
        pool.run_on_ctrl([&c] { c.start(); });
        pool.sync();
    }
    void stop(channel_t& c) {
        pool.run_on_ctrl([&c] { c.stop(); });
        pool.sync();
    }

    // listener listens as tag 1; each request is accepted by a channel that
    // delivers to `server_packets` and counts its disconnects (after
    // `on_disconnect`, when given).
    void serve(channel_t& listener, std::function<void()> on_disconnect = {}) {
        listener.set_request_handler([this, &listener, on_disconnect] {
            auto c = std::make_unique<channel_t>(pool);
            c->subscribe(base::prot::make_packet_handler(&server_packets, &collector_t::on_blob));
            c->set_disconnect_handler([this, on_disconnect] {
                if (on_disconnect)
                    on_disconnect();
                server_disconnects.bump();
            });
            if (!c->accept(listener))
                return;
            c->start_async();
            std::lock_guard<std::mutex> lock(accepted_mutex);
            accepted.push_back(std::move(c));
            accepts.bump();
        });
        ASSERT_TRUE(listener.listen(names.prefix(), self_handle(1)));
        start(listener);
    }
    channel_t& server(size_t i) {
        std::lock_guard<std::mutex> lock(accepted_mutex);
        return *accepted.at(i);
    }

    // A server channel whose peer's bytes a test writes by hand into `box`
    // (the client's outgoing mailbox); packets go to `got`.
    struct by_hand_t {
        explicit by_hand_t(base::thread_pool_t& p) : listener(p), client(p), server(p) {}
        name_scope_t scope;
        channel_t listener;
        channel_t client;
        channel_t server;
        collector_t got;
        ipc_mailbox_t box;
    };
    // Connects h, runs `before_start` and starts h.server.
    ::testing::AssertionResult open_by_hand(by_hand_t& h,
                                            const std::function<void()>& before_start = {}) {
        h.listener.set_request_handler([] {});
        if (!h.listener.listen(h.scope.prefix(), self_handle(1)))
            return ::testing::AssertionFailure() << "listen";
        if (!h.client.connect(h.scope.prefix(), self_handle(2), self_handle(1)))
            return ::testing::AssertionFailure() << "connect";
        if (!h.server.accept(h.listener))
            return ::testing::AssertionFailure() << "accept";
        h.server.subscribe(base::prot::make_packet_handler(&h.got, &collector_t::on_blob));
        if (before_start)
            before_start();
        start(h.server);
        if (!h.box.open(h.scope.prefix(), self_handle(2), h.client.outgoing_id()))
            return ::testing::AssertionFailure() << "mailbox open";
        return ::testing::AssertionSuccess();
    }

    name_scope_t names;
    base::thread_pool_t pool{2};
    collector_t server_packets;
    event_count_t server_disconnects;
    event_count_t accepts;
    std::mutex accepted_mutex;
    std::vector<std::unique_ptr<channel_t>> accepted;
};

TEST_F(ipc_channel_test, packets_of_any_size_arrive_whole_and_in_order_both_ways) {
    channel_t listener(pool);
    serve(listener);
    channel_t client(pool);
    collector_t client_packets;
    client.subscribe(base::prot::make_packet_handler(&client_packets, &collector_t::on_blob));
    ASSERT_TRUE(client.connect(names.prefix(), self_handle(2), self_handle(1)));
    start(client);
    ASSERT_TRUE(accepts.wait_at_least(1, 5000));
    const uint32_t count = 20;
    for (uint32_t i = 0; i < count; ++i) {
        client.send(blob_packet_t(i, test::mixed_body(i)));
        server(0).send(blob_packet_t(1000 + i, test::mixed_body(i + 3)));
    }
    ASSERT_TRUE(server_packets.wait_count(count, 20000));
    ASSERT_TRUE(client_packets.wait_count(count, 20000));
    std::vector<uint32_t> seqs = server_packets.seqs();
    std::vector<std::string> bodies = server_packets.bodies();
    std::vector<std::string> back = client_packets.bodies();
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(seqs[i], i);
        EXPECT_TRUE(bodies[i] == test::mixed_body(i)) << i;
        EXPECT_TRUE(back[i] == test::mixed_body(i + 3)) << i;
    }
    EXPECT_EQ(client.buffered(), 0u);
    stop(client);
    stop(listener);
}

// Packets around and beyond a mailbox's size, sent both ways at once: the
// writer appends long runs in pieces while the reader follows it unlocked,
// frames that fit stay whole, the others complete in the reader's buffer.
TEST_F(ipc_channel_test, packets_around_and_beyond_the_mailbox_size_arrive_whole_both_ways) {
    channel_t listener(pool);
    serve(listener);
    channel_t client(pool);
    collector_t client_packets;
    client.subscribe(base::prot::make_packet_handler(&client_packets, &collector_t::on_blob));
    ASSERT_TRUE(client.connect(names.prefix(), self_handle(2), self_handle(1)));
    start(client);
    ASSERT_TRUE(accepts.wait_at_least(1, 5000));
    uint32_t capacity = 0;
    {
        ipc_mailbox_t box;
        ASSERT_TRUE(box.open(names.prefix(), self_handle(2), client.outgoing_id()));
        mailbox_access_t a(box);
        ASSERT_TRUE(a.ok());
        capacity = a.capacity();
    }
    // Each packet adds a few bytes of framing and fields to its body.
    const uint32_t sizes[] = {
        capacity - 20,    5,     capacity - 9,     capacity, 300, capacity + 1,
        2 * capacity + 7, 65536, capacity / 2 + 3, 1};
    auto body = [](uint32_t seq, uint32_t size) {
        std::string b(size, '\0');
        for (uint32_t i = 0; i < size; ++i)
            b[i] = char((i * 131 + seq * 17 + (i >> 12)) & 0xff);
        return b;
    };
    const uint32_t count = uint32_t(std::size(sizes));
    std::thread back([&] {
        for (uint32_t i = 0; i < count; ++i)
            server(0).send(blob_packet_t(100 + i, body(100 + i, sizes[count - 1 - i])));
    });
    for (uint32_t i = 0; i < count; ++i)
        client.send(blob_packet_t(i, body(i, sizes[i])));
    back.join();
    ASSERT_TRUE(server_packets.wait_count(count, 30000));
    ASSERT_TRUE(client_packets.wait_count(count, 30000));
    const std::vector<std::string> there = server_packets.bodies();
    const std::vector<std::string> here = client_packets.bodies();
    ASSERT_EQ(there.size(), count);
    ASSERT_EQ(here.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(there[i] == body(i, sizes[i]));
        EXPECT_TRUE(here[i] == body(100 + i, sizes[count - 1 - i]));
    }
    EXPECT_EQ(server_packets.seqs()[count - 1], count - 1);
    EXPECT_EQ(client.buffered(), 0u);
    EXPECT_EQ(server(0).buffered(), 0u);
    stop(client);
    stop(listener);
}

// A writer rings only when the reader had emptied the mailbox, so a lost
// ring would leave bytes unread: strict ping-pong (every send finds the
// mailbox empty) and several threads sending at once (sends into a mailbox
// the reader is reading, prefixes split at its end, a full mailbox) must
// each deliver everything, in order per sender.
TEST_F(ipc_channel_test, no_packet_waits_for_a_ring_that_never_comes) {
    channel_t listener(pool);
    serve(listener);
    channel_t client(pool);
    collector_t echoes;
    client.subscribe(base::prot::make_packet_handler(&echoes, &collector_t::on_blob));
    ASSERT_TRUE(client.connect(names.prefix(), self_handle(2), self_handle(1)));
    start(client);
    ASSERT_TRUE(accepts.wait_at_least(1, 5000));
    for (uint32_t i = 0; i < 200; ++i) {
        server(0).send(blob_packet_t(i, std::string(1 + i % 5, 'p')));
        ASSERT_TRUE(echoes.wait_count(i + 1, 5000)) << "ping " << i;
    }
    const uint32_t senders = 3;
    const uint32_t per_sender = 120;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < senders; ++t) {
        threads.emplace_back([&client, t] {
            for (uint32_t i = 0; i < per_sender; ++i) {
                uint32_t seq = t * 1000 + i;
                client.send(blob_packet_t(
                    seq, std::string(i % 4 == 3 ? 200001 : 1 + (i * 37) % 5000, char('a' + t))));
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    ASSERT_TRUE(server_packets.wait_count(senders * per_sender, 30000))
        << server_packets.seqs().size();
    std::vector<uint32_t> next(senders, 0);
    for (uint32_t seq : server_packets.seqs()) {
        uint32_t t = seq / 1000;
        ASSERT_LT(t, senders);
        EXPECT_EQ(seq % 1000, next[t]) << "sender " << t;
        next[t] = seq % 1000 + 1;
    }
    stop(client);
    stop(listener);
}

// The packets read before the peer's close reach their handlers before the
// disconnect handler runs.
TEST_F(ipc_channel_test, packets_before_the_close_are_handled_before_the_disconnect) {
    channel_t listener(pool);
    std::mutex m;
    size_t handled_at_disconnect = 0;
    serve(listener, [&] {
        std::lock_guard<std::mutex> lock(m);
        handled_at_disconnect = server_packets.seqs().size();
    });
    channel_t client(pool);
    ASSERT_TRUE(client.connect(names.prefix(), self_handle(2), self_handle(1)));
    start(client);
    const uint32_t count = 60;
    for (uint32_t i = 0; i < count; ++i)
        client.send(blob_packet_t(i, std::string(1 + i * 997 % 30000, 'c')));
    stop(client);
    ASSERT_TRUE(server_disconnects.wait_at_least(1, 10000));
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(handled_at_disconnect, count);
    }
    stop(listener);
}

TEST_F(ipc_channel_test, connect_before_listen_waits_and_keeps_the_bytes_sent) {
    channel_t client(pool);
    ASSERT_TRUE(client.connect(names.prefix(), self_handle(2), self_handle(1)));
    EXPECT_EQ(client.channel_state(), channel_t::channel_connected);
    start(client);
    client.send(blob_packet_t(1, "early"));
    client.send(blob_packet_t(2, std::string(3u << 20, 'L')));
    channel_t listener(pool);
    serve(listener);
    ASSERT_TRUE(accepts.wait_at_least(1, 5000));
    ASSERT_TRUE(server_packets.wait_count(2, 10000));
    EXPECT_EQ(server_packets.seqs(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(server_packets.bodies()[0], "early");
    EXPECT_EQ(server(0).peer().tag, 2u);
    stop(client);
    stop(listener);
}

// Two requests arriving as a listener comes up, as two sessions reach a
// backend that is starting: one posted before the listener exists (its
// credential comes from the retries), one right after it listens. The
// request handler defers each accept to the control thread, as the
// backend does, so a credential may be read by an accept rather than by
// the handler's own look. Each must be accepted.
TEST(ipc_channel_arrivals, requests_around_the_listen_are_all_accepted) {
    base::thread_pool_t pool{1};
    pool.start();
    constexpr int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        name_scope_t scope;
        std::mutex servers_mutex;
        std::vector<std::unique_ptr<channel_t>> servers;
        event_count_t accepts;
        channel_t listener(pool);
        listener.set_request_handler([&] {
            pool.run_on_ctrl([&] {
                auto c = std::make_unique<channel_t>(pool);
                if (!c->accept(listener))
                    return;
                c->start_async();
                std::lock_guard<std::mutex> lock(servers_mutex);
                servers.push_back(std::move(c));
                accepts.bump();
            });
        });
        channel_t early(pool);
        ASSERT_TRUE(early.connect(scope.prefix(), self_handle(2), self_handle(1)));
        bool listening = false;
        pool.run_on_ctrl([&] {
            listening = listener.listen(scope.prefix(), self_handle(1));
            if (listening)
                listener.start();
        });
        pool.sync();
        ASSERT_TRUE(listening);
        channel_t late(pool);
        EXPECT_TRUE(late.connect(scope.prefix(), self_handle(3), self_handle(1)));
        const bool both = accepts.wait_at_least(2, ::test::wait_ceiling_ms);
        pool.run_on_ctrl([&] {
            listener.stop();
            std::lock_guard<std::mutex> lock(servers_mutex);
            for (auto& c : servers)
                c->stop();
            early.stop();
            late.stop();
        });
        pool.sync();
        ASSERT_TRUE(both) << accepts.count() << " of 2 accepted";
    }
    pool.stop();
}

// The same arrival in a fixed order. Both requests wait in the queue and
// their doorbells were taken by the listener's earlier looks; the second
// one's credential comes first and is announced; the first one's is read
// by the accept of the second, while the handler still runs. Nothing
// else rings for it any more: the listener itself must call the handler.
TEST(ipc_channel_arrivals, a_credential_read_by_an_accept_still_brings_a_handler_call) {
    base::thread_pool_t pool{1};
    pool.start();
    name_scope_t scope;
    channel_t listener(pool);
    event_count_t calls;
    // The first call holds the only worker until the accept is done; a
    // failed assertion lets it go too.
    struct latch_t {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        void release() {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
            changed.notify_all();
        }
        ~latch_t() { release(); }
    } latch;
    listener.set_request_handler([&] {
        calls.bump();
        std::unique_lock<std::mutex> lock(latch.mutex);
        latch.changed.wait(lock, [&] { return latch.open; });
    });
    ASSERT_TRUE(listener.listen(scope.prefix(), self_handle(1)));
    struct request_t {
        ipc_mailbox_t in;
        ipc_mailbox_t out;
        connect_request_t r;
    };
    request_t first;
    request_t second;
    ipc_connect_queue_t queue;
    ASSERT_TRUE(queue.open(scope.prefix(), self_handle(1)));
    uint64_t tag = 5;
    for (request_t* q : {&first, &second}) {
        ASSERT_TRUE(q->in.create(scope.prefix(), self_handle(tag), 4096));
        ASSERT_TRUE(q->out.create(scope.prefix(), self_handle(tag), 4096));
        q->r.handle = self_handle(tag++);
        q->r.incoming_id = q->in.id();
        q->r.outgoing_id = q->out.id();
        ASSERT_TRUE(queue.post(q->r));
        queue.event().reset(0);
    }
    const base::string_t socket = credential_socket_path(queue.name(), geteuid());
    pool.run_on_ctrl([&] { listener.start(); });
    pool.sync();
    // From here on the listener runs: expectations only, so that it is
    // always stopped.
    send_credential(socket, second.r);
    EXPECT_TRUE(calls.wait_at_least(1, ::test::wait_ceiling_ms));
    send_credential(socket, first.r);
    channel_t server_second(pool);
    EXPECT_TRUE(server_second.accept(listener));
    EXPECT_EQ(server_second.peer().tag, 6u);
    latch.release();
    EXPECT_TRUE(calls.wait_at_least(2, ::test::wait_ceiling_ms));
    channel_t server_first(pool);
    EXPECT_TRUE(server_first.accept(listener));
    EXPECT_EQ(server_first.peer().tag, 5u);
    EXPECT_EQ(calls.count(), 2);
    pool.run_on_ctrl([&] { listener.stop(); });
    pool.sync();
    pool.stop();
}

TEST_F(ipc_channel_test, the_33rd_pending_request_makes_connect_fail) {
    test::trace_capture_t trace;
    std::vector<std::unique_ptr<channel_t>> clients;
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<channel_t>(pool));
        ASSERT_TRUE(clients.back()->connect(names.prefix(), self_handle(100 + i), self_handle(1)))
            << i;
    }
    channel_t last(pool);
    EXPECT_FALSE(last.connect(names.prefix(), self_handle(200), self_handle(1)));
    EXPECT_EQ(last.channel_state(), channel_t::channel_closed);
    EXPECT_FALSE(base::process_handle_valid(last.peer()));
    EXPECT_TRUE(trace.contains("connect queue is full")) << trace.contents();
    // The failed channel can try again once the queue has room.
    ipc_connect_queue_t listener_queue;
    ASSERT_TRUE(listener_queue.open(names.prefix(), self_handle(1)));
    connect_request_t r;
    ASSERT_TRUE(listener_queue.take(r));
    EXPECT_TRUE(last.connect(names.prefix(), self_handle(200), self_handle(1)));
}

TEST_F(ipc_channel_test, stopping_one_side_reports_the_disconnect_once) {
    channel_t listener(pool);
    serve(listener);
    channel_t client(pool);
    event_count_t client_disconnects;
    client.set_disconnect_handler([&] { client_disconnects.bump(); });
    ASSERT_TRUE(client.connect(names.prefix(), self_handle(2), self_handle(1)));
    start(client);
    ASSERT_TRUE(accepts.wait_at_least(1, 5000));
    client.send(blob_packet_t(7, "before the stop"));
    stop(client);
    ASSERT_TRUE(server_disconnects.wait_at_least(1, 5000));
    EXPECT_EQ(server(0).channel_state(), channel_t::channel_disconnected);
    EXPECT_TRUE(server_packets.wait_count(1, 2000));
    // Further doorbells and sends change nothing.
    server(0).send(blob_packet_t(8, "dropped"));
    server(0).pump();
    EXPECT_FALSE(server_disconnects.wait_at_least(2, 300));
    EXPECT_EQ(client_disconnects.count(), 0);
    stop(listener);
}

// Sends racing a stop of the same channel: the doorbell's descriptors go
// away under the senders, who must neither ring a closed event (which ends
// the process) nor see anything but a dropped packet.
TEST_F(ipc_channel_test, sends_racing_a_stop_of_the_channel_are_dropped_cleanly) {
    channel_t listener(pool);
    serve(listener);
    for (int round = 0; round < 20; ++round) {
        channel_t client(pool);
        ASSERT_TRUE(client.connect(names.prefix(), self_handle(2), self_handle(1)));
        start(client);
        ASSERT_TRUE(accepts.wait_at_least(round + 1, 5000));
        std::atomic<bool> go{true};
        std::vector<std::thread> senders;
        for (int s = 0; s < 2; ++s)
            senders.emplace_back([&] {
                while (go.load()) {
                    client.send(blob_packet_t(9, "racing"));
                    std::this_thread::yield();
                }
            });
        // Let the server drain a few times, so that sends ring.
        ASSERT_TRUE(server_packets.wait_count(size_t(round + 1) * 3, 5000));
        stop(client);
        go = false;
        for (auto& t : senders)
            t.join();
        EXPECT_EQ(client.channel_state(), channel_t::channel_closed);
        client.send(blob_packet_t(9, "after the stop"));
    }
    stop(listener);
}

TEST_F(ipc_channel_test, length_prefix_split_at_the_mailbox_end_is_kept_for_the_next_read) {
    channel_t listener(pool);
    serve(listener);
    channel_t client(pool);
    ASSERT_TRUE(client.connect(names.prefix(), self_handle(2), self_handle(1)));
    ASSERT_TRUE(accepts.wait_at_least(1, 5000));
    // The client is not started: this test writes its outgoing mailbox.
    ipc_mailbox_t box;
    ASSERT_TRUE(box.open(names.prefix(), self_handle(2), client.outgoing_id()));
    const uint8_t frame[] = {0, 0, 0, 10, blob_packet_t::type_code, 0, 0, 0, 9, 0, 0, 0, 1, 'z'};
    {
        mailbox_access_t a(box);
        ASSERT_TRUE(a.ok());
        a.append(frame, sizeof frame);
        a.append(frame, 2);  // two bytes of the next prefix
    }
    server(0).pump();
    ASSERT_TRUE(server_packets.wait_count(1, 2000));
    {
        mailbox_access_t a(box);
        EXPECT_EQ(a.used(), 2u);
        EXPECT_EQ(a.data()[0], 0);
        EXPECT_EQ(a.data()[1], 0);
        a.append(frame + 2, sizeof frame - 2);
    }
    server(0).pump();
    ASSERT_TRUE(server_packets.wait_count(2, 2000));
    EXPECT_EQ(server_packets.bodies(), (std::vector<std::string>{"z", "z"}));
    EXPECT_EQ(server_packets.seqs(), (std::vector<uint32_t>{9, 9}));
    stop(listener);
}

// Another writer's pieces may end anywhere in a frame: the reader keeps a
// partial length prefix at the start of the mailbox and carries a partial
// body in its own buffer, and the frame after it arrives whole.
TEST_F(ipc_channel_test, a_frame_split_anywhere_by_the_writer_arrives_whole) {
    const std::vector<uint8_t> first = frame_of(blob_packet_t(1, "first"));
    const std::vector<uint8_t> split = frame_of(blob_packet_t(2, std::string(5000, 's')));
    const std::vector<uint8_t> last = frame_of(blob_packet_t(3, "last"));
    // Bytes of the split frame in the first filling.
    const uint32_t cuts[] = {1, 2, 3, 4, 5, 9, uint32_t(split.size()) - 1};
    for (uint32_t cut : cuts) {
        SCOPED_TRACE(cut);
        by_hand_t h(pool);
        ASSERT_TRUE(open_by_hand(h));
        ipc_mailbox_t& box = h.box;
        collector_t& got = h.got;
        {
            mailbox_access_t a(box);
            ASSERT_TRUE(a.ok());
            a.append(first.data(), uint32_t(first.size()));
            a.append(split.data(), cut);
        }
        box.signal();
        // Handlers run after the read: by then the reader has taken all but
        // a partial length prefix, so the next bytes ring.
        ASSERT_TRUE(got.wait_count(1, 5000));
        {
            mailbox_access_t a(box);
            ASSERT_TRUE(a.ok());
            EXPECT_EQ(a.used(), cut < 4 ? cut : 0u);
            a.append(split.data() + cut, uint32_t(split.size()) - cut);
            a.append(last.data(), uint32_t(last.size()));
        }
        box.signal();
        ASSERT_TRUE(got.wait_count(3, 5000));
        EXPECT_EQ(got.seqs(), (std::vector<uint32_t>{1, 2, 3}));
        EXPECT_EQ(got.bodies(),
                  (std::vector<std::string>{"first", std::string(5000, 's'), "last"}));
        stop(h.server);
    }
}

// A blob that records, for each serialisation, whether it went into
// borrowed memory (the mailbox's room) or the channel's own buffer.
class traced_blob_t : public blob_packet_t {
public:
    traced_blob_t(uint32_t s, std::string b) : blob_packet_t(s, std::move(b)) {}
    void serialise(base::prot::data_writer_t& writer) const override {
        into_mailbox.push_back(writer.target().is_borrowed());
        blob_packet_t::serialise(writer);
    }
    mutable std::vector<bool> into_mailbox;
};

// A packet is serialised straight into the outgoing mailbox when its frame
// fits the room after the bytes already there, and counted only once
// whole; otherwise it goes the buffered road, behind which every later
// packet waits. Either way the reader gets the same bytes in order.
TEST_F(ipc_channel_test, a_frame_goes_into_the_mailbox_room_when_it_fits_else_waits_in_order) {
    constexpr uint32_t frame_extra = 13;  // prefix, type, seq, body length
    struct case_t {
        const char* name;
        // Filler in the mailbox before the send: `amount` bytes, or with
        // `room_left` as many as leave `amount` bytes of room.
        bool room_left;
        uint32_t amount;
        uint32_t body;  // 0: the capacity's worth
        std::vector<bool> into_mailbox;
    };
    const case_t cases[] = {
        {"fits an empty mailbox", false, 0, 1000, {true}},
        {"exactly fills the room", true, 1000 + frame_extra, 1000, {true}},
        {"one byte more than the room", true, 1000 + frame_extra - 1, 1000, {true, false}},
        {"room only once the reader takes the filler", false, 1u << 21, 1u << 21, {true, false}},
        {"larger than the whole mailbox", false, 0, 0, {true, false}},
        {"room below a prefix and type byte", true, 4, 1000, {false}},
        {"no room at all", true, 0, 1000, {false}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        name_scope_t scope;
        channel_t l(pool);
        channel_t client(pool);
        channel_t server(pool);
        collector_t got;
        l.set_request_handler([] {});
        ASSERT_TRUE(l.listen(scope.prefix(), self_handle(1)));
        ASSERT_TRUE(client.connect(scope.prefix(), self_handle(2), self_handle(1)));
        ASSERT_TRUE(server.accept(l));
        server.subscribe(base::prot::make_packet_handler(&got, &collector_t::on_blob));
        // Neither side is started: nothing reads the mailbox but this test.
        ipc_mailbox_t box;
        ASSERT_TRUE(box.open(scope.prefix(), self_handle(2), client.outgoing_id()));
        uint32_t capacity = 0;
        {
            mailbox_access_t a(box);
            ASSERT_TRUE(a.ok());
            capacity = a.capacity();
        }
        const uint32_t filler = c.room_left ? capacity - c.amount : c.amount;
        const uint32_t body = c.body ? c.body : capacity;
        const uint32_t frame = body + frame_extra;
        {
            mailbox_access_t a(box);
            const std::vector<uint8_t> bytes(filler, 0xf1);
            ASSERT_EQ(a.append(bytes.data(), filler), filler);
        }
        traced_blob_t first(1, std::string(body, 'a'));
        client.send(first);
        EXPECT_EQ(first.into_mailbox, c.into_mailbox);
        const bool direct = first.into_mailbox.back();
        const std::vector<uint8_t> wire = frame_of(first);
        {
            mailbox_access_t a(box);
            ASSERT_TRUE(a.ok());
            // Whole or as much as fits: never a frame counted before it is
            // written.
            const uint32_t in_box = std::min(frame, capacity - filler);
            EXPECT_EQ(a.used(), filler + in_box);
            EXPECT_EQ(client.buffered(), frame - in_box);
            EXPECT_EQ(std::memcmp(a.data() + filler, wire.data(), in_box), 0);
            // The reader takes the filler: room opens at the start only.
            std::vector<uint8_t> taken(filler);
            EXPECT_EQ(a.take(taken.data(), filler), filler);
        }
        // Behind waiting bytes a packet waits too, even with room for it.
        traced_blob_t second(2, "b");
        client.send(second);
        EXPECT_EQ(second.into_mailbox, std::vector<bool>{direct});
        EXPECT_EQ(client.buffered(), direct ? 0u : frame - std::min(frame, capacity - filler) + 14);
        start(client);
        start(server);
        ASSERT_TRUE(got.wait_count(2, 10000));
        EXPECT_EQ(got.seqs(), (std::vector<uint32_t>{1, 2}));
        EXPECT_TRUE(got.bodies()[0] == first.body);
        EXPECT_EQ(got.bodies()[1], "b");
        EXPECT_EQ(client.buffered(), 0u);
        stop(server);
        stop(client);
    }
}

TEST_F(ipc_channel_test, hostile_frame_length_or_header_breaks_the_channel_with_a_log_line) {
    struct case_t {
        const char* name;
        std::vector<uint8_t> bytes;    // appended to the mailbox
        uint32_t used_above_capacity;  // 0: keep; else used = capacity + this
        const char* log;
    };
    const case_t cases[] = {
        {"length wraps the block size", {0xff, 0xff, 0xff, 0xf8, 1, 2}, 0, "exceeds 67108864"},
        {"length just above the cap", {0x04, 0, 0, 1, 1}, 0, "frame length 67108865"},
        {"used above capacity", {}, 1, "header is out of bounds"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::trace_capture_t trace;
        by_hand_t h(pool);
        event_count_t disconnects;
        ASSERT_TRUE(
            open_by_hand(h, [&] { h.server.set_disconnect_handler([&] { disconnects.bump(); }); }));
        ipc_mailbox_t& box = h.box;
        channel_t& server = h.server;
        uint32_t used_override = 0;
        {
            mailbox_access_t a(box);
            ASSERT_TRUE(a.ok());
            if (!c.bytes.empty())
                a.append(c.bytes.data(), uint32_t(c.bytes.size()));
            if (c.used_above_capacity)
                used_override = a.capacity() + c.used_above_capacity;
        }
        if (used_override) {
            base::shared_memory_t raw;
            ASSERT_TRUE(raw.open_existing(ipc_mailbox_t::make_name(h.scope.prefix(), self_handle(2),
                                                                   h.client.outgoing_id(),
                                                                   base::object_kind_t::local, 0)
                                              .with_suffix("shm")));
            std::memcpy(static_cast<uint8_t*>(raw.address()) + 8, &used_override, 4);
        }
        box.signal();
        EXPECT_TRUE(disconnects.wait_at_least(1, 3000));
        EXPECT_EQ(server.channel_state(), channel_t::channel_disconnected);
        server.pump();
        EXPECT_FALSE(disconnects.wait_at_least(2, 200));
        EXPECT_TRUE(trace.contains(c.log)) << trace.contents();
        stop(server);
    }
}

TEST_F(ipc_channel_test, reports_a_killed_fiber_peer_process_once) {
    channel_t listener(pool);
    serve(listener);
    {
        test::helper_t helper("stream-hold", names, 2, 1);
        ASSERT_GT(helper.pid(), 0);
        ASSERT_TRUE(accepts.wait_at_least(1, 10000));
        ASSERT_TRUE(server_packets.wait_count(1, 10000));
        EXPECT_EQ(server_packets.bodies(), std::vector<std::string>{"hello"});
        EXPECT_EQ(server(0).peer().pid, helper.pid());
        helper.kill_now();
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(server_disconnects.wait_at_least(1, 8000));
        // The process watch polls every 2 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6000));
        EXPECT_FALSE(server_disconnects.wait_at_least(2, 500));
    }
    stop(listener);
}

TEST_F(ipc_channel_test, mailbox_mutex_left_by_a_dead_holder_breaks_the_channel_with_a_log_line) {
    test::trace_capture_t trace;
    channel_t listener(pool);
    serve(listener);
    channel_t client(pool);
    event_count_t client_disconnects;
    client.set_disconnect_handler([&] { client_disconnects.bump(); });
    ASSERT_TRUE(client.connect(names.prefix(), self_handle(2), self_handle(1)));
    start(client);
    ASSERT_TRUE(accepts.wait_at_least(1, 5000));
    client.send(blob_packet_t(1, "before"));
    ASSERT_TRUE(server_packets.wait_count(1, 5000));
    // Another process takes the mutex of the client's incoming mailbox and
    // dies holding it: what it guarded is suspect.
    {
        test::helper_t holder("mailbox-die", names, 9, 2, client.incoming_id());
        ASSERT_GT(holder.pid(), 0);
        std::string marker = "/tmp/" + names.text() + "_locked";
        (void)::test::wait_until([&] { return access(marker.c_str(), F_OK) == 0; });
        ASSERT_EQ(access(marker.c_str(), F_OK), 0);
        holder.kill_now();
    }
    // The writer is the first to lock: it gives up and marks the mailbox
    // closed, so the reader gives up too.
    server(0).send(blob_packet_t(2, "suspect"));
    EXPECT_TRUE(server_disconnects.wait_at_least(1, 5000));
    EXPECT_TRUE(client_disconnects.wait_at_least(1, 5000));
    EXPECT_EQ(client.channel_state(), channel_t::channel_disconnected);
    EXPECT_EQ(server_packets.seqs(), std::vector<uint32_t>{1});
    EXPECT_TRUE(trace.contains("previous holder died")) << trace.contents();
    stop(client);
    stop(listener);
}

TEST_F(ipc_channel_test, set_up_calls_on_a_channel_that_is_not_closed_end_the_process) {
    struct case_t {
        const char* name;
        std::function<void(channel_t&, channel_t&)> misuse;
        const char* line;
    };
    const case_t cases[] = {
        {"listen twice",
         [&](channel_t& c, channel_t&) {
             (void)c.listen(names.prefix(), self_handle(5));
             (void)c.listen(names.prefix(), self_handle(5));
         },
         "listen on a channel in state 1"},
        {"connect when connected",
         [&](channel_t& c, channel_t&) {
             (void)c.connect(names.prefix(), self_handle(6), self_handle(5));
             (void)c.connect(names.prefix(), self_handle(6), self_handle(5));
         },
         "connect on a channel in state 2"},
        {"accept when listening",
         [&](channel_t& c, channel_t& other) {
             (void)other.listen(names.prefix(), self_handle(5));
             (void)c.listen(names.prefix(), self_handle(7));
             (void)c.accept(other);
         },
         "accept on a channel in state 1"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                channel_t a(pool);
                channel_t b(pool);
                c.misuse(a, b);
            },
            testing::KilledBySignal(SIGABRT), c.line);
    }
}

}  // namespace
}  // namespace ipc
