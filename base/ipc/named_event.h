// base/ipc/named_event.h: an auto-reset event shared by name between
// processes, built from FIFOs in the temporary folder, and waitable through
// the reactor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/ipc/interprocess_mutex.h"
#include "base/ipc/object_name.h"
#include "base/log/log.h"
#include "base/text/string.h"
#include "base/threads/reactor.h"

namespace base {

// Checks of a FIFO opened by name in a folder that others may write, so a
// planted link, file or foreign FIFO is never used. True when `fd` is a
// FIFO owned by root, by this process's user or by `allowed_owner` (-1:
// nobody else); `owner` receives its owner either way (when fstat works).
[[nodiscard]] bool fifo_is_usable(int fd, int64_t allowed_owner, uint32_t& owner);
// True when both descriptors name the same file (device and inode).
[[nodiscard]] bool same_open_file(int fd_a, int fd_b);

// Every process that opens the same name opens the same FIFOs
// ("<temp folder>/<system name>_subevt_<i>"), so any process can signal
// and any can wait: each signal leaves one byte, each wait or reset takes
// one. Signals nobody waits for stay pending up to the FIFO's capacity.
// With several channels (one per pool worker, see resize) a signal goes to
// the first channel with room; channel 0 is common to every opener.
//
// signal, reset, fd, fd_at and the waits may be called from any thread;
// open, resize, prepare_wait and close belong to the owner. Misuse (an
// event that is not open, direct waits on several channels or without
// prepare_wait, resize after prepare_wait, a channel index beyond the
// wanted count) is logged at level explode.
class named_event_t : public reactor_handler_t {
public:
    // Closed; name kind none with scope "unknown".
    named_event_t();
    ~named_event_t() override;  // close()

    // Opens the event's mutex ("<name>_event_mtx") and channel 0. False
    // when the mutex cannot be opened or the FIFO at the channel's path is
    // not one this process may trust (a link, not a FIFO, or owned by
    // someone other than root, this user or the allowed peer).
    bool open(const object_name_t& name);
    // Direct waits through wait/wait_for (one channel only). False when
    // epoll cannot be set up (logged).
    bool prepare_wait();
    // One byte into the first channel with room; when all are full, the
    // event is signalled already.
    void signal();
    // Closes every channel (the FIFO files stay) and the wait set.
    void close();
    bool is_open() const { return open_.load(std::memory_order_acquire); }

    // A FIFO owned by `uid` is trusted too (root's processes opening the
    // objects of one user). -1: only root and this process's user.
    void set_allowed_owner(int32_t uid);
    // A FIFO or mutex segment of an untrusted owner is removed and made
    // anew instead of refused (for a root process's own objects). Before
    // open.
    void set_replace_foreign(bool replace);
    // For a root process that makes the event for one peer, before open:
    // FIFOs and the mutex this process creates get `permissions` (at most
    // 0666) and, with owner_uid >= 0, that owner, who is then trusted as
    // by set_allowed_owner. Default 0666, owner unchanged.
    void set_access(uint32_t permissions, int32_t owner_uid);
    // reset takes every pending byte of the channel instead of one: for a
    // single watcher that looks at the whole shared state on each wake-up,
    // so that bytes anyone may write cost it one wake-up, not one each.
    void set_drain(bool drain) { drain_ = drain; }

    // wait_for(0).
    wait_result_t wait() override;
    // Waits for one signal (0: no limit) and consumes it.
    wait_result_t wait_for(uint32_t timeout_ms) override;
    bool is_valid() const override;  // a channel exists
    // Read end of channel 0; throws invalid_state_exception_t "Get first on
    // empty container." when there is none.
    int fd() const override;
    // Consumes one signal of channel `index`. An empty channel is normal
    // here: another process watching it may have taken the byte.
    void reset(uint32_t index) override;
    // Makes sure `count` channels exist; fewer than now changes nothing.
    void resize(uint32_t count) override;
    int fd_at(uint32_t index) const override;

    uint32_t channel_count() const;
    const object_name_t& name() const { return name_; }

    // The FIFO path of channel `index` of an event named `name`.
    static string_t channel_path(const object_name_t& name, uint32_t index);
    // Removes the FIFOs (every channel slot) and the mutex segment of the
    // event `name`; for tests and clean-up of stale objects.
    static void remove(const object_name_t& name);

private:
    struct channel_t {
        int32_t read_fd = -1;
        int32_t write_fd = -1;
        int32_t index = 0;
        string_t path;
    };
    // Fixed slots and a published count: signal and fd_at read the
    // channels from any thread while resize appends.
    static constexpr uint32_t max_channels = 64;

    // Appends channel `index`; false when the FIFO is not trusted.
    bool create_channel(uint32_t index);
    void close_channels();
    // Reads channel `index` empty (set_drain).
    void drain_channel(uint32_t index);
    void check_open(const char* operation) const;
    void check_direct_wait(const char* operation) const;

    logger_t logger_;
    std::atomic<bool> open_{false};
    mutable interprocess_mutex_t mutex_;
    std::unique_ptr<channel_t[]> channels_;
    std::atomic<uint32_t> channel_count_{0};
    std::atomic<uint32_t> wanted_count_{0};
    object_name_t name_;
    int32_t epoll_fd_ = -1;
    int32_t allowed_owner_ = -1;
    bool replace_foreign_ = false;
    uint32_t permissions_ = 0666;
    int32_t owner_uid_ = -1;
    bool drain_ = false;
};

}  // namespace base
