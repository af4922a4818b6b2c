// base/ipc/local_socket.h: Unix-domain stream sockets between the processes of
// one machine, with the kernel's word on who is at the other end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/log/log.h"
#include "base/text/string.h"

namespace base {

class private_folder_t;

// What the kernel says of the other end of a connected socket.
struct peer_credential_t {
    int32_t pid = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
};

// SO_PEERCRED of a connected Unix-domain socket; false when it cannot be
// read.
[[nodiscard]] bool peer_credential_of(int fd, peer_credential_t& out);

// A listening socket bound at a name inside a checked folder.
class local_listener_t {
public:
    local_listener_t();
    local_listener_t(const local_listener_t&) = delete;
    local_listener_t& operator=(const local_listener_t&) = delete;
    ~local_listener_t();  // close()

    // Listens at `name` inside `folder`, bound through the folder's
    // descriptor (a folder swapped for another path meanwhile is not
    // followed), with `mode`; a socket left at that name by an earlier
    // listener is replaced. Close-on-exec, non-blocking. False, with an
    // error line, when it cannot be made.
    [[nodiscard]] bool listen(const private_folder_t& folder, const string_t& name, uint32_t mode,
                              int backlog = 64);
    // One waiting connection (non-blocking, close-on-exec) and the
    // credential of its connector; -1 when none waits or its credential
    // cannot be read (that connection is closed).
    int accept(peer_credential_t& credential);
    // Closes and removes the socket's name.
    void close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // "<folder>/<name>", for peers that connect.
    const string_t& path() const { return path_; }

private:
    logger_t logger_;
    int fd_ = -1;
    int folder_fd_ = -1;  // a copy of the folder's descriptor, to remove the name
    string_t name_;
    string_t path_;
};

// Connects to the socket at `path` (close-on-exec, blocking until the
// listener takes it into its backlog); -1 when nobody listens there.
int local_connect(const string_t& path);
// All `n` bytes without blocking; false when they do not all fit at once
// or the peer is gone (no SIGPIPE).
[[nodiscard]] bool local_send_all(int fd, const void* bytes, size_t n);
// Exactly `n` bytes within `timeout_ms`; false on end-of-file, an error or
// the time-out.
[[nodiscard]] bool local_receive_exact(int fd, void* bytes, size_t n, uint32_t timeout_ms);

}  // namespace base
