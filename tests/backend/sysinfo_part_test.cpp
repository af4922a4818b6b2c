#include "backend/sysinfo_part.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "backend/backend_session.h"
#include "prot/controller_packets.h"
#include "prot/option_packets.h"
#include "service/admission/permission_names.h"
#include "tests/backend/options_fixture.h"
#include "tests/backend/session_fixture.h"
#include "tests/support/wait.h"

namespace session {
namespace {

// A gathering the test holds until it lets it go.
struct held_gathering_t {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::atomic<int> runs{0};
    void run() {
        ++runs;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return released; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

TEST(sysinfo_part_t, a_burst_during_a_run_is_answered_by_that_run) {
    held_gathering_t gathering;
    sysinfo_part_t part(1, [&] { gathering.run(); });
    part.request();
    ASSERT_TRUE(::test::wait_until([&] { return gathering.runs == 1; }));
    for (int i = 0; i < 5; ++i)
        part.request();
    EXPECT_TRUE(part.running());
    gathering.release();
    ASSERT_TRUE(::test::wait_until([&] { return !part.running(); }));
    EXPECT_EQ(gathering.runs, 1);
    // The next request after the run starts a new one.
    part.request();
    ASSERT_TRUE(::test::wait_until([&] { return gathering.runs == 2 && !part.running(); }));
}

TEST(sysinfo_part_t, stop_lets_the_run_finish_and_nothing_runs_after_it) {
    held_gathering_t gathering;
    sysinfo_part_t part(1, [&] { gathering.run(); });
    part.request();
    ASSERT_TRUE(::test::wait_until([&] { return gathering.runs == 1; }));
    gathering.release();
    part.stop();
    EXPECT_FALSE(part.running());
    part.request();
    EXPECT_FALSE(part.running()) << "the stopped thread takes no run";
    EXPECT_EQ(gathering.runs, 1);
}

// On a running session over the fixture's service.
using test::described_t;
using test::options_test;

TEST_F(options_test, system_information_is_gathered_once_for_a_burst) {
    auto t = running();
    t->app.hold_sysinfo(true);
    for (int i = 0; i < 100; ++i)
        t->svc.send_to_session(prot::sess_option_pkt_t(15, 0));
    EXPECT_EQ(reply_to(*t, 20, 0), "3f 20 0 0 0");
    t->app.hold_sysinfo(false);
    ASSERT_GE(t->svc.wait_for("1e "), 0);
    EXPECT_EQ(reply_to(*t, 20, 0), "3f 20 0 0 0");
    EXPECT_EQ(t->svc.count("1e 0 qxb host"), 1u);
    EXPECT_EQ(t->svc.count("1e "), 1u);
    // Without the permission the viewer still hears, marked by status 2.
    t->session->set_permission(service::perm_sysinfo, false);
    const size_t from = t->svc.events().size();
    t->svc.send_to_session(prot::sess_option_pkt_t(15, 0));
    EXPECT_GE(t->svc.wait_for("1e 2 ", from), 0);
}

}  // namespace
}  // namespace session
