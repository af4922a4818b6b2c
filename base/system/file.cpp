#include "base/system/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/errors/exception.h"
#include "base/time/clock.h"

namespace base {
namespace {

int open_flags(int32_t access, int32_t disposition, bool& uses_mode) {
    // Close-on-exec: the system starts helper processes, which must not
    // inherit open configuration files.
    int flags = (access == file_read_write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    uses_mode = false;
    if (disposition == file_open_or_create || disposition == file_open_or_create_twin) {
        flags |= O_CREAT;
        uses_mode = true;
    } else if (disposition == file_create_or_truncate ||
               disposition == file_create_or_truncate_twin) {
        flags |= O_CREAT | O_TRUNC;
        uses_mode = true;
    }
    return flags;
}

}  // namespace

file_t::file_t() : logger_("file") {}

file_t::file_t(const string_t& path, int32_t access, int32_t disposition, uint32_t reserved,
               uint32_t mode)
    : logger_("file") {
    // A failure stays readable through is_open and last_error.
    (void)reopen(path, access, disposition, reserved, mode);
}

file_t::~file_t() { close_fd(); }

void file_t::store_errno(int error_number) { last_error_ = io_code_from_errno(error_number); }

void file_t::close_fd() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool file_t::reopen(const string_t& path, int32_t access, int32_t disposition, uint32_t,
                    uint32_t mode) {
    close_fd();
    path_ = path;
    bool uses_mode = false;
    int flags = open_flags(access, disposition, uses_mode);
    int fd = uses_mode ? ::open(path_.c_str(), flags, mode_t(mode)) : ::open(path_.c_str(), flags);
    if (fd < 0) {
        int e = errno;
        logger_.warning("cannot open '%s': errno %i (%s)", path_.c_str(), e, strerror(e));
        store_errno(e);
        return false;
    }
    fd_ = fd;
    last_error_ = io_ok;
    return true;
}

void file_t::reset() {
    close_fd();
    path_.clear();
}

uint32_t file_t::read(void* buffer, uint32_t count, uint32_t* io_code) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, count - done);
        if (n == 0)
            break;
        if (n < 0) {
            store_errno(errno);
            if (io_code)
                *io_code = uint32_t(last_error_);
            break;
        }
        done += uint32_t(n);
    }
    return done;
}

int32_t file_t::read_checked(void* buffer, uint32_t count) {
    if (fd_ < 0)
        throw file_io_exception_t(io_invalid_handle);
    // The result is signed 32-bit: one call never asks for more.
    if (count > uint32_t(INT32_MAX))
        count = INT32_MAX;
    ssize_t n = ::read(fd_, buffer, count);
    if (n < 0) {
        store_errno(errno);
        throw file_io_exception_t(last_error_);
    }
    if (last_error_ != io_ok)
        throw file_io_exception_t(last_error_);
    if (n == 0)
        throw file_io_exception_t(io_end_of_file);
    return int32_t(n);
}

uint32_t file_t::write(const void* bytes, uint32_t count, uint32_t* io_code) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, static_cast<const char*>(bytes) + done, count - done);
        if (n == 0)
            break;
        if (n < 0) {
            store_errno(errno);
            if (io_code)
                *io_code = uint32_t(last_error_);
            break;
        }
        done += uint32_t(n);
    }
    return done;
}

void file_t::write_checked(const void* bytes, uint32_t count) {
    if (fd_ < 0)
        throw file_io_exception_t(io_invalid_handle);
    uint32_t done = write(bytes, count);
    if (done < count) {
        // A write that took nothing leaves no code; it is still a failure
        // and must not be raised as io_ok.
        throw file_io_exception_t(last_error_ != io_ok ? last_error_ : io_unknown_error);
    }
    if (last_error_ != io_ok)
        throw file_io_exception_t(last_error_);
}

void file_t::write_string(const string_t& text) { write(text.c_str(), text.length()); }

uint64_t file_t::size() {
    if (fd_ < 0) {
        last_error_ = io_invalid_handle;
        return 0;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        store_errno(errno);
        return 0;
    }
    return uint64_t(st.st_size);
}

uint64_t file_t::tell() {
    off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at < 0) {
        store_errno(errno);
        return 0;
    }
    return uint64_t(at);
}

bool file_t::seek(int32_t offset, int32_t origin) {
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    if (lseek(fd_, off_t(offset), whence) < 0) {
        int e = errno;
        logger_.error("seek of fd %i to %i (origin %i) failed: errno %i", fd_, offset, origin, e);
        store_errno(e);
        return false;
    }
    return true;
}

bool file_t::seek_to(uint64_t offset) {
    if (fd_ < 0) {
        last_error_ = io_invalid_handle;
        return false;
    }
    // Offsets beyond the signed range are refused by lseek itself (EINVAL).
    if (lseek(fd_, off_t(offset), SEEK_SET) < 0) {
        int e = errno;
        logger_.error("seek of fd %i to %llu failed: errno %i", fd_,
                      static_cast<unsigned long long>(offset), e);
        store_errno(e);
        return false;
    }
    return true;
}

bool file_t::truncate() {
    if (fd_ < 0) {
        last_error_ = io_invalid_handle;
        return false;
    }
    if (ftruncate(fd_, 0) != 0) {
        store_errno(errno);
        return false;
    }
    return true;
}

void file_t::set_size(uint64_t length) {
    if (fd_ < 0)
        return;
    if (ftruncate(fd_, off_t(length)) != 0)
        store_errno(errno);
}

bool file_t::sync() {
    last_error_ = io_ok;
    if (fsync(fd_) != 0)
        store_errno(errno);
    return last_error_ == io_ok;
}

bool file_t::lock(bool exclusive) {
    if (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        int e = errno;
        logger_.warning("lock of '%s' failed: errno %i", path_.c_str(), e);
        store_errno(e);
        return false;
    }
    return true;
}

bool file_t::unlock() {
    if (flock(fd_, LOCK_UN) != 0) {
        int e = errno;
        logger_.warning("unlock of '%s' failed: errno %i", path_.c_str(), e);
        store_errno(e);
        return false;
    }
    return true;
}

bool file_t::copy_owner_from(const file_t& other) {
    last_error_ = io_ok;
    struct stat st;
    if (fstat(other.fd_, &st) != 0)
        store_errno(errno);
    else if (fchown(fd_, st.st_uid, st.st_gid) != 0)
        store_errno(errno);
    return last_error_ == io_ok;
}

bool file_t::replace_from(const string_t& source_path) {
    last_error_ = io_ok;
    if (rename(source_path.c_str(), path_.c_str()) != 0)
        store_errno(errno);
    return last_error_ == io_ok;
}

bool file_t::set_times(uint64_t, uint64_t access_us, uint64_t modify_us, int32_t mode,
                       uint32_t allowed_mode_bits) {
    // On the descriptor, not the path: the path may have been replaced by
    // another file (or a link) since it was opened.
    if (fd_ < 0) {
        last_error_ = io_invalid_handle;
        return false;
    }
    struct timespec times[2] = {};
    times[0].tv_sec = time_t(us_to_seconds(access_us));
    times[1].tv_sec = time_t(us_to_seconds(modify_us));
    if (futimens(fd_, times) != 0) {
        store_errno(errno);
        return false;
    }
    // Setuid, setgid and sticky bits only when the caller asks for them.
    if (mode != -1 && fchmod(fd_, mode_t(uint32_t(mode) & allowed_mode_bits & 07777)) != 0) {
        store_errno(errno);
        return false;
    }
    return true;
}

namespace {

int close_owned(int fd) {
    if (fd < 0)
        return -1;
    if (fd <= 2) {
        static const logger_t logger("owned_fd");
        logger.explode("Invalid close of handle %i.", fd);
    }
    return ::close(fd);
}

}  // namespace

owned_fd_t::owned_fd_t() = default;
owned_fd_t::owned_fd_t(int fd) : reactor_handler_t(fd) {}
owned_fd_t::~owned_fd_t() { close_owned(reactor_handler_t::fd()); }

void owned_fd_t::assign(int fd) {
    close_owned(reactor_handler_t::fd());
    set_fd(fd);
}

int owned_fd_t::close() {
    int r = close_owned(reactor_handler_t::fd());
    set_fd(-1);
    return r;
}

bool write_all(int fd, const void* bytes, size_t count) {
    const char* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(fd, at, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        count -= size_t(n);
    }
    return true;
}

io_code_t replace_file_contents(const string_t& path, const void* bytes, uint32_t count) {
    static const logger_t logger("file");
    const string_t temp = string_t::format("%s.new", path.c_str());
    file_t existing;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 &&
        !existing.reopen(path, file_read, file_open_existing, 0, 0)) {
        logger.error("replacing '%s': open of the old file failed: %s", path.c_str(),
                     io_error_name(existing.last_error()));
        return io_code_t(existing.last_error());
    }
    file_t next(temp, file_read_write, file_create_or_truncate, 0, 0644);
    auto fail = [&](const char* step, int32_t code) {
        logger.error("replacing '%s': %s failed: %s", path.c_str(), step, io_error_name(code));
        if (next.is_open()) {
            next.reset();
            unlink(temp.c_str());
        }
        return io_code_t(code);
    };
    if (!next.is_open())
        return fail("open of the new file", next.last_error());
    if (!next.lock(true))
        return fail("lock", next.last_error());
    // A first write has no old file to take the owner from.
    if (existing.is_open()) {
        if (!next.copy_owner_from(existing))
            return fail("owner copy", next.last_error());
        // A private file (0600) must not become readable by others through
        // its replacement; the mode is set before any content is written.
        if (fstat(existing.fd(), &st) != 0 || fchmod(next.fd(), st.st_mode & 0777) != 0)
            return fail("mode copy", io_code_from_errno(errno));
    }
    if (next.write(bytes, count) != count)
        return fail("write", next.last_error() != io_ok ? next.last_error() : io_unknown_error);
    if (!next.sync())
        return fail("sync", next.last_error());
    (void)next.unlock();  // closing releases the lock in any case
    next.reset();
    if (!existing.is_open()) {
        // Nothing to replace: the new file simply takes the name.
        if (rename(temp.c_str(), path.c_str()) != 0) {
            int32_t code = io_code_from_errno(errno);
            unlink(temp.c_str());
            logger.error("replacing '%s': rename failed: %s", path.c_str(), io_error_name(code));
            return io_code_t(code);
        }
        return io_ok;
    }
    if (!existing.replace_from(temp)) {
        unlink(temp.c_str());
        logger.error("replacing '%s': rename failed: %s", path.c_str(),
                     io_error_name(existing.last_error()));
        return io_code_t(existing.last_error());
    }
    if (!existing.sync()) {
        logger.error("replacing '%s': sync failed: %s", path.c_str(),
                     io_error_name(existing.last_error()));
        return io_code_t(existing.last_error());
    }
    return io_ok;
}

}  // namespace base
