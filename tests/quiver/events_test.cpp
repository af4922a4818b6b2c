#include "quiver/events.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "quiver/except.h"
#include "quiver/executor.h"
#include "tests/quiver/quiver_fixture.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/temp_dir.h"

namespace quiver {
namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// Bytes waiting in a FIFO, read out.
int drain(int fd) {
    char bytes[16];
    ssize_t n = ::read(fd, bytes, sizeof bytes);
    return n < 0 ? 0 : int(n);
}

class named_event_test_t : public testing::Test {
protected:
    void SetUp() override {
        folder = dir.path();
        chmod(folder.c_str(), 0700);
    }
    iface_ptr_t<named_event_t> event() {
        return iface_ptr_t<named_event_t>(
            new named_event_t(base::string_t(folder.c_str()), 0600, -1));
    }
    ::test::temp_dir_t dir;
    std::string folder;
};

TEST_F(named_event_test_t, two_processes_share_one_fifo_and_one_byte) {
    iface_ptr_t<named_event_t> mine = event();
    ASSERT_TRUE(mine->open("gw_1_2_0"));
    struct stat info;
    ASSERT_EQ(stat(mine->path_for("gw_1_2_0").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    int to_parent[2];
    ASSERT_EQ(pipe(to_parent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        iface_ptr_t<named_event_t> theirs(
            new named_event_t(base::string_t(folder.c_str()), 0600, -1));
        if (!theirs->open("gw_1_2_0"))
            _exit(2);
        theirs->set();
        theirs->set();  // consecutive sets: still one byte
        (void)!::write(to_parent[1], "x", 1);
        _exit(0);
    }
    char done;
    ASSERT_EQ(::read(to_parent[0], &done, 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(readable(mine->get_handle()));
    EXPECT_EQ(drain(mine->get_handle()), 1);
    mine->set();
    mine->set();
    EXPECT_EQ(drain(mine->get_handle()), 1);
    ::close(to_parent[0]);
    ::close(to_parent[1]);

    mine->close();
    EXPECT_FALSE(mine->is_valid());
    try {
        mine->set();
        ADD_FAILURE() << "set while closed";
    } catch (const except_t& e) {
        EXPECT_EQ(e.code(), e_fail);
    }
}

TEST_F(named_event_test_t, planted_paths_and_names_are_refused) {
    iface_ptr_t<named_event_t> probe = event();
    // A link, a regular file, a name that leaves the folder.
    const std::string link = probe->path_for("link").c_str();
    ASSERT_EQ(symlink((folder + "/target").c_str(), link.c_str()), 0);
    EXPECT_FALSE(probe->open("link"));
    const std::string file = probe->path_for("file").c_str();
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    EXPECT_FALSE(probe->open("file"));
    EXPECT_FALSE(probe->open("../escape"));
    EXPECT_FALSE(probe->open(""));
    EXPECT_FALSE(probe->is_valid());
    // A FIFO that exists already is accepted when it is ours.
    EXPECT_TRUE(probe->open("again"));
    EXPECT_TRUE(event()->open("again"));
}

TEST_F(named_event_test_t, the_default_folder_is_private_to_the_user) {
    const base::string_t private_folder = named_event_t::default_folder();
    ASSERT_FALSE(private_folder.empty());
    struct stat info;
    ASSERT_EQ(lstat(private_folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_EQ(info.st_uid, geteuid());
}

bool is_signal_of(const fiber::msg_ref_t& m, fiber_event_t* event) {
    return m && m->is<signal_msg_t>() &&
           static_cast<signal_msg_t*>(m.get())->source.peek() ==
               static_cast<i_reactor_source_t*>(event);
}

TEST(fiber_event_t, posts_to_its_fiber_until_the_fiber_ends) {
    fiber::scheduler_t scheduler;
    iface_ptr_t<fiber_event_t> event;
    int signals = 0;
    fiber::spawn(
        scheduler,
        [&] {
            event = iface_ptr_t<fiber_event_t>(new fiber_event_t());
            EXPECT_TRUE(event->is_valid());
            EXPECT_EQ(event->get_handle(), -1);
            std::thread other([&] { event->set(); });
            other.join();
            if (is_signal_of(fiber::receive(false), event.peek()))
                ++signals;
        },
        "owner");
    scheduler.run();
    EXPECT_EQ(signals, 1);
    EXPECT_FALSE(event->is_valid());
    event->set();                                // after the end: nothing, no error
    std::thread([&] { event.clear(); }).join();  // released on another thread
}

// A sibling fiber of the same scheduler sets without the lock: each set
// still arrives once, and a set after the owner ended posts nothing.
TEST(fiber_event_t, sets_from_a_sibling_fiber_until_the_owner_ends) {
    fiber::scheduler_t scheduler;
    iface_ptr_t<fiber_event_t> event;
    int signals = 0;
    bool valid_after_end = true;
    fiber::spawn(
        scheduler,
        [&] {
            fiber::fiber_ref_t owner = fiber::spawn_child(
                scheduler,
                [&] {
                    event = iface_ptr_t<fiber_event_t>(new fiber_event_t());
                    for (int i = 0; i < 2; ++i)
                        if (is_signal_of(fiber::receive(false), event.peek()))
                            ++signals;
                },
                "owner");
            ASSERT_TRUE(::test::fiber_wait_until([&] { return bool(event); }));
            event->set();
            event->set();
            fiber::join(owner.get());
            valid_after_end = event->is_valid();
            event->set();  // the owner is gone: nothing is posted
        },
        "sibling");
    scheduler.run();
    EXPECT_EQ(signals, 2);
    EXPECT_FALSE(valid_after_end);
}

// An event released on another thread while its fiber lives hands the
// deletion of its end listener to the fiber's scheduler. That fiber may be
// the scheduler's last and end right after the release (joined), or while
// the release is under way (not joined); either way the listener goes
// before run returns, or LeakSanitizer's exit check finds it left over.
TEST(fiber_event_t, released_elsewhere_as_its_fiber_ends_leaves_nothing_behind) {
    for (const bool joined : {true, false}) {
        SCOPED_TRACE(joined ? "released, then the fiber ends" : "released as the fiber ends");
        for (int round = 0; round < (joined ? 1 : 200); ++round) {
            fiber::scheduler_t scheduler;
            std::thread other;
            fiber::spawn(
                scheduler,
                [&] {
                    iface_ptr_t<fiber_event_t> event(new fiber_event_t());
                    other = std::thread([held = std::move(event)]() mutable { held.clear(); });
                    if (joined)
                        other.join();
                },
                "owner");
            EXPECT_EQ(scheduler.run(), 0);
            if (other.joinable())
                other.join();
        }
    }
}

}  // namespace
}  // namespace quiver
