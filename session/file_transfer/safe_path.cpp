#include "session/file_transfer/safe_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/errors/io_code.h"
#include "base/text/encoding.h"

namespace file_transfer {

namespace {

int openat_beneath(int dir_fd, const char* path, int flags, mode_t mode) {
    open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd;
    do {
        fd = int(::syscall(SYS_openat2, dir_fd, path, &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    return fd;
}

// The folder part and the last component of a checked relative name.
void split_last(const base::string_t& relative, base::string_t& parent, base::string_t& last) {
    const char* text = relative.c_str();
    int32_t slash = -1;
    for (uint32_t i = 0; i < relative.length(); ++i)
        if (text[i] == '/')
            slash = int32_t(i);
    parent = slash < 0 ? base::string_t(".") : relative.substr(0, slash);
    last = relative.substr(uint32_t(slash + 1));
}

// Zero blocks of this size and alignment are left as holes.
constexpr uint64_t hole_block = 4096;

bool all_zero(const uint8_t* bytes, uint64_t count) {
    return count == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0);
}

int32_t io_of_errno(int error) {
    // Leaving the folder reads as an invalid path, not "unknown".
    if (error == EXDEV || error == ELOOP)
        return base::io_invalid_path;
    return base::io_code_from_errno(error);
}

}  // namespace

int32_t check_relative_name(const base::string_t& name) {
    const char* text = name.c_str();
    const uint32_t length = name.length();
    if (length == 0 || text[0] == '/')
        return base::io_invalid_path;
    uint32_t start = 0;
    for (uint32_t i = 0; i <= length; ++i) {
        if (i < length && text[i] == 0)
            return base::io_invalid_path;
        if (i < length && text[i] != '/')
            continue;
        const uint32_t n = i - start;
        if (n == 0 || (n == 1 && text[start] == '.') ||
            (n == 2 && text[start] == '.' && text[start + 1] == '.'))
            return base::io_invalid_path;
        start = i + 1;
    }
    return base::io_ok;
}

int32_t check_served_name(const base::string_t& folder, const base::string_t& name,
                          bool follow_last) {
    if (const int32_t code = check_relative_name(name); code != base::io_ok)
        return code;
    destination_folder_t root;
    if (const int32_t code = root.open(folder); code != base::io_ok)
        return code;
    base::string_t parent, last;
    split_last(name, parent, last);
    const base::string_t& reached = follow_last ? name : parent;
    const int fd = openat_beneath(root.fd(), reached.c_str(), O_PATH, 0);
    if (fd >= 0) {
        ::close(fd);
        return base::io_ok;
    }
    // Missing is for the operation to report; leaving is refused here.
    return errno == ENOENT ? int32_t(base::io_ok) : io_of_errno(errno);
}

destination_folder_t::~destination_folder_t() {
    if (fd_ >= 0)
        ::close(fd_);
}

int32_t destination_folder_t::open(const base::string_t& path) {
    if (fd_ >= 0)
        ::close(fd_);
    path_ = path;
    fd_ = ::open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd_ < 0 ? io_of_errno(errno) : int32_t(base::io_ok);
}

int destination_folder_t::open_beneath(const base::string_t& relative, int flags,
                                       mode_t mode) const {
    if (check_relative_name(relative) != base::io_ok) {
        errno = EINVAL;
        return -1;
    }
    return openat_beneath(fd_, relative.c_str(), flags, mode);
}

int32_t destination_folder_t::make_folder(const base::string_t& relative, mode_t mode) const {
    if (check_relative_name(relative) != base::io_ok)
        return base::io_invalid_path;
    base::string_t parent, last;
    split_last(relative, parent, last);
    const int parent_fd = openat_beneath(fd_, parent.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (parent_fd < 0)
        return io_of_errno(errno);
    const int result = ::mkdirat(parent_fd, last.c_str(), mode);
    const int error = errno;
    ::close(parent_fd);
    return result == 0 ? int32_t(base::io_ok) : io_of_errno(error);
}

int32_t destination_folder_t::kind_of(const base::string_t& relative) const {
    if (check_relative_name(relative) != base::io_ok)
        return name_absent;
    base::string_t parent, last;
    split_last(relative, parent, last);
    const int parent_fd = openat_beneath(fd_, parent.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (parent_fd < 0)
        return name_absent;
    struct stat status;
    const int result = ::fstatat(parent_fd, last.c_str(), &status, AT_SYMLINK_NOFOLLOW);
    ::close(parent_fd);
    if (result != 0)
        return name_absent;
    return S_ISDIR(status.st_mode) ? name_folder : name_other;
}

partial_file_t::~partial_file_t() { discard(); }

int32_t partial_file_t::create(const destination_folder_t& folder, const base::string_t& relative) {
    discard();
    error_ = 0;
    if (check_relative_name(relative) != base::io_ok)
        return base::io_invalid_path;
    base::string_t parent;
    split_last(relative, parent, final_name_);
    parent_fd_ = openat_beneath(folder.fd(), parent.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (parent_fd_ < 0)
        return failed();
    // Unnamed while it grows: even a receiver killed outright leaves
    // nothing behind. Named and hidden where the file system has no
    // unnamed files.
    fd_ = ::openat(parent_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    unnamed_ = fd_ >= 0;
    if (!unnamed_ && open_named() != 0) {
        const int32_t code = failed();
        ::close(parent_fd_);
        parent_fd_ = -1;
        return code;
    }
    position_ = 0;
    return base::io_ok;
}

int32_t partial_file_t::failed() {
    error_ = errno;
    return io_of_errno(error_);
}

int partial_file_t::link_name(bool create) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp_name_ = base::string_t::format(".qx-partial-%016llx",
                                            static_cast<unsigned long long>(base::random_u64()));
        int result;
        if (create) {
            fd_ = ::openat(parent_fd_, temp_name_.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            result = fd_ >= 0 ? 0 : -1;
        } else {
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            result =
                ::linkat(AT_FDCWD, self.c_str(), parent_fd_, temp_name_.c_str(), AT_SYMLINK_FOLLOW);
            // Without /proc the descriptor itself (allowed to root).
            if (result != 0 && errno == ENOENT)
                result = ::linkat(fd_, "", parent_fd_, temp_name_.c_str(), AT_EMPTY_PATH);
        }
        if (result == 0 || errno != EEXIST)
            return result;
    }
    return -1;
}

int partial_file_t::open_named() { return link_name(true); }

int32_t partial_file_t::write_at(const uint8_t* bytes, uint64_t count, uint64_t offset) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd_, bytes, count, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed();
        }
        bytes += n;
        count -= uint64_t(n);
        offset += uint64_t(n);
    }
    return base::io_ok;
}

int32_t partial_file_t::write(const void* bytes, uint64_t count) {
    if (fd_ < 0)
        return base::io_invalid_handle;
    if (!stage_ && count > 0)
        stage_.reset(new uint8_t[stage_bytes]);
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        const uint64_t used = position_ - stage_offset_;
        const uint64_t n = std::min(count, stage_bytes - used);
        std::memcpy(stage_.get() + used, p, n);
        p += n;
        count -= n;
        position_ += n;
        if (position_ - stage_offset_ == stage_bytes)
            if (const int32_t code = flush())
                return code;
    }
    return base::io_ok;
}

int32_t partial_file_t::flush() {
    const uint8_t* p = stage_.get();
    const uint64_t start = stage_offset_;
    const uint64_t end = position_;
    stage_offset_ = position_;
    // Consecutive blocks holding data go out in one write; blocks of
    // zeros (aligned to the file, the first and last maybe shorter) are
    // skipped and stay holes.
    uint64_t run = end;  // start of the data not yet written, end if none
    for (uint64_t at = start; at < end;) {
        const uint64_t next = std::min(end, (at / hole_block + 1) * hole_block);
        if (!all_zero(p + (at - start), next - at)) {
            run = std::min(run, at);
        } else if (run < at) {
            if (const int32_t code = write_at(p + (run - start), at - run, run))
                return code;
            run = end;
        }
        at = next;
    }
    if (run < end)
        return write_at(p + (run - start), end - run, run);
    return base::io_ok;
}

int32_t partial_file_t::commit(uint64_t accessed_us, uint64_t modified_us, int32_t mode) {
    if (fd_ < 0)
        return base::io_invalid_handle;
    if (const int32_t code = flush()) {
        discard();
        return code;
    }
    // Skipped zero blocks at the end (or a file of nothing but zeros)
    // leave the file short: it gets its full size here.
    if (::ftruncate(fd_, off_t(position_)) != 0) {
        const int32_t code = failed();
        discard();
        return code;
    }
    if (mode >= 0)
        (void)::fchmod(fd_, mode_t(mode) & 0777);
    timespec times[2];
    const uint64_t given[2] = {accessed_us, modified_us};
    for (int i = 0; i < 2; ++i) {
        times[i].tv_sec = time_t(given[i] / 1000000);
        times[i].tv_nsec = given[i] == keep_time ? UTIME_OMIT : long(given[i] % 1000000) * 1000;
    }
    (void)::futimens(fd_, times);
    // The whole file gets a hidden name only now, to be renamed over the
    // target in one step.
    if (unnamed_) {
        if (link_name(false) != 0) {
            const int32_t code = failed();
            discard();
            return code;
        }
        unnamed_ = false;
    }
    if (::renameat(parent_fd_, temp_name_.c_str(), parent_fd_, final_name_.c_str()) != 0) {
        const int32_t code = failed();
        discard();
        return code;
    }
    ::close(fd_);
    ::close(parent_fd_);
    fd_ = -1;
    parent_fd_ = -1;
    return base::io_ok;
}

void partial_file_t::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        if (!unnamed_)
            (void)::unlinkat(parent_fd_, temp_name_.c_str(), 0);
        fd_ = -1;
    }
    if (parent_fd_ >= 0) {
        ::close(parent_fd_);
        parent_fd_ = -1;
    }
    position_ = 0;
    stage_offset_ = 0;
    stage_.reset();
}

}  // namespace file_transfer
