#include "base/threads/lock.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace base {
namespace {

thread_local int32_t cached_thread_id = 0;

// A forked child keeps the parent thread's cached id; the child handler
// runs in the child's only thread, which is the one that forked.
void forget_thread_id_after_fork() { cached_thread_id = 0; }

const bool fork_handler_registered = [] {
    pthread_atfork(nullptr, nullptr, forget_thread_id_after_fork);
    return true;
}();

}  // namespace

int32_t current_thread_id() {
    if (cached_thread_id == 0)
        cached_thread_id = static_cast<int32_t>(syscall(SYS_gettid));
    return cached_thread_id;
}

// ---- spinlock_t ----

void spinlock_t::lock() {
    while (word_.exchange(1, std::memory_order_seq_cst) == 1)
        cpu_relax();
}

bool spinlock_t::try_lock() { return word_.exchange(1, std::memory_order_seq_cst) != 1; }

// A release store publishes the guarded writes just as an exchange would,
// without a locked instruction.
void spinlock_t::unlock() { word_.store(0, std::memory_order_release); }

// ---- recursive_mutex_t ----

recursive_mutex_t::recursive_mutex_t() {
    (void)fork_handler_registered;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

recursive_mutex_t::~recursive_mutex_t() { pthread_mutex_destroy(&mutex_); }

void recursive_mutex_t::lock() {
    pthread_mutex_lock(&mutex_);
    if (++depth_ == 1)
        owner_.store(current_thread_id(), std::memory_order_release);
}

bool recursive_mutex_t::try_lock() {
    if (pthread_mutex_trylock(&mutex_) != 0)
        return false;
    if (++depth_ == 1)
        owner_.store(current_thread_id(), std::memory_order_release);
    return true;
}

void recursive_mutex_t::unlock() {
    if (--depth_ == 0)
        owner_.store(0, std::memory_order_release);
    pthread_mutex_unlock(&mutex_);
}

bool recursive_mutex_t::is_locked_by_current_thread() const {
    return owner_.load(std::memory_order_acquire) == current_thread_id();
}

// ---- semaphore_t ----

timespec semaphore_deadline(const timespec& now, uint32_t milliseconds) {
    // 64-bit sum: now.tv_nsec < 1e9 plus at most 999e6, no overflow.
    int64_t nanoseconds = int64_t(now.tv_nsec) + int64_t(milliseconds % 1000) * 1000000;
    timespec deadline;
    deadline.tv_sec = now.tv_sec + time_t(milliseconds / 1000) + time_t(nanoseconds / 1000000000);
    deadline.tv_nsec = long(nanoseconds % 1000000000);
    return deadline;
}

semaphore_t::semaphore_t(uint32_t initial_count) : logger_("semaphore") {
    if (sem_init(&semaphore_, 0, initial_count) != 0)
        logger_.explode("sem_init failed (%d)", errno);
}

semaphore_t::~semaphore_t() {
    if (sem_destroy(&semaphore_) != 0)
        logger_.explode("sem_destroy failed (%d)", errno);
}

void semaphore_t::post() {
    if (sem_post(&semaphore_) != 0)
        logger_.explode("sem_post failed (%d)", errno);
}

int semaphore_t::wait() {
    while (sem_wait(&semaphore_) != 0) {
        if (errno != EINTR)
            logger_.explode("sem_wait failed (%d)", errno);
    }
    return 0;
}

bool semaphore_t::timed_wait(uint32_t milliseconds) {
    timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    const timespec deadline = semaphore_deadline(now, milliseconds);
    while (sem_timedwait(&semaphore_, &deadline) != 0) {
        if (errno == ETIMEDOUT)
            return false;
        if (errno != EINTR)
            logger_.explode("sem_timedwait failed (%d)", errno);
    }
    return true;
}

bool semaphore_t::try_wait() {
    while (sem_trywait(&semaphore_) != 0) {
        if (errno == EAGAIN)
            return false;
        if (errno != EINTR)
            logger_.explode("sem_trywait failed (%d)", errno);
    }
    return true;
}

}  // namespace base
