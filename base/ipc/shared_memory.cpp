#include "base/ipc/shared_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace base {

namespace {

// shm_open wants "/name".
string_t object_path(const string_t& system_name) {
    return string_t::format("/%s", system_name.c_str());
}

// The name inside a folder: the path without its "/".
const char* folder_entry(const string_t& path) { return path.c_str() + 1; }

void sleep_ms(uint32_t ms) {
    timespec delay{0, long(ms) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {}
}

// The window between a creator's exclusive shm_open and its ftruncate is
// short; an opener that lands in it waits this long for the size.
constexpr uint32_t sizing_wait_ms = 500;

}  // namespace

shared_memory_t::shared_memory_t() : logger_("shared_memory") {}

shared_memory_t::shared_memory_t(const object_name_t& name, open_mode_t mode, uint32_t size)
    : shared_memory_t() {
    open(name, mode, size);
}

shared_memory_t::shared_memory_t(shared_memory_t&& other) noexcept
    : logger_("shared_memory"),
      size_(std::exchange(other.size_, 0)),
      created_(std::exchange(other.created_, false)),
      address_(std::exchange(other.address_, nullptr)),
      quiet_(other.quiet_),
      preallocate_(other.preallocate_),
      system_name_(std::move(other.system_name_)),
      fd_(std::exchange(other.fd_, -1)),
      folder_fd_(other.folder_fd_),
      mapped_only_(std::exchange(other.mapped_only_, false)),
      read_only_(std::exchange(other.read_only_, false)),
      permissions_(other.permissions_),
      owner_uid_(other.owner_uid_),
      allowed_owner_(other.allowed_owner_),
      replace_foreign_(other.replace_foreign_) {
    other.system_name_ = string_t();
    other.guard_.remove();
    if (address_ && !guard_.add(address_, size_))
        logger_.error("segment %s cannot be guarded", system_name_.c_str());
}

shared_memory_t::~shared_memory_t() { close(); }

bool shared_memory_t::open(const object_name_t& name, open_mode_t mode, uint32_t size) {
    close();
    name_ = name;
    system_name_ = name.system_name();
    const string_t path = object_path(system_name_);

    if (mode == open_existing_mode)
        return open_existing_as(path, O_RDWR);

    if (size == 0)
        logger_.explode("segment %s: a creating open needs a size", system_name_.c_str());

    // O_EXCL: exactly one process creates (and so initialises) an object;
    // every other one takes the open-existing path.
    int fd = -1;
    bool made = false;
    if (mode == create_mode) {
        fd = open_object(path, O_RDWR | O_CREAT | O_EXCL, mode_t(permissions_));
        if (fd < 0 && errno == EEXIST) {
            logger_.error("segment %s exists already: removed, creation failed",
                          system_name_.c_str());
            unlink_object(path);
            return false;
        }
        made = fd >= 0;
    } else {
        // A creator that fails after its exclusive create removes the
        // object again, so the open may see ENOENT and the create EEXIST
        // more than once in a row.
        for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
            fd = open_object(path, O_RDWR, 0);
            if (fd >= 0)
                break;
            if (errno != ENOENT)
                return false;
            fd = open_object(path, O_RDWR | O_CREAT | O_EXCL, mode_t(permissions_));
            if (fd >= 0) {
                made = true;
                break;
            }
            if (errno != EEXIST)
                break;
        }
    }
    if (fd < 0) {
        if (!quiet_)
            logger_.error("segment %s cannot be created: errno %d", system_name_.c_str(), errno);
        return false;
    }
    struct stat owner_info;
    if (!made && (fstat(fd, &owner_info) != 0 || !owner_trusted(owner_info.st_uid))) {
        const unsigned squatter = unsigned(owner_info.st_uid);
        ::close(fd);
        if (!replace_foreign_) {
            logger_.error("segment %s is owned by uid %u: refused", system_name_.c_str(), squatter);
            return false;
        }
        // shm_unlink removes the name itself, never what a link names.
        logger_.warning("segment %s was owned by uid %u: removed and made anew",
                        system_name_.c_str(), squatter);
        unlink_object(path);
        fd = open_object(path, O_RDWR | O_CREAT | O_EXCL, mode_t(permissions_));
        if (fd < 0) {
            logger_.error("segment %s cannot be created: errno %d", system_name_.c_str(), errno);
            return false;
        }
        made = true;
    }
    fd_ = fd;

    if (made) {
        created_ = true;
        // Explicit bits: the umask of the process plays no part, and no
        // execute bit is ever set.
        bool ok = fchmod(fd, mode_t(permissions_)) == 0;
        if (ok && owner_uid_ >= 0)
            ok = fchown(fd, uid_t(owner_uid_), gid_t(-1)) == 0;
        if (!ok)
            logger_.error("segment %s: access cannot be set: errno %d", system_name_.c_str(),
                          errno);
        else if (ftruncate(fd, off_t(size)) != 0) {
            logger_.error("segment %s cannot be sized to %u: errno %d", system_name_.c_str(), size,
                          errno);
            ok = false;
        } else if (preallocate_) {
            const int failed = posix_fallocate(fd, 0, off_t(size));
            if (failed != 0) {
                if (!quiet_)
                    logger_.error("segment %s: no room for %u bytes: errno %d",
                                  system_name_.c_str(), size, failed);
                ok = false;
            }
        }
        if (!ok) {
            // Nobody else may map a half-made object.
            unlink_object(path);
            ::close(fd_);
            fd_ = -1;
            created_ = false;
            return false;
        }
    }
    return map_descriptor(made);
}

bool shared_memory_t::open_existing_as(const string_t& path, int flags) {
    int fd = open_object(path, flags, 0);
    if (fd < 0)
        return false;
    fd_ = fd;
    struct stat info;
    if (fstat(fd, &info) != 0 || !owner_trusted(info.st_uid)) {
        logger_.error("segment %s is owned by uid %u: refused", system_name_.c_str(),
                      unsigned(info.st_uid));
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return map_descriptor(false);
}

bool shared_memory_t::open_read_only(const object_name_t& name) {
    close();
    name_ = name;
    system_name_ = name.system_name();
    read_only_ = true;
    return open_existing_as(object_path(system_name_), O_RDONLY);
}

bool shared_memory_t::map_descriptor(bool just_created) {
    struct stat info;
    bool ok = fstat(fd_, &info) == 0;
    for (uint32_t waited = 0; ok && !just_created && info.st_size == 0 && waited < sizing_wait_ms;
         ++waited) {
        sleep_ms(1);
        ok = fstat(fd_, &info) == 0;
    }
    if (!ok) {
        logger_.error("segment %s: fstat failed: errno %d", system_name_.c_str(), errno);
    } else if (info.st_size <= 0 || uint64_t(info.st_size) > UINT32_MAX) {
        logger_.error("segment %s has an unusable size %lld", system_name_.c_str(),
                      (long long)info.st_size);
        ok = false;
    } else {
        void* address = mmap(nullptr, size_t(info.st_size),
                             read_only_ ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (address == MAP_FAILED) {
            logger_.error("segment %s cannot be mapped: errno %d", system_name_.c_str(), errno);
            ok = false;
        } else if (!guard_.add(address, size_t(info.st_size))) {
            logger_.error("segment %s: no guard slot is free", system_name_.c_str());
            munmap(address, size_t(info.st_size));
            ok = false;
        } else {
            address_ = address;
            size_ = uint32_t(info.st_size);
        }
    }
    if (!ok) {
        ::close(fd_);
        fd_ = -1;
        created_ = false;
    }
    return ok;
}

int shared_memory_t::open_object(const string_t& path, int flags, mode_t mode) const {
    if (folder_fd_ < 0)
        return shm_open(path.c_str(), flags | O_CLOEXEC, mode);
    const int fd =
        openat(folder_fd_, folder_entry(path), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        logger_.error("segment %s is not a regular file: refused", system_name_.c_str());
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Back to blocking for everything after the open.
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void shared_memory_t::unlink_object(const string_t& path) const {
    if (folder_fd_ < 0)
        shm_unlink(path.c_str());
    else
        unlinkat(folder_fd_, folder_entry(path), 0);
}

bool shared_memory_t::open_or_create(const object_name_t& name, uint32_t size) {
    return open(name, open_or_create_mode, size);
}

bool shared_memory_t::create(const object_name_t& name, uint32_t size) {
    return open(name, create_mode, size);
}

bool shared_memory_t::open_existing(const object_name_t& name) {
    return open(name, open_existing_mode, 0);
}

bool shared_memory_t::owner_trusted(uint32_t uid) const {
    return uid == 0 || uid == geteuid() || (allowed_owner_ >= 0 && uid == uint32_t(allowed_owner_));
}

void shared_memory_t::close() {
    // Unguarded first: once unmapped, the range may be reused by others.
    guard_.remove();
    if (address_ && munmap(address_, size_) != 0)
        logger_.warning("segment %s cannot be unmapped: errno %d", system_name_.c_str(), errno);
    address_ = nullptr;
    size_ = 0;
    if (fd_ != -1)
        ::close(fd_);
    fd_ = -1;
    mapped_only_ = false;
    read_only_ = false;
    created_ = false;
    name_ = object_name_t();
}

void shared_memory_t::close_descriptor() {
    if (fd_ == -1 || !address_)
        return;
    ::close(fd_);
    fd_ = -1;
    mapped_only_ = true;
}

void shared_memory_t::copy_in(const void* bytes, uint32_t length) {
    if (!is_valid() || !bytes || read_only_)
        return;
    memcpy(address_, bytes, length < size_ ? length : size_);
}

void shared_memory_t::set_access(uint32_t permissions, int32_t owner_uid) {
    permissions_ = permissions & 0666;
    owner_uid_ = owner_uid;
}

bool shared_memory_t::remove(const object_name_t& name, int folder_fd) {
    const string_t path = object_path(name.system_name());
    if (folder_fd >= 0)
        return unlinkat(folder_fd, folder_entry(path), 0) == 0;
    return shm_unlink(path.c_str()) == 0;
}

bool shared_memory_t::unlinked() const {
    struct stat info;
    return fd_ != -1 && fstat(fd_, &info) == 0 && info.st_nlink == 0;
}

bool shared_memory_t::exists(const object_name_t& name, int folder_fd) {
    const string_t path = object_path(name.system_name());
    if (folder_fd >= 0) {
        struct stat info;
        return fstatat(folder_fd, folder_entry(path), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
               errno != ENOENT;
    }
    int fd = shm_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno != ENOENT;
}

}  // namespace base
