// base/threads/lock.h: spin lock, recursive mutex and counting semaphore, with
// scope guards.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "base/log/log.h"

namespace base {

// Tells the core that this thread spins on a word another one will change.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// One word, 0 free and 1 held; no owner, not recursive. Held only for a
// few instructions (swapping a pointer, adjusting a count), never across a
// call that may block: waiters spin without yielding.
class spinlock_t {
public:
    spinlock_t() = default;
    spinlock_t(const spinlock_t&) = delete;
    spinlock_t& operator=(const spinlock_t&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    bool is_locked() const { return word_.load(std::memory_order_relaxed) == 1; }

private:
    std::atomic<int32_t> word_{0};
};

// A recursive operating-system mutex that records its owner (kernel
// thread id) and nesting depth. owner() and the is_locked queries may be
// read from any thread without the lock; they serve assertions, never
// correctness. Unlocking a mutex the caller does not hold is not detected.
class recursive_mutex_t {
public:
    recursive_mutex_t();
    recursive_mutex_t(const recursive_mutex_t&) = delete;
    recursive_mutex_t& operator=(const recursive_mutex_t&) = delete;
    ~recursive_mutex_t();

    void lock();
    [[nodiscard]] bool try_lock();
    void unlock();

    // Held by any thread.
    bool is_locked() const { return owner_.load(std::memory_order_acquire) != 0; }
    bool is_locked_by_current_thread() const;
    // Kernel thread id of the holder, 0 when free.
    int32_t owner() const { return owner_.load(std::memory_order_acquire); }
    // Nesting depth; meaningful only to the holder.
    int32_t depth() const { return depth_; }

private:
    pthread_mutex_t mutex_;
    int32_t depth_ = 0;  // touched only by the holder
    std::atomic<int32_t> owner_{0};
};

// The calling thread's kernel thread id (cached per thread).
int32_t current_thread_id();

// A process-private counting semaphore. Failures of the operating system
// calls (other than a time-out or an interrupting signal) are logged at
// level explode and end the process.
class semaphore_t {
public:
    explicit semaphore_t(uint32_t initial_count = 0);
    semaphore_t(const semaphore_t&) = delete;
    semaphore_t& operator=(const semaphore_t&) = delete;
    ~semaphore_t();

    void post();
    // Blocks until the count can be decremented; returns 0.
    int wait();
    // True when the count was decremented before `milliseconds` (measured on
    // CLOCK_REALTIME, so a change of the system time moves the deadline);
    // false on time-out or when the clock cannot be read.
    [[nodiscard]] bool timed_wait(uint32_t milliseconds);
    // Non-blocking decrement; true when it succeeded.
    [[nodiscard]] bool try_wait();

private:
    logger_t logger_;
    sem_t semaphore_;
};

// The absolute deadline `milliseconds` after `now`, nanoseconds carried
// into whole seconds.
timespec semaphore_deadline(const timespec& now, uint32_t milliseconds);

// Scope guards. The lock is taken by the constructor and released by the
// destructor; not copyable. The types above also meet BasicLockable, so
// std::lock_guard / std::unique_lock work with them too.
class spinlock_guard_t {
public:
    explicit spinlock_guard_t(spinlock_t& lock) : lock_(lock) { lock_.lock(); }
    spinlock_guard_t(const spinlock_guard_t&) = delete;
    spinlock_guard_t& operator=(const spinlock_guard_t&) = delete;
    ~spinlock_guard_t() { lock_.unlock(); }

private:
    spinlock_t& lock_;
};

class mutex_guard_t {
public:
    explicit mutex_guard_t(recursive_mutex_t& mutex) : mutex_(mutex) { mutex_.lock(); }
    mutex_guard_t(const mutex_guard_t&) = delete;
    mutex_guard_t& operator=(const mutex_guard_t&) = delete;
    ~mutex_guard_t() { mutex_.unlock(); }

private:
    recursive_mutex_t& mutex_;
};

}  // namespace base
