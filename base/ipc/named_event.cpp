#include "base/ipc/named_event.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "base/errors/exception.h"
#include "base/ipc/shared_memory.h"
#include "base/system/folders.h"

namespace base {

namespace {

uint64_t monotonic_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

// Open failures that mean "something else sits at the path" (a planted
// link, a FIFO of another user): the event cannot be trusted, which is not
// a fault of this process.
bool is_refusal(int error) {
    return error == ELOOP || error == EACCES || error == EPERM || error == ENXIO ||
           error == ENOTDIR || error == EISDIR;
}

}  // namespace

named_event_t::named_event_t()
    : logger_("named_event"),
      channels_(new channel_t[max_channels]),
      name_(object_kind_t::none, "unknown", "", 0) {}

named_event_t::~named_event_t() { close(); }

string_t named_event_t::channel_path(const object_name_t& name, uint32_t index) {
    string_t path = temp_folder();
    path_append(path, string_t::format("%s_subevt_%u", name.system_name().c_str(), index));
    return path;
}

void named_event_t::remove(const object_name_t& name) {
    for (uint32_t i = 0; i < max_channels; ++i)
        unlink(channel_path(name, i).c_str());
    shared_memory_t::remove(name.with_suffix("event_mtx"));
}

void named_event_t::set_allowed_owner(int32_t uid) {
    allowed_owner_ = uid;
    mutex_.set_allowed_owner(uid);
}

void named_event_t::set_replace_foreign(bool replace) {
    replace_foreign_ = replace;
    mutex_.set_replace_foreign(replace);
}

void named_event_t::set_access(uint32_t permissions, int32_t owner_uid) {
    permissions_ = permissions & 0666;
    owner_uid_ = owner_uid;
    if (owner_uid >= 0)
        set_allowed_owner(owner_uid);
    mutex_.set_access(permissions, owner_uid);
}

bool named_event_t::open(const object_name_t& name) {
    close();
    if (!mutex_.open(name.with_suffix("event_mtx")))
        return false;
    name_ = name;
    resize(1);
    if (channel_count_.load(std::memory_order_acquire) == 0) {
        logger_.error("event %s cannot be opened", name.system_name().c_str());
        close();
        return false;
    }
    open_.store(true, std::memory_order_release);
    return true;
}

void named_event_t::check_open(const char* operation) const {
    if (!open_.load(std::memory_order_acquire))
        logger_.explode("%s on event %s, which is not open", operation,
                        name_.system_name().c_str());
}

void named_event_t::check_direct_wait(const char* operation) const {
    check_open(operation);
    if (wanted_count_.load(std::memory_order_acquire) > 1)
        logger_.explode("%s on event %s with %u channels", operation, name_.system_name().c_str(),
                        wanted_count_.load(std::memory_order_relaxed));
}

void named_event_t::resize(uint32_t count) {
    if (epoll_fd_ >= 0)
        logger_.explode("event %s: resize after prepare_wait", name_.system_name().c_str());
    if (count > max_channels) {
        logger_.error("event %s: %u channels asked, %u kept", name_.system_name().c_str(), count,
                      max_channels);
        count = max_channels;
    }
    interprocess_lock_t lock(mutex_);
    uint32_t wanted = wanted_count_.load(std::memory_order_relaxed);
    if (wanted >= count) {
        // Every opener asks for what it needs; a smaller ask than the event
        // has is normal (a one-worker pool asks for one) and changes nothing.
        if (wanted > count)
            logger_.debug("event %s: resize to %u ignored, %u channels wanted already",
                          name_.system_name().c_str(), count, wanted);
        return;
    }
    uint32_t have = channel_count_.load(std::memory_order_relaxed);
    while (have < count && create_channel(have))
        have = channel_count_.load(std::memory_order_relaxed);
    wanted_count_.store(have, std::memory_order_release);
}

bool fifo_is_usable(int fd, int64_t allowed_owner, uint32_t& owner) {
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    owner = uint32_t(info.st_uid);
    return S_ISFIFO(info.st_mode) && (info.st_uid == 0 || info.st_uid == geteuid() ||
                                      (allowed_owner >= 0 && info.st_uid == uid_t(allowed_owner)));
}

bool same_open_file(int fd_a, int fd_b) {
    struct stat a, b;
    return fstat(fd_a, &a) == 0 && fstat(fd_b, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool named_event_t::create_channel(uint32_t index) {
    channel_t& channel = channels_[index];
    channel.index = int32_t(index);
    channel.path = channel_path(name_, index);
    const char* path = channel.path.c_str();

    bool made = mkfifo(path, 0600) == 0;
    if (!made && errno != EEXIST)
        logger_.explode("FIFO %s cannot be created: errno %d", path, errno);

    // O_NOFOLLOW and the type and owner checks: /tmp is writable by
    // everybody, and a planted link or file must not be used.
    int read_fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (read_fd < 0) {
        if (is_refusal(errno)) {
            logger_.error("FIFO %s cannot be opened for reading: errno %d", path, errno);
            return false;
        }
        logger_.explode("FIFO %s cannot be opened for reading: errno %d", path, errno);
    }
    uint32_t owner = 0;
    if (!fifo_is_usable(read_fd, allowed_owner_, owner)) {
        ::close(read_fd);
        if (replace_foreign_ && !made) {
            // unlink removes a planted link itself, not what it names.
            logger_.warning("%s belonged to uid %u: removed and made anew", path, unsigned(owner));
            unlink(path);
            replace_foreign_ = false;  // one attempt
            const bool replaced = create_channel(index);
            replace_foreign_ = true;
            return replaced;
        }
        logger_.error("%s is not a FIFO this process may use", path);
        return false;
    }
    // The umask plays no part: openers of other users need read and write.
    if (made && (fchmod(read_fd, mode_t(permissions_)) != 0 ||
                 (owner_uid_ >= 0 && fchown(read_fd, uid_t(owner_uid_), gid_t(-1)) != 0))) {
        logger_.error("FIFO %s: access cannot be set: errno %d", path, errno);
        ::close(read_fd);
        unlink(path);
        return false;
    }
    // Opens at once: this process holds a read end.
    int write_fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (write_fd < 0) {
        int error = errno;
        ::close(read_fd);
        if (is_refusal(error)) {
            logger_.error("FIFO %s cannot be opened for writing: errno %d", path, error);
            return false;
        }
        logger_.explode("FIFO %s cannot be opened for writing: errno %d", path, error);
    }
    if (!same_open_file(read_fd, write_fd)) {
        logger_.error("FIFO %s was replaced while it was opened", path);
        ::close(read_fd);
        ::close(write_fd);
        return false;
    }
    channel.read_fd = read_fd;
    channel.write_fd = write_fd;
    channel_count_.store(index + 1, std::memory_order_release);
    return true;
}

bool named_event_t::prepare_wait() {
    check_open("prepare_wait");
    check_direct_wait("prepare_wait");
    if (epoll_fd_ >= 0)
        return true;
    int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) {
        logger_.error("event %s: epoll_create1 failed: errno %d", name_.system_name().c_str(),
                      errno);
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = channels_[0].read_fd;
    if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, channels_[0].read_fd, &event) != 0) {
        logger_.error("event %s: epoll_ctl failed: errno %d", name_.system_name().c_str(), errno);
        ::close(epoll_fd);
        return false;
    }
    epoll_fd_ = epoll_fd;
    return true;
}

void named_event_t::signal() {
    check_open("signal");
    static const char byte = '*';
    const uint32_t count = channel_count_.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count; ++i) {
        ssize_t n;
        do {
            n = write(channels_[i].write_fd, &byte, 1);
        } while (n < 0 && errno == EINTR);
        if (n == 1)
            return;
        if (errno != EAGAIN)
            logger_.explode("event %s: write to channel %u failed: errno %d",
                            name_.system_name().c_str(), i, errno);
    }
    // Every channel is full: the event is signalled already; one more byte
    // is only tried so that a drained channel cannot be missed.
    const uint32_t wanted = wanted_count_.load(std::memory_order_acquire);
    if (count == 0 || wanted == 0)
        return;
    uint32_t i = uint32_t(rand()) % wanted;
    if (i >= count)
        i = count - 1;
    if (write(channels_[i].write_fd, &byte, 1) < 0 && errno != EAGAIN && errno != EINTR)
        logger_.explode("event %s: write to channel %u failed: errno %d",
                        name_.system_name().c_str(), i, errno);
}

wait_result_t named_event_t::wait() { return wait_for(0); }

wait_result_t named_event_t::wait_for(uint32_t timeout_ms) {
    check_direct_wait("wait_for");
    if (epoll_fd_ < 0)
        logger_.explode("event %s: wait without prepare_wait", name_.system_name().c_str());
    const uint64_t deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        int wait_ms = -1;
        if (timeout_ms != 0) {
            uint64_t now = monotonic_ms();
            wait_ms = now >= deadline ? 0 : int(deadline - now);
        }
        epoll_event event;
        int n = epoll_wait(epoll_fd_, &event, 1, wait_ms);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            logger_.error("event %s: epoll_wait failed: errno %d", name_.system_name().c_str(),
                          errno);
            return wait_error;
        }
        if (n == 0)
            return wait_timeout;
        char byte;
        if (read(channels_[0].read_fd, &byte, 1) == 1)
            return wait_ready;
        // Another process waiting on the same FIFO took the byte first:
        // wait on for the rest of the time.
        if (errno == EAGAIN || errno == EINTR)
            continue;
        logger_.error("event %s: read failed: errno %d", name_.system_name().c_str(), errno);
        return wait_error;
    }
}

bool named_event_t::is_valid() const { return channel_count_.load(std::memory_order_acquire) != 0; }

int named_event_t::fd() const {
    if (channel_count_.load(std::memory_order_acquire) == 0)
        throw invalid_state_exception_t("Get first on empty container.");
    return channels_[0].read_fd;
}

void named_event_t::reset(uint32_t index) {
    check_open("reset");
    if (index >= wanted_count_.load(std::memory_order_acquire))
        logger_.explode("event %s: reset of channel %u beyond %u", name_.system_name().c_str(),
                        index, wanted_count_.load(std::memory_order_relaxed));
    if (index >= channel_count_.load(std::memory_order_acquire))
        throw invalid_argument_exception_t("index");
    if (drain_) {
        drain_channel(index);
        return;
    }
    char byte;
    if (read(channels_[index].read_fd, &byte, 1) == 1)
        return;
    // Every process watching the channel wakes on its byte, and only one
    // of them gets it.
    if (errno == EAGAIN)
        logger_.debug("event %s: channel %u was empty", name_.system_name().c_str(), index);
    else
        logger_.error("event %s: read of channel %u failed: errno %d", name_.system_name().c_str(),
                      index, errno);
}

void named_event_t::drain_channel(uint32_t index) {
    // A FIFO holds at most a few pages: a bounded number of reads empties
    // it, and bytes written meanwhile wake the watcher once more.
    static constexpr uint32_t max_reads = 32;
    char bytes[4096];
    for (uint32_t i = 0; i < max_reads; ++i) {
        const ssize_t n = read(channels_[index].read_fd, bytes, sizeof bytes);
        if (n == ssize_t(sizeof bytes))
            continue;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            logger_.error("event %s: read of channel %u failed: errno %d",
                          name_.system_name().c_str(), index, errno);
        return;
    }
}

int named_event_t::fd_at(uint32_t index) const {
    if (index >= wanted_count_.load(std::memory_order_acquire))
        logger_.explode("event %s: channel %u beyond %u", name_.system_name().c_str(), index,
                        wanted_count_.load(std::memory_order_relaxed));
    return channels_[index].read_fd;
}

uint32_t named_event_t::channel_count() const {
    return channel_count_.load(std::memory_order_acquire);
}

void named_event_t::close_channels() {
    const uint32_t count = channel_count_.exchange(0, std::memory_order_acq_rel);
    for (uint32_t i = 0; i < count; ++i) {
        channel_t& channel = channels_[i];
        ::close(channel.read_fd);
        ::close(channel.write_fd);
        channel.read_fd = -1;
        channel.write_fd = -1;
        channel.path = string_t();
    }
    // The numbers may come back for other files while this event lives.
    renew_identity();
}

void named_event_t::close() {
    open_.store(false, std::memory_order_release);
    wanted_count_.store(0, std::memory_order_release);
    if (epoll_fd_ >= 0)
        ::close(epoll_fd_);
    epoll_fd_ = -1;
    close_channels();
    mutex_.close();
}

}  // namespace base
