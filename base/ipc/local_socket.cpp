#include "base/ipc/local_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "base/ipc/private_folder.h"

namespace base {

namespace {

bool make_address(const string_t& path, sockaddr_un& out) {
    memset(&out, 0, sizeof(out));
    out.sun_family = AF_UNIX;
    if (path.length() >= sizeof(out.sun_path))
        return false;
    memcpy(out.sun_path, path.c_str(), path.length());
    return true;
}

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

bool peer_credential_of(int fd, peer_credential_t& out) {
    ucred credential{};
    socklen_t length = sizeof(credential);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credential, &length) != 0 ||
        length != sizeof(credential))
        return false;
    out.pid = credential.pid;
    out.uid = credential.uid;
    out.gid = credential.gid;
    return true;
}

local_listener_t::local_listener_t() : logger_("local_socket") {}

local_listener_t::~local_listener_t() { close(); }

bool local_listener_t::listen(const private_folder_t& folder, const string_t& name, uint32_t mode,
                              int backlog) {
    close();
    if (!folder.is_open() || name.empty() || strchr(name.c_str(), '/')) {
        logger_.error("socket \"%s\": no folder or not a file name", name.c_str());
        return false;
    }
    // The folder's own descriptor names it: bind has no "at" form.
    const string_t through = string_t::format("/proc/self/fd/%d/%s", folder.fd(), name.c_str());
    sockaddr_un address;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int folder_fd = fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (!make_address(through, address) || fd < 0 || folder_fd < 0) {
        logger_.error("socket %s/%s cannot be made: errno %d", folder.path().c_str(), name.c_str(),
                      errno);
        if (fd >= 0)
            ::close(fd);
        if (folder_fd >= 0)
            ::close(folder_fd);
        return false;
    }
    // A socket at this name is a leftover of a listener that ended.
    (void)unlinkat(folder_fd, name.c_str(), 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        fchmodat(folder_fd, name.c_str(), mode_t(mode), 0) != 0 || ::listen(fd, backlog) != 0) {
        logger_.error("socket %s/%s cannot listen: errno %d", folder.path().c_str(), name.c_str(),
                      errno);
        (void)unlinkat(folder_fd, name.c_str(), 0);
        ::close(fd);
        ::close(folder_fd);
        return false;
    }
    fd_ = fd;
    folder_fd_ = folder_fd;
    name_ = name;
    path_ = string_t::format("%s/%s", folder.path().c_str(), name.c_str());
    return true;
}

int local_listener_t::accept(peer_credential_t& credential) {
    if (fd_ < 0)
        return -1;
    for (;;) {
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN)
                logger_.error("socket %s: accept failed: errno %d", path_.c_str(), errno);
            return -1;
        }
        if (peer_credential_of(fd, credential))
            return fd;
        logger_.error("socket %s: connector without a credential dropped", path_.c_str());
        ::close(fd);
    }
}

void local_listener_t::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (folder_fd_ >= 0) {
        (void)unlinkat(folder_fd_, name_.c_str(), 0);
        ::close(folder_fd_);
    }
    folder_fd_ = -1;
}

int local_connect(const string_t& path) {
    sockaddr_un address;
    if (!make_address(path, address))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool local_send_all(int fd, const void* bytes, size_t n) {
    const char* at = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t written = send(fd, at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += written;
        n -= size_t(written);
    }
    return true;
}

bool local_receive_exact(int fd, void* bytes, size_t n, uint32_t timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    char* at = static_cast<char*>(bytes);
    while (n > 0) {
        const int64_t left = deadline - now_ms();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) < 0 && errno != EINTR)
            return false;
        const ssize_t got = recv(fd, at, n, MSG_DONTWAIT);
        if (got == 0)
            return false;
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        at += got;
        n -= size_t(got);
    }
    return true;
}

}  // namespace base
