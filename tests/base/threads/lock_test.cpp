#include "base/threads/lock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <limits>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads/atomic.h"

namespace base {
namespace {

// Runs `body(index)` on `count` threads started together.
template <typename F>
void run_threads(int count, F body) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) {}
            body(i);
        });
    go = true;
    for (std::thread& t : threads)
        t.join();
}

// ---- atomics ----

template <typename T>
class atomic_integer_ops_test : public testing::Test {};
using atomic_types = testing::Types<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t>;
TYPED_TEST_SUITE(atomic_integer_ops_test, atomic_types);

TYPED_TEST(atomic_integer_ops_test, return_new_or_old_values_as_documented) {
    using T = TypeParam;
    T x = 1;
    EXPECT_EQ(atomic_decrement(x), T(0));
    x = 1;
    EXPECT_EQ(atomic_post_decrement(x), T(1));
    EXPECT_EQ(x, T(0));
    EXPECT_EQ(atomic_post_increment(x), T(0));
    EXPECT_EQ(atomic_pre_increment(x), T(2));
    EXPECT_EQ(atomic_pre_decrement(x), T(1));
    EXPECT_EQ(atomic_add(x, T(5)), T(6));

    x = 5;
    EXPECT_FALSE(atomic_exchange_changed(x, T(5)));
    EXPECT_EQ(x, T(5));
    EXPECT_TRUE(atomic_exchange_changed(x, T(6)));
    EXPECT_EQ(atomic_exchange(x, T(9)), T(6));

    // A wrong expected value leaves the location and reports what is there.
    EXPECT_EQ(atomic_compare_exchange(x, T(3), T(4)), T(9));
    EXPECT_EQ(x, T(9));
    EXPECT_EQ(atomic_compare_exchange(x, T(9), T(4)), T(9));
    EXPECT_EQ(atomic_load(x), T(4));
    EXPECT_EQ(atomic_read(x), T(4));

    EXPECT_EQ(atomic_assign(x, T(7)), T(7));
    EXPECT_EQ(atomic_store(x, T(8)), T(8));
    EXPECT_EQ(atomic_init_zero(x), T(0));
    EXPECT_EQ(x, T(0));
}

TYPED_TEST(atomic_integer_ops_test, wrap_at_the_width_of_the_element) {
    using T = TypeParam;
    T x = std::numeric_limits<T>::max();
    EXPECT_EQ(atomic_increment(x), std::numeric_limits<T>::min());
    EXPECT_EQ(atomic_decrement(x), std::numeric_limits<T>::max());
    // An addend of the other signedness is converted first: adding -1 as
    // the unsigned maximum, or the unsigned maximum as -1, both subtract 1.
    using other_t =
        std::conditional_t<std::is_signed_v<T>, std::make_unsigned_t<T>, std::make_signed_t<T>>;
    x = 10;
    EXPECT_EQ(atomic_add(x, other_t(-1)), T(9));
}

TYPED_TEST(atomic_integer_ops_test, concurrent_increments_are_not_lost) {
    using T = TypeParam;
    T x = 0;
    const int per_thread = 20000;
    run_threads(4, [&](int) {
        for (int i = 0; i < per_thread; ++i)
            atomic_increment(x);
    });
    EXPECT_EQ(x, T(4 * per_thread));  // modulo the width, like the count
}

TEST(atomic_bool, byte_operations_follow_their_result_rules) {
    uint8_t b = 0xff;
    atomic_byte_init(b);
    EXPECT_FALSE(atomic_bool_load(b));
    // Compare-exchange reports the old value, not whether it swapped.
    EXPECT_FALSE(atomic_byte_compare_exchange(b, false, true));
    EXPECT_TRUE(atomic_bool_read(b));
    EXPECT_TRUE(atomic_byte_compare_exchange(b, false, false));
    EXPECT_TRUE(atomic_bool_load(b));

    EXPECT_FALSE(atomic_bool_exchange_changed(b, true));
    EXPECT_TRUE(atomic_bool_exchange_changed(b, false));
    EXPECT_FALSE(atomic_bool_exchange(b, true));
    EXPECT_TRUE(atomic_byte_exchange(b, true));
    EXPECT_TRUE(atomic_bool_equals(b, true));
    EXPECT_FALSE(atomic_bool_differs(b, true));
    b = 7;  // any non-zero byte reads as true
    EXPECT_TRUE(atomic_bool_load(b));
    atomic_byte_store(b, false);
    EXPECT_EQ(b, 0);
}

// ---- spin lock ----

TEST(spinlock_t, excludes_other_threads_and_reports_its_state) {
    spinlock_t lock;
    EXPECT_FALSE(lock.is_locked());
    lock.lock();
    EXPECT_TRUE(lock.is_locked());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_FALSE(lock.is_locked());
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();

    // A non-atomic read-modify-write under the lock loses nothing.
    int64_t counter = 0;
    const int per_thread = 50000;
    run_threads(4, [&](int) {
        for (int i = 0; i < per_thread; ++i) {
            spinlock_guard_t guard(lock);
            counter = counter + 1;
        }
    });
    EXPECT_EQ(counter, 4 * per_thread);
    EXPECT_FALSE(lock.is_locked());
}

// ---- recursive mutex ----

TEST(recursive_mutex_t, tracks_owner_and_depth_through_nesting) {
    recursive_mutex_t mutex;
    EXPECT_FALSE(mutex.is_locked());
    EXPECT_EQ(mutex.owner(), 0);
    mutex.lock();
    mutex.lock();
    ASSERT_TRUE(mutex.try_lock());
    mutex.unlock();
    mutex.unlock();
    // Three locks, two unlocks: still ours.
    EXPECT_EQ(mutex.owner(), current_thread_id());
    EXPECT_EQ(mutex.depth(), 1);
    EXPECT_TRUE(mutex.is_locked_by_current_thread());

    std::thread other([&] {
        EXPECT_TRUE(mutex.is_locked());
        EXPECT_FALSE(mutex.is_locked_by_current_thread());
        EXPECT_FALSE(mutex.try_lock());
    });
    other.join();

    mutex.unlock();
    EXPECT_EQ(mutex.owner(), 0);
    EXPECT_FALSE(mutex.is_locked());
    EXPECT_FALSE(mutex.is_locked_by_current_thread());
}

TEST(recursive_mutex_t, holder_sees_itself_as_owner_under_contention) {
    recursive_mutex_t mutex;
    int64_t counter = 0;
    std::atomic<int> wrong_owner{0};
    const int per_thread = 20000;
    run_threads(4, [&](int) {
        for (int i = 0; i < per_thread; ++i) {
            mutex_guard_t outer(mutex);
            mutex_guard_t inner(mutex);
            if (!mutex.is_locked_by_current_thread() || mutex.depth() != 2)
                wrong_owner++;
            counter = counter + 1;
        }
    });
    EXPECT_EQ(counter, 4 * per_thread);
    EXPECT_EQ(wrong_owner.load(), 0);
    EXPECT_EQ(mutex.owner(), 0);
}

TEST(recursive_mutex_t, thread_ids_are_per_thread_and_fresh_after_fork) {
    const int32_t mine = current_thread_id();
    EXPECT_EQ(mine, int32_t(gettid()));
    int32_t theirs = 0;
    std::thread([&] { theirs = current_thread_id(); }).join();
    EXPECT_NE(theirs, mine);
    EXPECT_NE(theirs, 0);
    // A forked child must not keep the parent thread's cached id (the child
    // only checks and exits: no threads, no exec needed).
    EXPECT_EXIT(
        {
            const pid_t child = fork();
            if (child == 0)
                _exit(current_thread_id() == int32_t(gettid()) ? 0 : 1);
            int status = 0;
            waitpid(child, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
        },
        testing::ExitedWithCode(0), "");
}

// ---- semaphore ----

struct deadline_case_t {
    const char* name;
    timespec now;
    uint32_t ms;
    timespec expected;
};

const deadline_case_t deadline_cases[] = {
    {"12:00:00.800 + 1500 carries", {43200, 800000000}, 1500, {43202, 300000000}},
    {"no carry", {100, 100000000}, 250, {100, 350000000}},
    {"exactly one second of nanoseconds", {100, 500000000}, 500, {101, 0}},
    {"last nanosecond + 1 ms", {100, 999999999}, 1, {101, 999999}},
    {"zero", {100, 123}, 0, {100, 123}},
    {"largest wait", {100, 999999999}, UINT32_MAX, {100 + 4294967 + 1, 294999999}},
};

TEST(semaphore_t, deadline_carries_nanoseconds_into_seconds) {
    for (const deadline_case_t& c : deadline_cases) {
        SCOPED_TRACE(c.name);
        const timespec d = semaphore_deadline(c.now, c.ms);
        EXPECT_EQ(d.tv_sec, c.expected.tv_sec);
        EXPECT_EQ(d.tv_nsec, c.expected.tv_nsec);
        EXPECT_LT(d.tv_nsec, 1000000000);
    }
}

TEST(semaphore_t, counts_posts_and_times_out_when_empty) {
    semaphore_t semaphore(2);
    EXPECT_EQ(semaphore.wait(), 0);
    EXPECT_TRUE(semaphore.timed_wait(0));
    EXPECT_FALSE(semaphore.try_wait());

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(semaphore.timed_wait(50));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(45));
    EXPECT_LT(waited, std::chrono::seconds(10));

    semaphore.post();
    EXPECT_TRUE(semaphore.timed_wait(10000));
}

TEST(semaphore_t, post_from_another_thread_wakes_a_waiter) {
    semaphore_t ready;
    semaphore_t done;
    std::thread waiter([&] {
        ready.post();
        done.wait();
    });
    ready.wait();
    done.post();
    waiter.join();  // hangs (and the test times out) if the post were lost

    semaphore_t timed;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        timed.post();
    });
    EXPECT_TRUE(timed.timed_wait(10000));
    poster.join();
}

struct semaphore_misuse_t {
    const char* name;
    void (*run)();
    const char* message;
};

const semaphore_misuse_t semaphore_misuses[] = {
    {"count above the maximum", [] { semaphore_t s(unsigned(SEM_VALUE_MAX) + 1u); },
     "sem_init failed \\(22\\)"},
    {"post beyond the maximum",
     [] {
         semaphore_t s(SEM_VALUE_MAX);
         s.post();
     },
     "sem_post failed \\(75\\)"},
};

TEST(semaphore_t, system_call_failures_explode) {
    for (const semaphore_misuse_t& c : semaphore_misuses) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), testing::KilledBySignal(SIGABRT), c.message);
    }
}

}  // namespace
}  // namespace base
