#include "base/system/inotify_watch.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace base {

namespace {

// One event record with a name of the maximum length.
constexpr size_t event_record_bytes = sizeof(inotify_event) + NAME_MAX + 1;

}  // namespace

file_watch_t::file_watch_t() : logger_("file_watch") {
    inotify_fd_ = inotify_init1(IN_CLOEXEC);
    if (inotify_fd_ < 0) {
        logger_.error("inotify_init failed: %d", errno);
        inotify_fd_ = -1;
        return;
    }
    const int flags = fcntl(inotify_fd_, F_GETFL);
    fcntl(inotify_fd_, F_SETFL, flags | O_NONBLOCK);
}

file_watch_t::~file_watch_t() {
    if (inotify_fd_ >= 0) {
        unwatch();
        close(inotify_fd_);
    }
}

bool file_watch_t::watch(const string_t& path) {
    if (inotify_fd_ < 0)
        return false;
    unwatch();
    path_ = path;
    watch_fd_ = inotify_add_watch(inotify_fd_, path.c_str(), event_mask);
    if (watch_fd_ < 0) {
        logger_.warning("cannot watch %s: %d", path.c_str(), errno);
        watch_fd_ = -1;
        path_.clear();
    }
    return is_valid();
}

void file_watch_t::unwatch() {
    if (!is_valid())
        return;
    inotify_rm_watch(inotify_fd_, watch_fd_);
    watch_fd_ = -1;
    path_.clear();
}

uint32_t file_watch_t::read_event() {
    if (!is_valid())
        return 0;
    alignas(inotify_event) char record[event_record_bytes];
    const ssize_t n = read(inotify_fd_, record, sizeof record);
    return n > 0 ? uint32_t(n) : 0;
}

void file_watch_t::drain() { read_event(); }

wait_result_t file_watch_t::wait() { return read_event() ? wait_ready : wait_error; }

bool file_watch_t::is_valid() const { return inotify_fd_ >= 0 && watch_fd_ >= 0; }

int file_watch_t::fd() const { return inotify_fd_; }

}  // namespace base
