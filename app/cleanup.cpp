#include "app/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"

namespace app {
namespace {

bool pid_is_gone(int32_t pid) {
    // EPERM: alive under another user.
    return kill(pid, 0) != 0 && errno == ESRCH;
}

uint32_t clean_folder(const base::string_t& folder, const base::string_t& prefix, bool fifos,
                      bool include_own) {
    static const base::logger_t log("cleanup");
    DIR* d = opendir(folder.c_str());
    if (!d)
        return 0;
    const int dir_fd = dirfd(d);
    const uid_t me = geteuid();
    uint32_t removed = 0;
    while (dirent* e = readdir(d)) {
        const int32_t pid = stale_object_pid(e->d_name, prefix);
        if (pid <= 0)
            continue;
        struct stat st;
        if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool right_type = fifos ? S_ISFIFO(st.st_mode) : S_ISREG(st.st_mode);
        if (!right_type || (me != 0 && st.st_uid != me))
            continue;
        if (!(include_own && pid == getpid()) && !pid_is_gone(pid))
            continue;
        // unlinkat never follows a link; the type was checked above.
        if (unlinkat(dir_fd, e->d_name, 0) == 0) {
            ++removed;
            log.info("removed %s/%s of ended process %d", folder.c_str(), e->d_name, pid);
        }
    }
    closedir(d);
    return removed;
}

}  // namespace

int32_t stale_object_pid(const char* name, const base::string_t& prefix) {
    if (prefix.empty())
        return 0;
    const size_t n = prefix.length();
    if (strncmp(name, prefix.c_str(), n) != 0 || name[n] != '_')
        return 0;
    const char* p = name + n + 1;
    for (const char* kind : {"mailbox_", "connect_queue_"}) {
        const size_t k = strlen(kind);
        if (strncmp(p, kind, k) != 0)
            continue;
        p += k;
        int64_t pid = 0;
        const char* digits = p;
        while (*p >= '0' && *p <= '9' && pid <= 0x7fffffff)
            pid = pid * 10 + (*p++ - '0');
        if (p == digits || *p != '_' || pid <= 0 || pid > 0x7fffffff)
            return 0;
        return int32_t(pid);
    }
    return 0;
}

uint32_t remove_stale_objects(const base::string_t& prefix, bool include_own,
                              const base::string_t& shm_folder, const base::string_t& fifo_folder) {
    return clean_folder(shm_folder, prefix, false, include_own) +
           clean_folder(fifo_folder, prefix, true, include_own);
}

}  // namespace app
