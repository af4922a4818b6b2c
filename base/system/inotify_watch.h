// base/system/inotify_watch.h: an inotify watch on one path, waitable through the
// reactor. Any event only says that the watched folder or file changed.
#pragma once

#include <cstdint>

#include "base/log/log.h"          // held by value
#include "base/text/string.h"      // held by value
#include "base/threads/reactor.h"  // base class

namespace base {

// States: no descriptor (inotify could not be made: every watch fails),
// idle, watching. The descriptor is non-blocking and readable while events
// are queued; wait() and drain() consume up to one event record each. No
// lock: one thread at a time.
class file_watch_t : public reactor_handler_t {
public:
    // Watched events: modify, attributes, moves in and out, create, delete.
    static constexpr uint32_t event_mask = 0x3C6;

    file_watch_t();
    ~file_watch_t() override;

    // Watches `path` instead of any earlier path. False (and nothing
    // changes) without an inotify descriptor; false when the path cannot be
    // watched (then idle).
    [[nodiscard]] bool watch(const string_t& path);
    void unwatch();
    // Reads and drops up to one queued event record; nothing when idle.
    void drain();
    // The watched path ("" when idle).
    string_t path() const { return path_; }

    // wait_ready when an event was consumed; wait_error when idle, or
    // nothing was queued, or the read failed. Never blocks.
    wait_result_t wait() override;
    bool is_valid() const override;
    int fd() const override;

private:
    // Bytes read, 0 when nothing was read.
    uint32_t read_event();

    logger_t logger_;
    string_t path_;
    int32_t inotify_fd_ = -1;
    int32_t watch_fd_ = -1;
};

}  // namespace base
