#include "base/ipc/interprocess_mutex.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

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

// The C library links each robust mutex a thread holds into that thread's
// list (the kernel releases them when the thread dies), through two
// pointers kept inside the mutex itself, and writes through them at every
// later lock and unlock of the thread. A peer that shrinks or overwrites
// a held mutex leaves it linked there (the library no longer knows it for
// one of its own), and the unmapping at close turns the link into a hole
// the next write faults on. So each thread keeps its own record of the
// mutexes of ours it holds, oldest first, and takes a dead or unmapped one
// out of the library's list by hand.
thread_local std::vector<pthread_mutex_t*> held_here;

robust_list_head* thread_list_head() {
    thread_local robust_list_head* head = [] {
        robust_list_head* h = nullptr;
        size_t length = 0;
        return syscall(SYS_get_robust_list, 0, &h, &length) == 0 ? h : nullptr;
    }();
    return head;
}

// Entries of the list are the addresses of the mutexes' `next` pointers;
// the `prev` pointer sits just before it.
robust_list* list_entry(pthread_mutex_t* mutex) {
    return reinterpret_cast<robust_list*>(&mutex->__data.__list.__next);
}

robust_list* without_flag(robust_list* entry) {
    return reinterpret_cast<robust_list*>(reinterpret_cast<uintptr_t>(entry) & ~uintptr_t(1));
}

void note_held(pthread_mutex_t* mutex) {
    if (std::find(held_here.begin(), held_here.end(), mutex) == held_here.end())
        held_here.push_back(mutex);
}

// After an unlock: the thread no longer owns it at all (every recursive
// level is gone).
void note_released(pthread_mutex_t* mutex) {
    const int owner = std::atomic_ref<int>(mutex->__data.__owner).load(std::memory_order_relaxed);
    if (owner == current_thread_id())
        return;
    held_here.erase(std::remove(held_here.begin(), held_here.end(), mutex), held_here.end());
}

// Takes `mutex` out of this thread's robust list, if it is there, and out
// of held_here. Its neighbours in the list come from held_here (the
// library links them newest first), never from the pointers inside the
// mutex: a peer may have zeroed or written them. A mutex not in held_here
// is taken as the newest (linked by a lock that then found it broken).
void unlink_from_thread(pthread_mutex_t* mutex) {
    const auto at = std::find(held_here.begin(), held_here.end(), mutex);
    const size_t index = size_t(at - held_here.begin());
    if (robust_list_head* head = thread_list_head()) {
        robust_list* const entry = list_entry(mutex);
        robust_list* newer =
            index + 1 < held_here.size() ? list_entry(held_here[index + 1]) : &head->list;
        robust_list* older = index > 0 ? list_entry(held_here[index - 1]) : &head->list;
        if (without_flag(newer->next) == entry) {
            newer->next = older;
            // The `prev` pointer sits just before `next`; the list head
            // has none of its own.
            if (older != &head->list)
                reinterpret_cast<robust_list**>(older)[-1] = newer;
        }
        if (without_flag(head->list_op_pending) == entry)
            head->list_op_pending = nullptr;
    }
    if (at != held_here.end())
        held_here.erase(at);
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
    if ((r == 0 || r == EOWNERDEAD) && segment_.broken()) {
        // The lock went to zero pages that replaced a shrunk segment.
        unlink_from_thread(mutex);
        logger_.error("mutex %s: its segment was shrunk by a peer", segment_.system_name().c_str());
        return lock_result_t::failed;
    }
    if (r == 0 || r == EOWNERDEAD)
        note_held(mutex);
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
        note_released(mutex);
        return lock_result_t::failed;
    }
    logger_.error("mutex %s cannot be locked: error %d", segment_.system_name().c_str(), r);
    return lock_result_t::failed;
}

bool interprocess_mutex_t::unlock() {
    if (!segment_.is_valid())
        return false;
    pthread_mutex_t* mutex = mutex_at(segment_);
    // Read first: a segment shrunk since the lock faults here and reads
    // zeros, and neither they nor a peer's scribbles are a mutex to hand
    // to the library.
    const int kind = std::atomic_ref<int>(mutex->__data.__kind).load(std::memory_order_relaxed);
    const bool ours = !segment_.broken() && kind == expected_kind();
    const int r = ours ? pthread_mutex_unlock(mutex) : EINVAL;
    // (It may also have shrunk during the unlock.)
    if (!ours || segment_.broken()) {
        unlink_from_thread(mutex);
        logger_.error(
            "mutex %s is no longer a mutex of ours (type %d): a peer shrank or overwrote it",
            segment_.system_name().c_str(), kind);
        return false;
    }
    if (r != 0) {
        logger_.error("mutex %s cannot be unlocked: error %d", segment_.system_name().c_str(), r);
        return false;
    }
    note_released(mutex);
    return true;
}

void interprocess_mutex_t::close() {
    // Still held by this thread (a lock that failed half way, or a
    // caller's slip): its links must not point into the unmapped pages.
    if (segment_.is_valid() &&
        std::find(held_here.begin(), held_here.end(), mutex_at(segment_)) != held_here.end())
        unlink_from_thread(mutex_at(segment_));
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
