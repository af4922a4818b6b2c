#include "base/ipc/named_event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/ipc/object_name.h"
#include "base/threads/reactor.h"
#include "base/threads/startable.h"
#include "base/threads/thread_pool.h"
#include "tests/support/child_process.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using base::wait_error;
using base::wait_ready;
using base::wait_timeout;
using clock_type = std::chrono::steady_clock;

class named_event_test : public testing::Test {
protected:
    void SetUp() override { scope_ = test::unique_scope(); }
    void TearDown() override { test::remove_objects_with_prefix(scope_); }

    base::object_name_t name(const char* n) const {
        return base::object_name_t::make_global(scope_.c_str(), n);
    }
    std::string fifo(const char* n, int index) const {
        return "/tmp/" + scope_ + "_" + n + "_subevt_" + std::to_string(index);
    }

    std::string scope_;
};

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

TEST_F(named_event_test, signals_stay_pending_one_per_wait) {
    base::named_event_t event;
    ASSERT_TRUE(event.open(name("evt")));
    ASSERT_TRUE(event.prepare_wait());
    event.signal();
    event.signal();
    EXPECT_EQ(event.wait_for(100), wait_ready);
    EXPECT_EQ(event.wait_for(100), wait_ready);
    const auto start = clock_type::now();
    EXPECT_EQ(event.wait_for(100), wait_timeout);
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(90));
}

TEST_F(named_event_test, signals_of_another_process_are_pending_here) {
    base::named_event_t event;
    ASSERT_TRUE(event.open(name("evt")));
    ASSERT_TRUE(event.prepare_wait());
    test::child_process_t peer =
        test::helper_process("shm_peer", {"event_signal", scope_, "evt", "2", "0"});
    EXPECT_EQ(peer.wait_exit(), 0);
    EXPECT_EQ(event.wait_for(100), wait_ready);
    EXPECT_EQ(event.wait_for(100), wait_ready);
    EXPECT_EQ(event.wait_for(100), wait_timeout);
}

TEST_F(named_event_test, unlimited_wait_blocks_until_another_process_signals) {
    base::named_event_t event;
    ASSERT_TRUE(event.open(name("evt")));
    ASSERT_TRUE(event.prepare_wait());
    test::child_process_t peer =
        test::helper_process("shm_peer", {"event_signal", scope_, "evt", "1", "300"});
    ASSERT_EQ(peer.read_line(), "ready");
    const auto start = clock_type::now();
    EXPECT_EQ(event.wait_for(0), wait_ready);
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(peer.wait_exit(), 0);

    // And the other way: this process wakes a waiting peer.
    test::child_process_t waiter =
        test::helper_process("shm_peer", {"event_wait", scope_, "evt", "0"});
    ASSERT_EQ(waiter.read_line(), "ready");
    event.signal();
    EXPECT_EQ(waiter.wait_exit(), int(wait_ready));
}

TEST_F(named_event_test, second_opener_reuses_the_fifo_with_open_permissions) {
    base::named_event_t first;
    ASSERT_TRUE(first.open(name("evt")));
    base::named_event_t second;
    ASSERT_TRUE(second.open(name("evt")));  // the FIFO exists: EEXIST is fine
    EXPECT_STREQ(base::named_event_t::channel_path(name("evt"), 0).c_str(), fifo("evt", 0).c_str());
    ASSERT_TRUE(second.prepare_wait());
    first.signal();
    EXPECT_EQ(second.wait_for(100), wait_ready);

    // Under the test's umask 022 a plain mkfifo would give 0644: other
    // users' processes could not signal.
    struct stat info;
    ASSERT_EQ(lstat(fifo("evt", 0).c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0666u);
}

TEST_F(named_event_test, planted_objects_at_the_fifo_path_are_not_used) {
    const std::string target = "/tmp/" + scope_ + "_target";
    test::write_file(target, "x");
    struct case_t {
        const char* label;
        void (*plant)(const std::string& path, const std::string& target);
    };
    const case_t cases[] = {
        {"symbolic link to a file",
         [](const std::string& p, const std::string& t) {
             ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0);
         }},
        {"regular file", [](const std::string& p, const std::string&) { test::write_file(p, ""); }},
        {"folder",
         [](const std::string& p, const std::string&) { ASSERT_EQ(mkdir(p.c_str(), 0777), 0); }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = fifo("evt", 0);
        c.plant(path, target);
        base::named_event_t event;
        EXPECT_FALSE(event.open(name("evt")));
        EXPECT_FALSE(event.is_valid());
        EXPECT_FALSE(event.is_open());
        unlink(path.c_str());
        rmdir(path.c_str());
    }
    EXPECT_EQ(test::read_file(target), "x");
    unlink(target.c_str());
}

TEST_F(named_event_test, fifo_of_a_stranger_is_used_only_when_allowed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making a FIFO of another user needs root";
    const std::string path = fifo("evt", 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    base::named_event_t event;
    EXPECT_FALSE(event.open(name("evt")));
    event.set_allowed_owner(65534);
    EXPECT_TRUE(event.open(name("evt")));
    event.close();
    // An owner who replaces planted objects makes its own FIFO instead.
    base::named_event_t reclaiming;
    reclaiming.set_replace_foreign(true);
    ASSERT_TRUE(reclaiming.open(name("evt")));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST_F(named_event_test, root_makes_an_event_for_one_peer) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving objects to another user needs root";
    base::named_event_t made;
    made.set_access(0600, 65534);
    ASSERT_TRUE(made.open(name("evt")));
    struct stat info;
    ASSERT_EQ(lstat(fifo("evt", 0).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 65534u);
    ASSERT_EQ(stat(("/dev/shm/" + scope_ + "_evt_event_mtx").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 65534u);
    // Its maker keeps trusting it; a root process that was not told whose
    // it is does not.
    made.close();
    EXPECT_TRUE(made.open(name("evt")));
    base::named_event_t stranger;
    EXPECT_FALSE(stranger.open(name("evt")));
}

TEST_F(named_event_test, signal_moves_to_the_next_channel_when_one_is_full) {
    base::named_event_t event;
    ASSERT_TRUE(event.open(name("evt")));
    event.resize(3);
    EXPECT_EQ(event.channel_count(), 3u);
    // Fill channel 0 to the FIFO's capacity.
    const int fd0 = event.fd_at(0);
    const int capacity = fcntl(fd0, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    for (int i = 0; i < capacity; ++i)
        event.signal();
    EXPECT_TRUE(readable(fd0));
    EXPECT_FALSE(readable(event.fd_at(1)));
    event.signal();
    EXPECT_TRUE(readable(event.fd_at(1)));
    EXPECT_FALSE(readable(event.fd_at(2)));
    event.reset(1);
    EXPECT_FALSE(readable(event.fd_at(1)));
    // An empty channel: another watcher took the byte; nothing happens.
    event.reset(2);
    // A smaller or equal count changes nothing.
    event.resize(2);
    EXPECT_EQ(event.channel_count(), 3u);
}

TEST_F(named_event_test, full_channels_drop_signals_without_blocking) {
    base::named_event_t event;
    ASSERT_TRUE(event.open(name("evt")));
    const int capacity = fcntl(event.fd(), F_GETPIPE_SZ);
    for (int i = 0; i < capacity + 100; ++i)
        event.signal();
    ASSERT_TRUE(event.prepare_wait());
    EXPECT_EQ(event.wait_for(100), wait_ready);
}

TEST_F(named_event_test, reactor_wait_consumes_the_signal) {
    base::named_event_t event;
    ASSERT_TRUE(event.open(name("evt")));
    base::reactor_t reactor;
    reactor.add(&event, base::reactor_t::flag_readable, 7);
    EXPECT_EQ(reactor.wait(50), wait_timeout);
    event.signal();
    ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
    base::reactor_t::ready_iterator_t ready(reactor);
    ASSERT_TRUE(ready.valid());
    EXPECT_EQ(ready.key(), 7u);
    EXPECT_EQ(reactor.wait(50), wait_timeout);  // reset took the byte
}

TEST_F(named_event_test, wakes_a_pool_worker_for_each_signal_of_another_process) {
    base::thread_pool_t pool(3);
    pool.start();
    base::named_event_t event;
    ASSERT_TRUE(event.open(name("evt")));
    std::atomic<int> calls{0};
    base::pooled_handler_t handler(
        pool, event, base::handler_callback_t([&](uint32_t*) { calls.fetch_add(1); }));
    handler.start_async();
    pool.sync();
    EXPECT_EQ(event.channel_count(), 3u);  // one channel per worker
    // The peer opened one channel: its signals land in channel 0, which
    // every opener shares.
    test::child_process_t peer =
        test::helper_process("shm_peer", {"event_signal", scope_, "evt", "3", "0"});
    EXPECT_EQ(peer.wait_exit(), 0);
    EXPECT_TRUE(::test::wait_until([&] { return calls.load() >= 3; }));
    ::test::pause_ms(100);  // a quiet period: no fourth call
    EXPECT_EQ(calls.load(), 3);
    handler.stop_async();
    pool.sync();
    pool.stop();
}

TEST_F(named_event_test, competing_waiters_one_signal_wakes_one_without_errors) {
    // Both watch the same FIFO; the one that loses the byte keeps waiting
    // instead of reporting an error.
    base::named_event_t a;
    base::named_event_t b;
    ASSERT_TRUE(a.open(name("evt")));
    ASSERT_TRUE(b.open(name("evt")));
    ASSERT_TRUE(a.prepare_wait());
    ASSERT_TRUE(b.prepare_wait());
    std::atomic<int> ready{0};
    std::atomic<int> timeouts{0};
    std::atomic<int> errors{0};
    auto waiter = [&](base::named_event_t& e) {
        switch (e.wait_for(400)) {
        case wait_ready: ready.fetch_add(1); break;
        case wait_timeout: timeouts.fetch_add(1); break;
        default: errors.fetch_add(1); break;
        }
    };
    std::thread ta(waiter, std::ref(a));
    std::thread tb(waiter, std::ref(b));
    ::test::pause_ms(50);  // both are in their wait (prepared: no signal is lost either way)
    a.signal();
    ta.join();
    tb.join();
    EXPECT_EQ(ready.load(), 1);
    EXPECT_EQ(timeouts.load(), 1);
    EXPECT_EQ(errors.load(), 0);
}

TEST_F(named_event_test, closed_event_reports_no_channel) {
    base::named_event_t event;
    EXPECT_FALSE(event.is_valid());
    EXPECT_EQ(event.name().scope(), "unknown");
    try {
        (void)event.fd();
        ADD_FAILURE() << "no exception";
    } catch (const base::invalid_state_exception_t& e) {
        EXPECT_STREQ(e.what(), "Get first on empty container.");
    }
    ASSERT_TRUE(event.open(name("evt")));
    EXPECT_TRUE(event.is_valid());
    event.close();
    EXPECT_FALSE(event.is_valid());
    EXPECT_EQ(event.channel_count(), 0u);
    // The FIFO stays for the other processes.
    EXPECT_EQ(access(fifo("evt", 0).c_str(), F_OK), 0);
    base::named_event_t::remove(name("evt"));
    EXPECT_NE(access(fifo("evt", 0).c_str(), F_OK), 0);
}

TEST_F(named_event_test, misuse_ends_the_process) {
    const base::object_name_t n = name("evt");
    struct case_t {
        const char* label;
        void (*run)(const base::object_name_t& n);
        const char* message;
    };
    const case_t cases[] = {
        {"signal while closed",
         [](const base::object_name_t&) {
             base::named_event_t e;
             e.signal();
         },
         "not open"},
        {"wait while closed",
         [](const base::object_name_t&) {
             base::named_event_t e;
             e.wait_for(1);
         },
         "not open"},
        {"wait without prepare_wait",
         [](const base::object_name_t& name) {
             base::named_event_t e;
             e.open(name);
             e.wait_for(1);
         },
         "without prepare_wait"},
        {"prepare_wait with two channels",
         [](const base::object_name_t& name) {
             base::named_event_t e;
             e.open(name);
             e.resize(2);
             e.prepare_wait();
         },
         "with 2 channels"},
        {"resize after prepare_wait",
         [](const base::object_name_t& name) {
             base::named_event_t e;
             e.open(name);
             e.prepare_wait();
             e.resize(2);
         },
         "resize after prepare_wait"},
        {"reset beyond the wanted count",
         [](const base::object_name_t& name) {
             base::named_event_t e;
             e.open(name);
             e.reset(1);
         },
         "reset of channel 1"},
        {"fd_at beyond the wanted count",
         [](const base::object_name_t& name) {
             base::named_event_t e;
             e.open(name);
             (void)e.fd_at(1);
         },
         "channel 1 beyond"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EXIT(c.run(n), testing::KilledBySignal(SIGABRT), c.message);
    }
}

}  // namespace
