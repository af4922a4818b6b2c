// Work on paths a local process names, done with that process's rights.
#include "service/platform/requester_rights.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace service {

namespace {

// Opens a regular file without following a link: the descriptor or -errno.
// Async-signal-safe: it runs in the forked child.
int open_regular(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -errno;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -EINVAL;
    }
    return fd;
}

// Creates a new file that nobody else may read; never an existing name
// or a link. Async-signal-safe.
int create_new(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? -errno : fd;
}

// One outcome word, and with `with_fd` room for one descriptor.
struct fd_message_t {
    fd_message_t(int32_t& outcome, bool with_fd) : part{&outcome, sizeof outcome}, control{} {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        if (with_fd) {
            message.msg_control = control.space;
            message.msg_controllen = sizeof control.space;
        }
    }
    struct iovec part;
    struct msghdr message = {};
    union {
        char space[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } control;
};

}  // namespace

std::vector<gid_t> requester_groups(uint32_t uid, uint32_t gid) {
    std::vector<gid_t> groups;
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> text(16384);
    if (getpwuid_r(uid_t(uid), &entry, text.data(), text.size(), &found) == 0 && found) {
        int count = 64;
        groups.resize(size_t(count));
        if (getgrouplist(found->pw_name, gid_t(gid), groups.data(), &count) < 0) {
            groups.resize(size_t(count));
            if (getgrouplist(found->pw_name, gid_t(gid), groups.data(), &count) < 0)
                count = 0;
        }
        groups.resize(size_t(count));
    }
    if (groups.empty())
        groups.push_back(gid_t(gid));
    return groups;
}

static int open_with_rights(int (*opener)(const char*), const base::string_t& path, bool drop,
                            uint32_t uid, uint32_t gid, int32_t* error) {
    if (!drop) {
        const int fd = opener(path.c_str());
        if (fd < 0 && error)
            *error = -fd;
        return fd < 0 ? -1 : fd;
    }
    const std::vector<gid_t> groups = requester_groups(uid, gid);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        if (error)
            *error = errno;
        return -1;
    }
    const pid_t child = fork();
    if (child < 0) {
        if (error)
            *error = errno;
        close(pair[0]);
        close(pair[1]);
        return -1;
    }
    if (child == 0) {
        close(pair[0]);
        int32_t outcome = EPERM;
        int fd = -1;
        if (setgroups(groups.size(), groups.data()) == 0 && setgid(gid_t(gid)) == 0 &&
            setuid(uid_t(uid)) == 0) {
            fd = opener(path.c_str());
            outcome = fd < 0 ? -fd : 0;
        }
        fd_message_t m(outcome, fd >= 0);
        struct msghdr& message = m.message;
        if (fd >= 0) {
            struct cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        }
        while (sendmsg(pair[1], &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {}
        _exit(0);
    }
    close(pair[1]);
    int32_t outcome = EPERM;
    int fd = -1;
    fd_message_t m(outcome, true);
    struct msghdr& message = m.message;
    ssize_t got;
    do
        got = recvmsg(pair[0], &message, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got == ssize_t(sizeof outcome)) {
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    }
    close(pair[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (fd >= 0 && outcome == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    if (error)
        *error = outcome;
    return -1;
}

int open_as_requester(const base::string_t& path, bool drop, uint32_t uid, uint32_t gid,
                      int32_t* error) {
    return open_with_rights(&open_regular, path, drop, uid, gid, error);
}

int create_as_requester(const base::string_t& path, bool drop, uint32_t uid, uint32_t gid,
                        int32_t* error) {
    return open_with_rights(&create_new, path, drop, uid, gid, error);
}

uint32_t user_gid(uint32_t uid, uint32_t fallback) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> text(16384);
    if (getpwuid_r(uid_t(uid), &entry, text.data(), text.size(), &found) == 0 && found)
        return uint32_t(found->pw_gid);
    return fallback;
}

}  // namespace service
