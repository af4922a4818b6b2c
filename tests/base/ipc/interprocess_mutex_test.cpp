#include "base/ipc/interprocess_mutex.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/ipc/object_name.h"
#include "base/ipc/shared_memory.h"
#include "tests/support/child_process.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using base::lock_result_t;

class interprocess_mutex_test : public testing::Test {
protected:
    void SetUp() override { scope_ = test::unique_scope(); }
    void TearDown() override { test::remove_objects_with_prefix(scope_); }

    base::object_name_t name(const char* n) const {
        return base::object_name_t::make_global(scope_.c_str(), n);
    }

    std::string scope_;
};

TEST_F(interprocess_mutex_test, recursive_in_one_thread_and_exclusive_between_threads) {
    base::interprocess_mutex_t mutex;
    ASSERT_TRUE(mutex.open(name("mtx")));
    EXPECT_TRUE(mutex.creator());
    ASSERT_EQ(mutex.lock(), lock_result_t::acquired);
    ASSERT_EQ(mutex.lock(), lock_result_t::acquired);  // recursive

    // A second opener in another thread waits until both levels are gone.
    std::atomic<bool> got{false};
    std::thread other([&] {
        base::interprocess_mutex_t same;
        ASSERT_TRUE(same.open(name("mtx")));
        EXPECT_FALSE(same.creator());
        EXPECT_EQ(same.lock(), lock_result_t::acquired);
        got.store(true);
        EXPECT_TRUE(same.unlock());
    });
    EXPECT_TRUE(mutex.unlock());
    ::test::pause_ms(50);  // a quiet period: one level is still held
    EXPECT_FALSE(got.load());
    EXPECT_TRUE(mutex.unlock());
    other.join();
    EXPECT_TRUE(got.load());
}

// The segment is writable by peers: a holder that never lets go, or bytes
// that are no mutex of ours, fail the lock in bounded time.
// A party that must never make the object: nothing appears when it is
// missing, and an existing one is shared.
TEST_F(interprocess_mutex_test, open_existing_makes_nothing) {
    base::interprocess_mutex_t late;
    EXPECT_FALSE(late.open_existing(name("mtx")));
    EXPECT_FALSE(late.is_valid());
    EXPECT_FALSE(base::shared_memory_t::exists(name("mtx")));

    base::interprocess_mutex_t owner;
    ASSERT_TRUE(owner.open(name("mtx")));
    ASSERT_TRUE(late.open_existing(name("mtx")));
    EXPECT_FALSE(late.creator());
    ASSERT_EQ(owner.lock(), lock_result_t::acquired);
    std::thread([&] {
        EXPECT_EQ(late.lock(10), lock_result_t::failed) << "the same mutex";
    }).join();
    EXPECT_TRUE(owner.unlock());
}

TEST_F(interprocess_mutex_test, kept_or_overwritten_mutex_fails_the_lock_in_bounded_time) {
    base::interprocess_mutex_t mutex;
    ASSERT_TRUE(mutex.open(name("mtx")));
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        base::interprocess_mutex_t same;
        ASSERT_TRUE(same.open(name("mtx")));
        ASSERT_EQ(same.lock(), lock_result_t::acquired);
        locked.store(true);
        EXPECT_TRUE(::test::wait_until([&] { return release.load(); }));
        EXPECT_TRUE(same.unlock());
    });
    ASSERT_TRUE(::test::wait_until([&] { return locked.load(); }));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mutex.lock(150), lock_result_t::failed);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    release.store(true);
    holder.join();
    ASSERT_EQ(mutex.lock(150), lock_result_t::acquired);
    EXPECT_TRUE(mutex.unlock());

#ifndef QX_TSAN  // the thread sanitizer objects to the overwritten mutex itself
    base::shared_memory_t raw;
    ASSERT_TRUE(raw.open_existing(name("mtx")));
    std::memset(raw.address(), 0x5a, 40);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(mutex.lock(), lock_result_t::failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // A new opener refuses it outright.
    base::interprocess_mutex_t late;
    EXPECT_FALSE(late.open(name("mtx")));
#endif
}

TEST_F(interprocess_mutex_test, misuse_is_refused_not_obeyed) {
    base::interprocess_mutex_t closed;
    EXPECT_EQ(closed.lock(), lock_result_t::failed);
    EXPECT_FALSE(closed.unlock());

    base::interprocess_mutex_t mutex;
    ASSERT_TRUE(mutex.open(name("mtx")));
#ifndef QX_TSAN                    // the thread sanitizer reports these deliberate misuses itself
    EXPECT_FALSE(mutex.unlock());  // not held
    ASSERT_EQ(mutex.lock(), lock_result_t::acquired);
    std::thread stranger([&] { EXPECT_FALSE(mutex.unlock()); });  // held by another thread
    stranger.join();
    EXPECT_TRUE(mutex.unlock());
#endif

    {
        base::interprocess_lock_t lock(closed);
        EXPECT_FALSE(lock.held());
    }  // no unlock of a lock that was never taken
}

TEST_F(interprocess_mutex_test, two_processes_lose_no_increment) {
    base::interprocess_mutex_t mutex;
    ASSERT_TRUE(mutex.open(name("mtx")));
    base::shared_memory_t counter;
    ASSERT_TRUE(counter.create(name("counter"), 8));
    constexpr int per_process = 100000;
    const std::string n = std::to_string(per_process);
    test::child_process_t a =
        test::helper_process("shm_peer", {"mutex_count", scope_, "mtx", "counter", n});
    test::child_process_t b =
        test::helper_process("shm_peer", {"mutex_count", scope_, "mtx", "counter", n});
    ASSERT_TRUE(a.started() && b.started());
    EXPECT_EQ(a.wait_exit(), 0);
    EXPECT_EQ(b.wait_exit(), 0);
    EXPECT_EQ(*static_cast<volatile uint64_t*>(counter.address()), uint64_t(2 * per_process));
}

TEST_F(interprocess_mutex_test, holder_killed_with_the_lock_is_recovered_once) {
    base::interprocess_mutex_t mutex;
    ASSERT_TRUE(mutex.open(name("mtx")));
    test::child_process_t holder = test::helper_process("shm_peer", {"mutex_hold", scope_, "mtx"});
    ASSERT_EQ(holder.read_line(), "locked");
    holder.kill(SIGKILL);
    EXPECT_EQ(holder.wait_exit(), -SIGKILL);

    {
        base::interprocess_lock_t lock(mutex);
        EXPECT_EQ(lock.result(), lock_result_t::recovered);
        EXPECT_TRUE(lock.recovered());
    }
    // Made consistent: later locks exclude again, from this and other
    // processes.
    EXPECT_EQ(mutex.lock(), lock_result_t::acquired);
    EXPECT_TRUE(mutex.unlock());
    base::shared_memory_t counter;
    ASSERT_TRUE(counter.create(name("counter"), 8));
    test::child_process_t a =
        test::helper_process("shm_peer", {"mutex_count", scope_, "mtx", "counter", "20000"});
    test::child_process_t b =
        test::helper_process("shm_peer", {"mutex_count", scope_, "mtx", "counter", "20000"});
    EXPECT_EQ(a.wait_exit(), 0);
    EXPECT_EQ(b.wait_exit(), 0);
    EXPECT_EQ(*static_cast<volatile uint64_t*>(counter.address()), 40000u);
}

// A waiter that is already spinning or asleep when the holder dies gets the
// mutex as recovered, not a time-out.
TEST_F(interprocess_mutex_test, waiter_of_a_holder_that_dies_recovers_the_mutex) {
    base::interprocess_mutex_t mutex;
    ASSERT_TRUE(mutex.open(name("mtx")));
    test::child_process_t holder = test::helper_process("shm_peer", {"mutex_hold", scope_, "mtx"});
    ASSERT_EQ(holder.read_line(), "locked");
    std::atomic<bool> waiting{false};
    lock_result_t result = lock_result_t::failed;
    std::thread waiter([&] {
        waiting.store(true);
        result = mutex.lock(10000);
        if (result != lock_result_t::failed) {
            EXPECT_TRUE(mutex.unlock());
        }
    });
    ASSERT_TRUE(::test::wait_until([&] { return waiting.load(); }));
    // Its lock call spins or sleeps by now; nothing shows which from here.
    ::test::pause_ms(20);
    holder.kill(SIGKILL);
    EXPECT_EQ(holder.wait_exit(), -SIGKILL);
    waiter.join();
    EXPECT_EQ(result, lock_result_t::recovered);
    EXPECT_EQ(mutex.lock(), lock_result_t::acquired);
    EXPECT_TRUE(mutex.unlock());
}

TEST_F(interprocess_mutex_test, segment_the_creator_never_initialised_is_refused) {
    // Someone made the segment but died before initialising the mutex: a
    // zero-filled mutex must not be used as if it were robust and shared.
    base::shared_memory_t orphan;
    ASSERT_TRUE(orphan.create(name("mtx"), base::interprocess_mutex_t::segment_size()));
    base::interprocess_mutex_t mutex;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mutex.open(name("mtx")));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_FALSE(mutex.is_valid());
    EXPECT_EQ(mutex.lock(), lock_result_t::failed);

    base::shared_memory_t small;
    ASSERT_TRUE(small.create(name("small"), 8));
    EXPECT_FALSE(mutex.open(name("small")));
}

TEST_F(interprocess_mutex_test, opener_waits_for_a_creator_that_is_initialising) {
    // The opener may arrive while the creator is between sizing and
    // initialising; it waits for the ready word rather than failing.
    base::interprocess_mutex_t creator;
    ASSERT_TRUE(creator.open(name("mtx")));
    base::shared_memory_t raw;
    ASSERT_TRUE(raw.open_existing(name("mtx")));
    auto* ready = reinterpret_cast<std::atomic<uint32_t>*>(
        static_cast<char*>(raw.address()) + base::interprocess_mutex_t::segment_size() - 8);
    const uint32_t word = ready->exchange(0);
    std::thread finisher([&] {
        ::test::pause_ms(100);  // the opener arrives while the word is still 0
        ready->store(word);
    });
    base::interprocess_mutex_t opener;
    EXPECT_TRUE(opener.open(name("mtx")));
    finisher.join();
    EXPECT_EQ(opener.lock(), lock_result_t::acquired);
    EXPECT_TRUE(opener.unlock());
}

// A peer shrinks or overwrites a mutex while this thread holds it: the
// held mutex stays linked in the thread's list of robust mutexes, which
// the C library writes through at every later lock and unlock of the
// thread. Once the segment is unmapped those writes must not land in the
// hole. `broken` names the mutex the peer spoils; `held` the ones locked
// (in this order) before.
TEST_F(interprocess_mutex_test, a_mutex_spoilt_while_held_leaves_no_link_into_its_hole) {
    struct row_t {
        const char* name;
        std::vector<const char*> held;  // locked first to last
        const char* broken;
        const char* unlocked_between;  // unlocked after the deed, before the broken one
        bool scribble;                 // else the segment shrinks to nothing
    };
    const row_t rows[] = {
        {"the only mutex held", {"m1"}, "m1", nullptr, false},
        {"the newest of two", {"m0", "m1"}, "m1", nullptr, false},
        {"the older of two", {"m0", "m1"}, "m0", "m1", false},
        {"the older of two, still held under it", {"m0", "m1"}, "m0", nullptr, false},
        {"overwritten, the only mutex held", {"m1"}, "m1", nullptr, true},
        {"overwritten, the older of two", {"m0", "m1"}, "m0", nullptr, true},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string prefix = std::string(row.name).substr(0, 3) + std::to_string(&row - rows);
        auto object = [&](const char* n) { return name((prefix + n).c_str()); };
        // In a thread of its own: its robust list starts empty and the
        // kernel walks it when the thread ends.
        std::thread([&] {
            std::map<std::string, std::unique_ptr<base::interprocess_mutex_t>> mutexes;
            for (const char* n : {"m0", "m1", "m2"}) {
                mutexes[n] = std::make_unique<base::interprocess_mutex_t>();
                ASSERT_TRUE(mutexes[n]->open(object(n)));
            }
            for (const char* n : row.held)
                ASSERT_EQ(mutexes[n]->lock(), lock_result_t::acquired);
            if (row.scribble) {
                base::shared_memory_t raw;
                ASSERT_TRUE(raw.open_existing(object(row.broken)));
                std::memset(raw.address(), 0x5a, 40);
            } else {
                const std::string file =
                    std::string("/") + object(row.broken).system_name().c_str();
                const int fd = shm_open(file.c_str(), O_RDWR, 0);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(ftruncate(fd, 0), 0);
                close(fd);
            }
            if (row.unlocked_between) {
                EXPECT_TRUE(mutexes[row.unlocked_between]->unlock());
            }
            EXPECT_FALSE(mutexes[row.broken]->unlock()) << "a spoilt mutex unlocked";
            EXPECT_EQ(mutexes[row.broken]->broken(), !row.scribble);
            mutexes[row.broken]->close();
            for (const char* n : row.held) {
                if (std::string(n) != row.broken &&
                    (!row.unlocked_between || std::string(n) != row.unlocked_between)) {
                    EXPECT_TRUE(mutexes[n]->unlock()) << n;
                }
            }
            // The next locks and unlocks of this thread reach only live
            // mutexes.
            for (int round = 0; round < 2; ++round) {
                ASSERT_EQ(mutexes["m2"]->lock(), lock_result_t::acquired);
                EXPECT_TRUE(mutexes["m2"]->unlock());
            }
        }).join();
    }
}

}  // namespace
