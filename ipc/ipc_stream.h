// ipc/ipc_stream.h: the service's side of the local IPC: a packet stream
// whose bytes travel through the shared-memory mailboxes and connect
// queues of ipc/mailbox.h, with every wake-up delivered as a readable watch
// on the owner fiber's scheduler.
#pragma once

#include <cstdint>
#include <deque>

#include "base/memory/ref_counted.h"
#include "base/system/process.h"
#include "base/text/string.h"
#include "base/threads/process_watch.h"
#include "ipc/mailbox.h"
#include "ipc/peer_credential.h"
#include "vexnet/packet_stream.h"
#include "vexnet/socket_msgs.h"

namespace ipc {

class ipc_namespace_t;

// A connection request is pending on a listening stream (accept_msg_t);
// the outgoing mailbox has room again (send_ntf_msg_t). The network layer
// owns both classes, so every stream posts the same ones.
using accept_msg_t = vexnet::accept_msg_t;
using send_ntf_msg_t = vexnet::send_ntf_msg_t;

// Framing mode framing_raw for a listening stream, framing_u32 for data
// streams. Everything runs on the owner fiber's scheduler thread: create,
// set up, close and release the last reference there (the watches belong
// to that scheduler). Hold the stream in a ref_ptr_t before setting it up:
// the messages it posts hold references to it.
//
// Set-up failures throw vexnet::socket_exception_t with result {0, 0}; the
// stream is then left without the objects of the failed call. The peer's
// close is reported to the owner as close_msg_t(result_unknown), the
// peer's death as close_msg_t(desk_rt_ipc_error), a corrupt mailbox header
// or a mutex whose holder died as close_msg_t(desk_rt_ipc_error) with a log
// line, and a frame length above the cap as close_msg_t(result_protocol_error).
// A listener posts accept_msg_t only for requests whose connector the
// kernel vouches for (ipc/peer_credential.h). No lock of a mailbox mutex
// waits longer than the interprocess mutex's time-out; one that times out
// closes the stream like a corrupt header.
class ipc_stream_t : public vexnet::packet_stream_t {
public:
    static constexpr uint32_t full_no = 0;
    static constexpr uint32_t full_yes = 1;
    static constexpr uint32_t full_in_pass = 2;  // a doorbell pass runs

    explicit ipc_stream_t(uint32_t mode);
    ~ipc_stream_t() override;  // close()

    // Listens on the connect queue of `own` in scope `prefix` (the
    // namespace's base name; the namespace forms take it from `ns`): each
    // request posts one accept_msg_t.
    void listen(const base::string_t& prefix, const base::process_handle_t& own);
    void listen(const ipc_namespace_t& ns, const base::process_handle_t& own);
    // Creates both mailboxes and leaves a request in `peer`'s connect
    // queue; connected at once (connect_msg_t is posted).
    void connect(const base::string_t& prefix, const base::process_handle_t& own,
                 const base::process_handle_t& peer);
    void connect(const ipc_namespace_t& ns, const base::process_handle_t& own,
                 const base::process_handle_t& peer);
    // Takes the oldest request of `listener` and opens its mailboxes.
    void accept(const base::string_t& prefix, ipc_stream_t& listener);
    void accept(const ipc_namespace_t& ns, ipc_stream_t& listener);

    // Removes the watches, sets the outgoing mailbox's closed flag and rings
    // the peer, closes everything and forgets pending requests.
    void close();

    // The peer's handle (also after the peer died or the stream broke);
    // empty when closed.
    base::process_handle_t peer() const;
    // What the kernel said of the connector (accepted streams; zeros
    // otherwise).
    const peer_credential_t& peer_credential() const { return credential_; }
    // The peer set the closed flag of our incoming mailbox.
    bool peer_closed();
    // Sets the outgoing closed flag and rings the peer, keeping the
    // mailboxes open (the rest may still be read).
    void mark_closed();
    bool outgoing_full() const { return full_ == full_yes; }
    uint32_t pending_requests() const { return uint32_t(pending_.size()); }
    // Ids of the two mailboxes (0 when closed), for diagnostics.
    uint32_t incoming_id() const { return incoming_.id(); }
    uint32_t outgoing_id() const { return outgoing_.id(); }

    // Runs the incoming-doorbell pass now (the watch does this when the
    // peer rings).
    void on_incoming_doorbell();

protected:
    uint32_t write(const void* bytes, uint32_t length) override;
    uint32_t read(void* buffer, uint32_t length) override;
    bool request_send_notification() override;

private:
    struct token_t;

    void on_connect_queue();
    void on_peer_gone();
    void register_data_watches();
    void unwatch_all();
    // A mailbox failed its checks: logged, reported once, nothing more is
    // read or written.
    void fail_mailbox(const char* which, const mailbox_access_t& access);
    void fail_shrunk(const char* which);
    // The same for another reason `why` of a log line.
    void fail_broken(const char* which, const char* why);
    void drop_watch();

    struct verified_t {
        connect_request_t request;
        peer_credential_t credential;
    };

    base::logger_t ipc_logger_;
    std::deque<verified_t> pending_;
    ipc_connect_queue_t queue_;
    credential_gate_t gate_;
    peer_credential_t credential_;
    base::process_handle_t peer_;
    ipc_mailbox_t incoming_;
    ipc_mailbox_t outgoing_;
    base::locked_ref_ptr_t<base::process_watch_t> watch_;
    // Bytes at the start of the incoming mailbox already read whose room is
    // not given back yet: a reader that has caught up gives it all back
    // at once instead of moving the rest down after every read.
    uint32_t read_at_ = 0;
    uint32_t full_ = full_no;
    bool notify_ = false;
    bool failed_ = false;
    bool connector_ = false;  // connect made the mailboxes
    bool queue_watched_ = false;
    bool gate_watched_ = false;
    bool data_watched_ = false;
    base::ref_ptr_t<token_t> token_;
};

using ipc_stream_ref_t = base::ref_ptr_t<ipc_stream_t>;

}  // namespace ipc
