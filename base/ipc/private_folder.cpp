#include "base/ipc/private_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/system/folders.h"

namespace base {

namespace {

// A directory of `uid` with exactly `mode`.
bool is_sound(const struct stat& info, uint32_t uid, uint32_t mode) {
    return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 07777) == mode;
}

}  // namespace

private_folder_t::private_folder_t() : logger_("private_folder") {}

private_folder_t::~private_folder_t() { close(); }

void private_folder_t::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool private_folder_t::open(const string_t& path, uint32_t uid, uint32_t mode,
                            bool replace_squatted) {
    close();
    path_ = path;
    squatter_uid_ = -1;
    const char* p = path.c_str();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool made = mkdir(p, mode_t(mode)) == 0;
        if (!made && errno != EEXIST) {
            logger_.error("folder %s cannot be made: errno %d", p, errno);
            return false;
        }
        const int fd = ::open(p, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info;
        if (fd >= 0 && made) {
            // The umask may have narrowed the mode; root makes folders for
            // other users too.
            if ((uid != geteuid() && fchown(fd, uid_t(uid), gid_t(-1)) != 0) ||
                fchmod(fd, mode_t(mode)) != 0) {
                logger_.error("folder %s: owner or mode cannot be set: errno %d", p, errno);
                ::close(fd);
                return false;
            }
        }
        if (fd >= 0 && fstat(fd, &info) == 0 && is_sound(info, uid, mode)) {
            fd_ = fd;
            return true;
        }
        if (fd >= 0)
            ::close(fd);
        struct stat there;
        squatter_uid_ = lstat(p, &there) == 0 ? int64_t(there.st_uid) : -1;
        if (!replace_squatted) {
            logger_.error("%s is not a folder of uid %u with mode %o (owner %lld): refused", p,
                          unsigned(uid), unsigned(mode), (long long)squatter_uid_);
            return false;
        }
        // Removed without following links, then made anew.
        logger_.error("%s was squatted by uid %lld: replaced", p, (long long)squatter_uid_);
        if (unlink(p) != 0)
            remove_tree(path);
    }
    logger_.error("folder %s cannot be had", p);
    return false;
}

bool private_folder_t::remove_if_empty() {
    close();
    return !path_.empty() && rmdir(path_.c_str()) == 0;
}

}  // namespace base
