#include "app/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/log/log.h"
#include "base/time/clock.h"

namespace app {
namespace {

// The pid at the start of `p`, followed by '_'; 0 when there is none.
int32_t leading_pid(const char* p) {
    int64_t pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && pid <= 0x7fffffff)
        pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p != '_' || pid <= 0 || pid > 0x7fffffff)
        return 0;
    return int32_t(pid);
}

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

// The framework's gateway sockets, queues and storage segments of ended
// processes, in the per-user folders "<prefix>_qipc_<uid>" this process
// may write (its own; root's process: every user's).
uint32_t clean_sockets(const base::string_t& shm_folder, const base::string_t& prefix,
                       bool include_own) {
    static const base::logger_t log("cleanup");
    const uid_t me = geteuid();
    const base::string_t own = base::string_t::format("%s_qipc_%u", prefix.c_str(), unsigned(me));
    const base::string_t any = base::string_t::format("%s_qipc_", prefix.c_str());
    DIR* top = opendir(shm_folder.c_str());
    if (!top)
        return 0;
    uint32_t removed = 0;
    while (dirent* f = readdir(top)) {
        const bool mine = own == base::string_t(f->d_name);
        if (!mine && (me != 0 || strncmp(f->d_name, any.c_str(), any.length()) != 0))
            continue;
        // Opened without following a link, owned as expected.
        const int folder =
            openat(dirfd(top), f->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (folder < 0 || fstat(folder, &st) != 0 || (me != 0 && st.st_uid != me)) {
            if (folder >= 0)
                close(folder);
            continue;
        }
        DIR* d = fdopendir(folder);
        if (!d) {
            close(folder);
            continue;
        }
        while (dirent* e = readdir(d)) {
            // Gateway sockets, and the pairs' queues and storage segments
            // that the framework keeps in the same folders.
            int32_t pid = stale_socket_pid(e->d_name);
            const bool socket = pid > 0;
            if (!socket)
                pid = stale_object_pid(e->d_name, prefix);
            if (pid <= 0 || fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !(socket ? S_ISSOCK(st.st_mode) : S_ISREG(st.st_mode)))
                continue;
            if (!(include_own && pid == getpid()) && !pid_is_gone(pid))
                continue;
            if (unlinkat(folder, e->d_name, 0) == 0) {
                ++removed;
                log.info("removed %s/%s/%s of ended process %d", shm_folder.c_str(), f->d_name,
                         e->d_name, pid);
            }
        }
        closedir(d);
    }
    closedir(top);
    return removed;
}

// The pids that object names in `folder` carry, once each.
void collect_named_pids(const base::string_t& folder, const base::string_t& prefix,
                        std::vector<int32_t>& pids) {
    DIR* d = opendir(folder.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        const int32_t pid = stale_object_pid(e->d_name, prefix);
        if (pid > 0 && std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.push_back(pid);
    }
    closedir(d);
}

}  // namespace

int32_t stale_object_pid(const char* name, const base::string_t& prefix) {
    if (prefix.empty())
        return 0;
    const size_t n = prefix.length();
    if (strncmp(name, prefix.c_str(), n) != 0 || name[n] != '_')
        return 0;
    const char* p = name + n + 1;
    // The framework's queues name their receiving process first; its
    // storage segments name their user, then their process.
    struct kind_t {
        const char* text;
        bool user_first;
    };
    for (const kind_t& kind :
         {kind_t{"mailbox_", false}, kind_t{"connect_queue_", false}, kind_t{"qipcmtx_", false},
          kind_t{"qipcctrl_", false}, kind_t{"qipcq_", false}, kind_t{"qipcststobjobj_", true}}) {
        const size_t k = strlen(kind.text);
        if (strncmp(p, kind.text, k) != 0)
            continue;
        p += k;
        if (kind.user_first) {
            const char* digits = p;
            while (*p >= '0' && *p <= '9')
                ++p;
            if (p == digits || *p != '_')
                return 0;
            ++p;
        }
        return leading_pid(p);
    }
    return 0;
}

int32_t stale_socket_pid(const char* name) {
    static const char kind[] = "qipcgw_";
    if (strncmp(name, kind, sizeof(kind) - 1) != 0)
        return 0;
    return leading_pid(name + sizeof(kind) - 1);
}

uint32_t await_named_children(const base::string_t& prefix, uint32_t limit_ms,
                              const base::string_t& shm_folder, const base::string_t& fifo_folder) {
    static const base::logger_t log("cleanup");
    const auto named = [&] {
        std::vector<int32_t> pids;
        collect_named_pids(shm_folder, prefix, pids);
        collect_named_pids(fifo_folder, prefix, pids);
        std::erase(pids, int32_t(getpid()));
        return pids;
    };
    std::vector<int32_t> pids = named();
    const uint64_t deadline = base::monotonic_ms() + limit_ms;
    for (;;) {
        // 0: a child of this process still running. Anything else is gone
        // or not ours: reaped now, reaped by the SIGCHLD handler meanwhile
        // (ECHILD), or another process's.
        std::erase_if(pids, [](int32_t pid) {
            int status;
            pid_t r;
            while ((r = waitpid(pid_t(pid), &status, WNOHANG)) < 0 && errno == EINTR) {}
            return r != 0;
        });
        if (pids.empty() || base::monotonic_ms() >= deadline)
            break;
        base::sleep_ms(10);
        // A child that removed its own objects on its way out (a backend
        // that saw this process's channel close) is not waited for until
        // its process is gone.
        const std::vector<int32_t> still = named();
        std::erase_if(pids, [&](int32_t pid) {
            return std::find(still.begin(), still.end(), pid) == still.end();
        });
    }
    for (int32_t pid : pids)
        log.info("child %d still runs: its objects stay to it", pid);
    return uint32_t(pids.size());
}

uint32_t remove_stale_objects(const base::string_t& prefix, bool include_own,
                              const base::string_t& shm_folder, const base::string_t& fifo_folder) {
    return clean_folder(shm_folder, prefix, false, include_own) +
           clean_folder(fifo_folder, prefix, true, include_own) +
           clean_sockets(shm_folder, prefix, include_own);
}

}  // namespace app
