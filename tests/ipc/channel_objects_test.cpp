// The shared-memory objects and event FIFOs of a channel's two mailboxes
// go when the channel is over (both ends stopped, or one stopped and the
// other dead), whichever end goes last and whichever side (pool channel,
// fiber stream) created them: a long-running process that opens and ends
// many channels keeps none of them.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/folders.h"
#include "base/threads/thread_pool.h"
#include "ipc/channel.h"
#include "ipc/ipc_stream.h"
#include "tests/ipc/ipc_fixture.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/ipc/test_packets.h"
#include "tests/support/wait.h"

namespace ipc {
namespace {

using channel_t = ipc_channel_t;
using test::blob_packet_t;
using test::event_count_t;
using test::name_scope_t;
using test::self_handle;

// A listening pool channel (tag 1) that accepts every request into a new
// channel and counts their disconnects.
class objects_test : public ::testing::Test {
protected:
    objects_test() : listener(pool) {
        pool.start();
        listener.set_request_handler([this] {
            auto c = std::make_unique<channel_t>(pool);
            c->set_disconnect_handler([this] { disconnects.bump(); });
            if (!c->accept(listener))
                return;
            c->start_async();
            std::lock_guard<std::mutex> lock(mutex);
            accepted.push_back(std::move(c));
            accepts.bump();
        });
        EXPECT_TRUE(listener.listen(names.prefix(), self_handle(1)));
        run_on_ctrl([this] { listener.start(); });
    }
    ~objects_test() override {
        run_on_ctrl([this] {
            for (auto& c : accepted)
                c->stop();
            listener.stop();
        });
        pool.stop();
    }

    void run_on_ctrl(const std::function<void()>& job) {
        pool.run_on_ctrl(job);
        pool.sync();
    }
    channel_t& server(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return *accepted.at(i);
    }
    // Mailbox objects of this test's names: segments and mutexes in
    // /dev/shm, event FIFOs in the temporary folder.
    int mailbox_objects() const {
        const std::string stem = names.text() + "_mailbox_";
        return test::count_prefixed("/dev/shm", stem) +
               test::count_prefixed(base::temp_folder().c_str(), stem);
    }

    name_scope_t names;
    base::thread_pool_t pool{2};
    channel_t listener;
    std::mutex mutex;
    std::vector<std::unique_ptr<channel_t>> accepted;
    event_count_t accepts;
    event_count_t disconnects;
};

TEST_F(objects_test, pool_channels_leave_no_objects_whichever_end_stops_first) {
    constexpr int rounds = 40;
    for (int i = 0; i < rounds; ++i) {
        const bool client_first = i % 2 == 0;
        SCOPED_TRACE(client_first ? "client stops first" : "server stops first");
        channel_t client(pool);
        event_count_t client_disconnects;
        client.set_disconnect_handler([&] { client_disconnects.bump(); });
        ASSERT_TRUE(client.connect(names.prefix(), self_handle(100 + i), self_handle(1)));
        run_on_ctrl([&] { client.start(); });
        ASSERT_TRUE(accepts.wait_at_least(i + 1, ::test::wait_ceiling_ms));
        client.send(blob_packet_t(1, "x"));
        ASSERT_GT(mailbox_objects(), 0) << "the running channel's objects are counted";
        if (client_first) {
            run_on_ctrl([&] { client.stop(); });
            // Only the rounds where the client stops first disconnect a
            // server.
            ASSERT_TRUE(disconnects.wait_at_least(i / 2 + 1, ::test::wait_ceiling_ms));
            run_on_ctrl([&] { server(size_t(i)).stop(); });
        } else {
            run_on_ctrl([&] { server(size_t(i)).stop(); });
            ASSERT_TRUE(client_disconnects.wait_at_least(1, ::test::wait_ceiling_ms));
            run_on_ctrl([&] { client.stop(); });
        }
        EXPECT_EQ(mailbox_objects(), 0) << "after round " << i;
    }
}

// Both ends stopping at the same moment: at least one of them sees the
// other's close and removes the objects.
TEST_F(objects_test, ends_stopping_together_leave_no_objects) {
    constexpr int rounds = 40;
    // The client on a pool of its own: the two stops run on two control
    // threads at once.
    base::thread_pool_t client_pool{1};
    client_pool.start();
    const auto on_client_ctrl = [&](const std::function<void()>& job) {
        client_pool.run_on_ctrl(job);
        client_pool.sync();
    };
    for (int i = 0; i < rounds; ++i) {
        channel_t client(client_pool);
        ASSERT_TRUE(client.connect(names.prefix(), self_handle(100 + i), self_handle(1)));
        on_client_ctrl([&] { client.start(); });
        ASSERT_TRUE(accepts.wait_at_least(i + 1, ::test::wait_ceiling_ms));
        channel_t& other = server(size_t(i));
        std::thread side([&] { run_on_ctrl([&] { other.stop(); }); });
        on_client_ctrl([&] { client.stop(); });
        side.join();
        EXPECT_EQ(mailbox_objects(), 0) << "after round " << i;
    }
    client_pool.stop();
}

// The service's side is a fiber stream that connects to a backend's pool
// channel: the stream's objects go too, whichever end closes first.
TEST_F(objects_test, fiber_streams_leave_no_objects_whichever_end_closes_first) {
    constexpr int rounds = 20;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        for (int i = 0; i < rounds; ++i) {
            const bool stream_first = i % 2 == 0;
            SCOPED_TRACE(stream_first ? "stream closes first" : "channel stops first");
            ipc_stream_ref_t stream(new ipc_stream_t(vexnet::framing_u32));
            stream->connect(names.prefix(), self_handle(300 + i), self_handle(1));
            ASSERT_TRUE(accepts.wait_at_least(i + 1, ::test::wait_ceiling_ms));
            ASSERT_GT(mailbox_objects(), 0);
            if (stream_first) {
                stream->close();
                ASSERT_TRUE(disconnects.wait_at_least(i / 2 + 1, ::test::wait_ceiling_ms));
                run_on_ctrl([&] { server(size_t(i)).stop(); });
            } else {
                run_on_ctrl([&] { server(size_t(i)).stop(); });
                ASSERT_TRUE(test::wait_for_msg<vexnet::close_msg_t>(::test::wait_ceiling_ms));
                stream->close();
            }
            EXPECT_EQ(mailbox_objects(), 0) << "after round " << i;
        }
    });
}

// A peer killed in the middle of its channel never closes: the surviving
// end removes the objects the dead one made when it stops.
TEST_F(objects_test, a_dead_peers_objects_go_when_the_survivor_stops) {
    test::helper_t helper("channel-hold", names, 2, 1);
    ASSERT_GT(helper.pid(), 0);
    ASSERT_TRUE(accepts.wait_at_least(1, ::test::wait_ceiling_ms));
    ASSERT_GT(mailbox_objects(), 0);
    helper.kill_now();
    ASSERT_TRUE(disconnects.wait_at_least(1, ::test::wait_ceiling_ms));
    run_on_ctrl([&] { server(0).stop(); });
    EXPECT_EQ(mailbox_objects(), 0);
}

// A connection that fails after its mailboxes were made (the peer's queue
// is full) takes them back at once.
TEST_F(objects_test, a_failed_connect_leaves_no_objects) {
    std::vector<std::unique_ptr<channel_t>> waiting;
    // Nobody takes requests at tag 9: the 33rd finds the queue full.
    channel_t deaf(pool);
    deaf.set_request_handler([] {});
    ASSERT_TRUE(deaf.listen(names.prefix(), self_handle(9)));
    for (int i = 0; i < 32; ++i) {
        waiting.push_back(std::make_unique<channel_t>(pool));
        ASSERT_TRUE(waiting.back()->connect(names.prefix(), self_handle(500 + i), self_handle(9)));
    }
    const int before = mailbox_objects();
    channel_t last(pool);
    EXPECT_FALSE(last.connect(names.prefix(), self_handle(600), self_handle(9)));
    EXPECT_EQ(mailbox_objects(), before);
    run_on_ctrl([&] {
        for (auto& c : waiting)
            c->stop();
        deaf.stop();
    });
}

// A connector that ends before its request was ever accepted removes the
// mailboxes itself: the listener may never take the request (it refuses
// it, stops, or nobody calls accept), and one that accepts later finds no
// mailbox and fails.
TEST_F(objects_test, a_connector_ending_before_the_accept_leaves_no_objects) {
    channel_t deaf(pool);
    event_count_t requests;
    deaf.set_request_handler([&] { requests.bump(); });
    ASSERT_TRUE(deaf.listen(names.prefix(), self_handle(9)));
    run_on_ctrl([&] { deaf.start(); });
    for (const bool accept_later : {false, true}) {
        SCOPED_TRACE(accept_later ? "accepted after the end" : "never accepted");
        const int seen = requests.count();
        channel_t client(pool);
        ASSERT_TRUE(client.connect(names.prefix(), self_handle(700), self_handle(9)));
        run_on_ctrl([&] { client.start(); });
        client.send(blob_packet_t(1, "x"));
        ASSERT_TRUE(requests.wait_at_least(seen + 1, ::test::wait_ceiling_ms));
        ASSERT_GT(mailbox_objects(), 0);
        run_on_ctrl([&] { client.stop(); });
        EXPECT_EQ(mailbox_objects(), 0);
        if (accept_later) {
            channel_t late(pool);
            EXPECT_FALSE(late.accept(deaf));
            EXPECT_EQ(mailbox_objects(), 0);
        }
    }
    // A fiber stream that closes before the accept does the same.
    test::run_in_fiber([&](fiber::scheduler_t&) {
        const int seen = requests.count();
        ipc_stream_ref_t stream(new ipc_stream_t(vexnet::framing_u32));
        stream->connect(names.prefix(), self_handle(701), self_handle(9));
        ASSERT_TRUE(requests.wait_at_least(seen + 1, ::test::wait_ceiling_ms));
        ASSERT_GT(mailbox_objects(), 0);
        stream->close();
        EXPECT_EQ(mailbox_objects(), 0);
    });
    // Once accepted, the mailboxes are the last end's to remove: the
    // connector that stops first leaves them to the running acceptor.
    channel_t client(pool);
    ASSERT_TRUE(client.connect(names.prefix(), self_handle(702), self_handle(1)));
    run_on_ctrl([&] { client.start(); });
    ASSERT_TRUE(accepts.wait_at_least(1, ::test::wait_ceiling_ms));
    client.send(blob_packet_t(1, "y"));
    run_on_ctrl([&] { client.stop(); });
    ASSERT_TRUE(disconnects.wait_at_least(1, ::test::wait_ceiling_ms));
    EXPECT_GT(mailbox_objects(), 0);
    run_on_ctrl([&] {
        server(0).stop();
        deaf.stop();
    });
    EXPECT_EQ(mailbox_objects(), 0);
}

}  // namespace
}  // namespace ipc
