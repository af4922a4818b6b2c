// ipc/peer_credential.h: who really is at the other end of a connection
// request. A request in a connect queue is the connector's own claim; the
// connector also writes the same 24 bytes over a Unix-domain socket of the
// listener, where the kernel tells the listener its pid, uid and gid
// (SO_PEERCRED). A request is handed on only when both agree.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "base/ipc/local_socket.h"
#include "base/ipc/object_name.h"
#include "base/log/log.h"
#include "base/text/string.h"
#include "base/threads/reactor.h"
#include "ipc/mailbox.h"

namespace ipc {

// What the kernel says of a connector.
using peer_credential_t = base::peer_credential_t;

// The effective user a live process runs as; -1 when it does not exist.
int32_t process_uid(int32_t pid);

// The socket of the listener of the connect queue `queue_name` that runs as
// `listener_uid`: root's in "/run/quenlix-ipc" (only root writes there),
// another user's in "<home>/.quenlix-ipc" (mode 0700), or, when that user's
// home folder does not exist, in "/tmp/quenlix-ipc-<uid>" (mode 0700).
base::string_t credential_socket_path(const base::object_name_t& queue_name, uint32_t listener_uid);

// Connector side: connects to the listener's socket at `path` and writes
// `request`. A listener that is not listening yet is tried again in the
// background for a while (the request waits in its queue meanwhile): 10 s,
// and on while the process `listener_pid` (0: unknown) runs, up to 120 s.
void send_credential(const base::string_t& path, const connect_request_t& request,
                     int32_t listener_pid = 0);
// Tests: the 10 s above.
void set_credential_retry_ms(uint64_t ms);

// Listener side: the socket, the connections being read and the requests
// waiting for their credential. Thread-safe; fd() is one descriptor that
// becomes readable when a connection arrives, one has bytes, a deadline
// passes, or a verified request waits for its announcement: the owner then
// calls take until it returns false, or announce.
class credential_gate_t : public base::reactor_handler_t {
public:
    // A request waits this long for its credential, a connection this long
    // for its bytes.
    static constexpr uint32_t deadline_ms = 2000;
    // Connections read at one time; older ones are dropped for newer.
    static constexpr uint32_t max_connections = 64;
    // Requests waiting for their credential; older ones are dropped.
    static constexpr uint32_t max_waiting = 256;

    credential_gate_t();
    ~credential_gate_t() override;  // close()

    // Creates the folder (if needed) and the socket at `path`, replacing a
    // stale one. False (logged) when the folder is not safe or the socket
    // cannot be made.
    [[nodiscard]] bool open(const base::string_t& path);
    // Closes everything and removes the socket.
    void close();
    bool is_open() const;

    // A request taken from the connect queue, to be verified.
    void add(const connect_request_t& request);
    // The oldest verified request and its credential; false when none is
    // verified yet. Requests whose credential names another pid, or that
    // got none in time, are dropped here with a log line.
    bool take(connect_request_t& request, peer_credential_t& credential);
    // Verifies what arrived; the count of requests verified since the last
    // call (each is announced once, and waits for take). Until then fd()
    // stays readable, also for a request that a take verified: the take
    // read the credential that would have woken the owner.
    uint32_t announce();
    // Requests added and neither verified nor dropped yet.
    uint32_t waiting() const;
    // Blocks until something arrives or `timeout_ms` passes.
    void wait_progress(uint32_t timeout_ms);

    int fd() const override;
    bool is_valid() const override;
    void reset(uint32_t index) override;

private:
    struct pending_t {
        connect_request_t request;
        uint64_t since_ms;
    };
    struct connection_t {
        int fd;
        uint8_t bytes[ipc_connect_queue_t::request_bytes];
        uint32_t received;
        uint64_t since_ms;
    };
    struct arrived_t {
        uint8_t bytes[ipc_connect_queue_t::request_bytes];
        peer_credential_t credential;
        uint64_t since_ms;
    };

    void accept_all(uint64_t now);
    void read_all(uint64_t now);
    void drop_connection(size_t index);
    void arm_timer(uint64_t now);
    void process_locked();
    // fd() readable while some verified request is not announced yet.
    void update_ready_locked();

    base::logger_t logger_;
    mutable std::mutex mutex_;
    base::string_t path_;
    int listen_fd_ = -1;
    int epoll_fd_ = -1;
    int timer_fd_ = -1;
    int ready_fd_ = -1;  // an eventfd in the set, holding 1 while ready_
    bool ready_ = false;
    std::deque<pending_t> pending_;
    std::deque<connection_t> connections_;
    std::deque<arrived_t> arrived_;
    struct verified_t {
        connect_request_t request;
        peer_credential_t credential;
    };
    std::deque<verified_t> verified_;
    uint32_t announced_ = 0;  // of verified_, from the front
};

// What failed in post_connection.
enum class connect_failure_t : uint8_t {
    none,
    peer_gone,
    incoming_mailbox,
    outgoing_mailbox,
    queue_open,
    queue_full,
    no_socket_folder,
};
// A short text for a log line.
const char* connect_failure_text(connect_failure_t failure);

// Connector side of a channel, shared by both channel kinds: creates
// `incoming` and `outgoing` (mode 0600; given to the peer's user when this
// process is root and the peer is not), posts the request into `peer`'s
// connect queue (left open in `queue`) and sends the credential. The
// caller closes the three after a failure. Both mailboxes get `capacity`
// bytes of data room (the reader takes the capacity from the header).
connect_failure_t post_connection(const base::string_t& prefix, const base::process_handle_t& own,
                                  const base::process_handle_t& peer, ipc_mailbox_t& incoming,
                                  ipc_mailbox_t& outgoing, ipc_connect_queue_t& queue,
                                  uint32_t capacity = ipc_mailbox_t::default_capacity);
// Listener side: opens the connect queue of `own` and the gate's socket.
// Null on success, else what failed.
const char* open_listener(const base::string_t& prefix, const base::process_handle_t& own,
                          ipc_connect_queue_t& queue, credential_gate_t& gate);

// The 24 bytes of a request as the queue and the socket carry them.
void encode_request(const connect_request_t& request, uint8_t* out);
connect_request_t decode_request(const uint8_t* bytes);

}  // namespace ipc
