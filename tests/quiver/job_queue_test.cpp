#include "quiver/job_queue.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quiver/except.h"
#include "tests/quiver/quiver_fixture.h"

namespace quiver {
namespace {

class job_queue_test_t : public testing::Test {
protected:
    void SetUp() override {
        reactor = iface_ptr_t<reactor_t>(new reactor_t());
        queue = iface_ptr_t<job_queue_t>(
            new job_queue_t(new_factory_registry(), iface_ptr_t<i_executor_t>(reactor.peek())));
    }
    void TearDown() override {
        queue->detach(iface_ptr_t<i_executor_t>(reactor.peek()));
        queue.clear();
        reactor->close();
    }
    iface_ptr_t<reactor_t> reactor;
    iface_ptr_t<job_queue_t> queue;
};

TEST_F(job_queue_test_t, runs_one_job_per_wake_up_in_posting_order) {
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i)
        queue->post([&ran, i] { ran.push_back(i); });
    for (int pass = 1; pass <= 3; ++pass) {
        EXPECT_EQ(reactor->run_once(1000), uint32_t(run_dispatched));
        EXPECT_EQ(ran.size(), size_t(pass)) << "one job per pass";
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(reactor->run_once(5), uint32_t(run_timed_out)) << "nothing left to wake it";
}

TEST_F(job_queue_test_t, posts_from_threads_and_from_jobs_all_run_on_the_owner) {
    std::vector<uint32_t> threads;
    const uint32_t owner = current_rpc_address().thread_id;
    std::thread([&] {
        EXPECT_FALSE(queue->is_own_thread());
        queue->post([&] {
            threads.push_back(current_rpc_address().thread_id);
            // Posted while a job runs: the event is set when this one ends.
            queue->post([&] { threads.push_back(current_rpc_address().thread_id); });
            EXPECT_EQ(queue->count(), 1u);
        });
    }).join();
    EXPECT_TRUE(queue->is_own_thread());
    reactor->run_once(1000);
    EXPECT_EQ(reactor->wake_event().pending(), 0);
    reactor->run_once(1000);
    EXPECT_EQ(threads, (std::vector<uint32_t>{owner, owner}));
}

TEST_F(job_queue_test_t, a_throwing_job_does_not_stall_the_queue) {
    int ran = 0;
    queue->post([] { throw except_t(e_fail); });
    queue->post([&ran] { ++ran; });
    EXPECT_THROW(reactor->run_once(1000), except_t);
    EXPECT_EQ(reactor->run_once(1000), uint32_t(run_dispatched));
    EXPECT_EQ(ran, 1);
}

TEST(job_queue_t, refuses_to_be_made_without_a_registry) {
    try {
        job_queue_t queue({}, {});
        ADD_FAILURE() << "made";
    } catch (const except_t& e) {
        EXPECT_EQ(e.code(), e_invalidarg);
    }
}

}  // namespace
}  // namespace quiver
