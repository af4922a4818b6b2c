// base/ipc/interprocess_mutex.h: a robust, recursive, process-shared mutex
// that lives in a shared-memory segment of its own.
#pragma once

#include <cstdint>

#include "base/ipc/shared_memory.h"
#include "base/log/log.h"

namespace base {

class object_name_t;

// What a lock attempt gave.
enum class lock_result_t : uint8_t {
    acquired = 0,
    // Acquired, but the previous holder died while holding it: the mutex
    // was made consistent again, and the data it guards may be half
    // written. The caller repairs or discards that data.
    recovered = 1,
    // Not acquired (closed, or the mutex is unusable): the caller must not
    // touch the guarded data and must not unlock.
    failed = 2,
};

// Segment layout: the pthread mutex, then a ready word that the creator
// sets once the mutex is initialised, so an opener never uses a
// zero-filled (private, non-robust) mutex. One owner object per process
// and thread at a time; lock/unlock from any thread of the owner.
//
// The segment is writable by the peers that share it, so no lock waits for
// ever: a lock gives up after lock_timeout_ms(), and a mutex whose bytes
// are not the kind this process initialises (overwritten by a peer, or a
// segment shrunk under the mapping) is refused. Both fail the lock with a
// log line; the caller then treats what the mutex guards as broken.
class interprocess_mutex_t {
public:
    interprocess_mutex_t();  // closed
    interprocess_mutex_t(const interprocess_mutex_t&) = delete;
    interprocess_mutex_t& operator=(const interprocess_mutex_t&) = delete;
    ~interprocess_mutex_t();  // close()

    // Opens or creates the segment of `name`; the creator initialises the
    // mutex, an opener waits (up to about a second) for the creator to
    // finish. False when the segment cannot be opened, is too small, or
    // was never initialised.
    bool open(const object_name_t& name);
    // Opens the segment of `name` only when it exists: a party that must
    // never make the object (it could outlive its owner's removal).
    bool open_existing(const object_name_t& name);
    bool is_valid() const;
    // Recursive: the holding thread may lock again (unlock as often).
    // Spins a few microseconds for a holder that is about to let go, then
    // sleeps; waits at most lock_timeout_ms() (or `timeout_ms`), then fails; fails
    // sooner (within about 100 ms) when SIGTERM or SIGINT is pending, so a
    // process that reads them through a signalfd still stops promptly.
    [[nodiscard]] lock_result_t lock();
    [[nodiscard]] lock_result_t lock(uint32_t timeout_ms);
    // False (logged) when the mutex is not held by the calling thread, the
    // segment is closed, or a peer shrank it since the lock.
    bool unlock();
    // Unmaps the segment; the object stays for the other processes.
    void close();
    // The end of this process's use: same as close().
    void destroy();

    bool creator() const { return creator_; }
    // For a creator that is root and makes the mutex for one peer; see
    // shared_memory_t::set_access. Before open.
    void set_access(uint32_t permissions, int32_t owner_uid);
    // See shared_memory_t: trusted owner and replacement of planted
    // segments. Before open.
    void set_allowed_owner(int32_t uid) { segment_.set_allowed_owner(uid); }
    void set_replace_foreign(bool replace) { segment_.set_replace_foreign(replace); }
    // The segment is a file of the folder of `folder_fd`; see
    // shared_memory_t::set_folder. Before open.
    void set_folder(int folder_fd) { segment_.set_folder(folder_fd); }
    // Keeps the mutex mapped and closes its descriptor (unlinked() is
    // false from then on). After open.
    void close_descriptor() { segment_.close_descriptor(); }
    // A peer shrank the segment: the mutex is gone.
    bool broken() const { return segment_.broken(); }
    // The segment was removed while mapped here: processes that open the
    // name now get another mutex.
    bool unlinked() const { return segment_.unlinked(); }

    // The longest wait of a lock, process-wide (default 2000 ms; tests
    // shorten it). Any thread.
    static uint32_t lock_timeout_ms();
    static void set_lock_timeout_ms(uint32_t timeout_ms);

    // Bytes of the segment: the mutex (at least 40 bytes) and the ready
    // word.
    static uint32_t segment_size();

private:
    bool attach(const object_name_t& name, bool create);

    logger_t logger_;
    bool creator_ = false;
    shared_memory_t segment_;
};

// Holds an interprocess mutex for a scope when the lock succeeded.
class interprocess_lock_t {
public:
    explicit interprocess_lock_t(interprocess_mutex_t& mutex);
    interprocess_lock_t(const interprocess_lock_t&) = delete;
    interprocess_lock_t& operator=(const interprocess_lock_t&) = delete;
    ~interprocess_lock_t();  // unlocks unless the lock failed

    lock_result_t result() const { return result_; }
    bool held() const { return result_ != lock_result_t::failed; }
    // The previous holder died: the guarded data is suspect.
    bool recovered() const { return result_ == lock_result_t::recovered; }

private:
    interprocess_mutex_t& mutex_;
    lock_result_t result_;
};

}  // namespace base
