#include "ipc/backend_started.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/ipc/named_event.h"
#include "tests/support/child_process.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"

namespace ipc {
namespace {

using ipc::backend_started_event_t;
using ipc::backend_started_name;
using ipc::signal_backend_started;

uint64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
}

// The backend's side in another process: its exit code.
int signal_from_child(const ::test::name_scope_t& names, uint32_t uid) {
    ::test::child_process_t child(
        {::test::helper_path("backend_started_signal"), names.text(), std::to_string(uid)});
    return child.wait_exit();
}

bool fifo_exists(const ::test::name_scope_t& names, uint32_t uid) {
    struct stat st;
    return lstat(base::named_event_t::channel_path(backend_started_name(names.prefix(), uid), 0)
                     .c_str(),
                 &st) == 0;
}

// Users that need not exist: the names only carry the number.
constexpr uint32_t user_a = 41001;
constexpr uint32_t user_b = 41002;

TEST(backend_started_event_t, the_backend_of_another_process_ends_the_wait_once) {
    ::test::name_scope_t names{"qxb"};
    backend_started_event_t event;
    ASSERT_TRUE(event.create(names.prefix(), user_a));
    EXPECT_EQ(signal_from_child(names, user_a), 0);
    EXPECT_EQ(event.wait(10000), backend_started_event_t::signalled);
    // One start, one signal.
    const uint64_t start = now_ms();
    EXPECT_EQ(event.wait(150), backend_started_event_t::timed_out);
    EXPECT_GE(now_ms() - start, 150u);
}

TEST(backend_started_event_t, waits_end_only_on_the_users_own_fresh_signal) {
    ::test::name_scope_t names{"qxb"};
    {
        // Another user's backend: nobody waits for its event, and nothing
        // is left in the temporary folder for it.
        backend_started_event_t event;
        ASSERT_TRUE(event.create(names.prefix(), user_a));
        EXPECT_EQ(signal_from_child(names, user_b), 1);
        EXPECT_FALSE(fifo_exists(names, user_b));
        EXPECT_EQ(event.wait(100), backend_started_event_t::timed_out);
    }
    {
        // A signal of an earlier start, kept while another process held
        // the event open, does not count for the new wait.
        base::named_event_t holder;
        ASSERT_TRUE(holder.open(backend_started_name(names.prefix(), user_a)));
        holder.signal();
        backend_started_event_t event;
        ASSERT_TRUE(event.create(names.prefix(), user_a));
        EXPECT_EQ(event.wait(100), backend_started_event_t::timed_out);
    }
    // The waiter removed its objects: a late backend finds no event.
    EXPECT_FALSE(fifo_exists(names, user_a));
    EXPECT_EQ(signal_from_child(names, user_a), 1);
    EXPECT_FALSE(fifo_exists(names, user_a));
}

TEST(backend_started_event_t, wait_without_an_event_fails_at_once) {
    backend_started_event_t event;
    const uint64_t start = now_ms();
    EXPECT_EQ(event.wait(5000), backend_started_event_t::failed);
    EXPECT_LT(now_ms() - start, 2000u);
}

TEST(backend_started_event_t, names_are_per_user_and_machine_wide_for_root) {
    const base::object_name_t user = backend_started_name("qx", 1000);
    EXPECT_EQ(user.kind(), base::object_kind_t::session);
    EXPECT_EQ(user.system_name(), "qx_backend_started_1000");
    EXPECT_NE(backend_started_name("qx", 1001).system_name(), user.system_name());
    const base::object_name_t root = backend_started_name("qx", 0);
    EXPECT_EQ(root.kind(), base::object_kind_t::global);
    EXPECT_EQ(root.system_name(), "qx_backend_started");
}

TEST(backend_started_event_t, root_hands_the_event_to_the_user_alone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ::test::name_scope_t names{"qxb"};
    backend_started_event_t event;
    ASSERT_TRUE(event.create(names.prefix(), user_a));
    struct stat st;
    ASSERT_EQ(
        lstat(base::named_event_t::channel_path(backend_started_name(names.prefix(), user_a), 0)
                  .c_str(),
              &st),
        0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_uid, user_a);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The elevated backend runs as root and trusts its user's objects.
    EXPECT_EQ(signal_from_child(names, user_a), 0);
    EXPECT_EQ(event.wait(10000), backend_started_event_t::signalled);
}

}  // namespace
}  // namespace ipc
