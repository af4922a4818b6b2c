#include "base/ipc/interprocess_mutex.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>

#include "base/ipc/object_name.h"
#include "base/threads/lock.h"

namespace base {

namespace {

// 40 bytes is the x86_64 glibc mutex; other ABIs differ. Rounded up so the
// ready word that follows is aligned.
constexpr uint32_t mutex_bytes = (std::max<uint32_t>(40, sizeof(pthread_mutex_t)) + 7u) & ~7u;
// Written last by the creator: the mutex before it is initialised.
constexpr uint32_t ready_magic = 0x51784d31;
constexpr uint32_t ready_wait_ms = 1000;
std::atomic<uint32_t> lock_timeout{2000};

pthread_mutex_t* mutex_at(const shared_memory_t& segment) {
    return static_cast<pthread_mutex_t*>(segment.address());
}

std::atomic_ref<uint32_t> ready_word(const shared_memory_t& segment) {
    return std::atomic_ref<uint32_t>(
        *reinterpret_cast<uint32_t*>(static_cast<char*>(segment.address()) + mutex_bytes));
}

bool init_mutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return false;
    bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

// The type word glibc keeps in every mutex, as init_mutex leaves it. A
// peer that overwrites the mutex almost never keeps it, and a mutex of
// another type (priority inheritance, a stray owner list) must not be
// handed to the lock at all.
int expected_kind() {
    static const int kind = [] {
        pthread_mutex_t probe;
        if (!init_mutex(&probe))
            return -1;
        int k = probe.__data.__kind;
        pthread_mutex_destroy(&probe);
        return k;
    }();
    return kind;
}

constexpr uint32_t lock_slice_ms = 100;

// Holders keep the mutex for a few hundred nanoseconds (a copy of a control
// block): a waiter that spins this many rounds takes it as it comes free,
// without a futex sleep and the holder's wake-up call. Bounded, so a holder
// that was preempted costs a few microseconds of spinning, no more.
constexpr int spin_rounds = 256;
// The owner's thread id in the lock word; the bits above are the waiters'
// and owner-died flags.
constexpr int owner_tid_mask = 0x3fffffff;

// One try, then tries each time the lock word shows no owner (a dead
// owner's word has none either: the try gives EOWNERDEAD). EBUSY when the
// mutex stayed held.
int try_and_spin(pthread_mutex_t* mutex) {
    int r = pthread_mutex_trylock(mutex);
    std::atomic_ref<int> word(mutex->__data.__lock);
    for (int round = 0; r == EBUSY && round < spin_rounds; ++round) {
        cpu_relax();
        if ((word.load(std::memory_order_relaxed) & owner_tid_mask) == 0)
            r = pthread_mutex_trylock(mutex);
    }
    return r;
}

bool stop_signal_pending() {
    sigset_t pending;
    return sigpending(&pending) == 0 &&
           (sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1);
}

timespec deadline_after(uint32_t ms) {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += time_t(ms / 1000);
    t.tv_nsec += long(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

}  // namespace

uint32_t interprocess_mutex_t::lock_timeout_ms() {
    return lock_timeout.load(std::memory_order_relaxed);
}

void interprocess_mutex_t::set_lock_timeout_ms(uint32_t timeout_ms) {
    lock_timeout.store(timeout_ms, std::memory_order_relaxed);
}

interprocess_mutex_t::interprocess_mutex_t() : logger_("interprocess_mutex") {}

interprocess_mutex_t::~interprocess_mutex_t() { close(); }

uint32_t interprocess_mutex_t::segment_size() { return mutex_bytes + 8; }

void interprocess_mutex_t::set_access(uint32_t permissions, int32_t owner_uid) {
    segment_.set_access(permissions, owner_uid);
}

bool interprocess_mutex_t::open(const object_name_t& name) { return attach(name, true); }

bool interprocess_mutex_t::open_existing(const object_name_t& name) { return attach(name, false); }

bool interprocess_mutex_t::attach(const object_name_t& name, bool create) {
    close();
    if (!(create ? segment_.open_or_create(name, segment_size()) : segment_.open_existing(name)))
        return false;
    if (segment_.size() < segment_size()) {
        logger_.error("mutex %s: segment of %u bytes is too small", segment_.system_name().c_str(),
                      segment_.size());
        segment_.close();
        return false;
    }
    creator_ = segment_.created();
    std::atomic_ref<uint32_t> ready = ready_word(segment_);
    if (creator_) {
        if (!init_mutex(mutex_at(segment_))) {
            logger_.error("mutex %s cannot be initialised", segment_.system_name().c_str());
            segment_.close();
            creator_ = false;
            return false;
        }
        ready.store(ready_magic, std::memory_order_release);
        return true;
    }
    // The creator may be between its ftruncate and the initialisation:
    // a zero-filled mutex would be private and not robust.
    for (uint32_t waited = 0; ready.load(std::memory_order_acquire) != ready_magic; ++waited) {
        if (waited >= ready_wait_ms) {
            logger_.error("mutex %s was never initialised", segment_.system_name().c_str());
            segment_.close();
            return false;
        }
        timespec delay{0, 1000000L};
        nanosleep(&delay, nullptr);
    }
    if (mutex_at(segment_)->__data.__kind != expected_kind()) {
        logger_.error("mutex %s is not a mutex this process may use",
                      segment_.system_name().c_str());
        segment_.close();
        return false;
    }
    return true;
}

bool interprocess_mutex_t::is_valid() const { return segment_.is_valid(); }

lock_result_t interprocess_mutex_t::lock() { return lock(lock_timeout_ms()); }

lock_result_t interprocess_mutex_t::lock(uint32_t timeout_ms) {
    if (!segment_.is_valid())
        return lock_result_t::failed;
    pthread_mutex_t* mutex = mutex_at(segment_);
    const int kind = std::atomic_ref<int>(mutex->__data.__kind).load(std::memory_order_relaxed);
    if (segment_.broken() || kind != expected_kind()) {
        logger_.error("mutex %s is not a mutex this process may use (type %d)",
                      segment_.system_name().c_str(), kind);
        return lock_result_t::failed;
    }
    // Waited in slices: a process that reads its stop signals through a
    // descriptor (they are blocked, so they stay pending) serves them soon
    // even while a peer keeps the mutex.
    int r = try_and_spin(mutex);
    if (r == EBUSY)
        r = ETIMEDOUT;
    for (uint32_t waited = 0; r == ETIMEDOUT && waited < timeout_ms;) {
        const uint32_t slice = std::min(timeout_ms - waited, lock_slice_ms);
        const timespec deadline = deadline_after(slice);
        r = pthread_mutex_timedlock(mutex, &deadline);
        waited += slice;
        if (r == ETIMEDOUT && waited < timeout_ms && stop_signal_pending()) {
            logger_.error("mutex %s not acquired: a stop signal is pending",
                          segment_.system_name().c_str());
            return lock_result_t::failed;
        }
    }
    if (r == 0 && segment_.broken()) {
        // The lock went to zero pages that replaced a shrunk segment.
        logger_.error("mutex %s: its segment was shrunk by a peer", segment_.system_name().c_str());
        return lock_result_t::failed;
    }
    if (r == 0)
        return lock_result_t::acquired;
    if (r == ETIMEDOUT) {
        logger_.error("mutex %s not acquired within %u ms: its holder keeps it",
                      segment_.system_name().c_str(), timeout_ms);
        return lock_result_t::failed;
    }
    if (r == EOWNERDEAD) {
        // Without this every later lock fails with ENOTRECOVERABLE and
        // the processes would stop excluding each other.
        if (pthread_mutex_consistent(mutex) == 0) {
            logger_.warning("mutex %s: its holder died; the guarded data is suspect",
                            segment_.system_name().c_str());
            return lock_result_t::recovered;
        }
        logger_.error("mutex %s cannot be made consistent", segment_.system_name().c_str());
        pthread_mutex_unlock(mutex);
        return lock_result_t::failed;
    }
    logger_.error("mutex %s cannot be locked: error %d", segment_.system_name().c_str(), r);
    return lock_result_t::failed;
}

bool interprocess_mutex_t::unlock() {
    if (!segment_.is_valid())
        return false;
    int r = pthread_mutex_unlock(mutex_at(segment_));
    if (r != 0) {
        logger_.error("mutex %s cannot be unlocked: error %d", segment_.system_name().c_str(), r);
        return false;
    }
    return true;
}

void interprocess_mutex_t::close() {
    segment_.close();
    creator_ = false;
}

void interprocess_mutex_t::destroy() { close(); }

interprocess_lock_t::interprocess_lock_t(interprocess_mutex_t& mutex)
    : mutex_(mutex), result_(mutex.lock()) {}

interprocess_lock_t::~interprocess_lock_t() {
    if (result_ != lock_result_t::failed)
        mutex_.unlock();
}

}  // namespace base
