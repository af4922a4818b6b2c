// ipc/channel.h: the pool side of the local IPC: a channel between two
// processes of the system over a pair of shared-memory mailboxes, served
// by pooled handlers on the process's worker pool.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/system/process.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"
#include "base/threads/pipe.h"
#include "base/threads/startable.h"
#include "ipc/mailbox.h"
#include "ipc/peer_credential.h"
#include "prot/dispatch.h"
#include "prot/packet.h"
#include "prot/packet_sink.h"
#include "vexnet/frame_cutter.h"

namespace base {
class process_watch_t;
class thread_pool_t;
}  // namespace base

namespace ipc {

enum class channel_state_t : int32_t {
    closed = 0,
    listening = 1,
    connected = 2,
    disconnected = 3,
};

// Stream format in each direction: frames of a 32-bit big-endian length and
// that many bytes, one packet each (type byte, then body). A frame may be
// split over several fillings of the mailbox.
//
// Life cycle: listen, connect or accept on a closed channel (from any one
// thread), then start; stop (on the pool's control thread, as every
// startable) before destruction. send may be called from any thread.
// Packet handlers run on pool workers, one at a time, in arrival order
// (normally on the worker that read them, which saves a wake-up of another
// one; a slow handler therefore delays the reading of its channel); the
// disconnect handler runs once, on a worker, after the packets read before
// it, when the peer closes its side, dies, or
// breaks the stream (a corrupt mailbox header, a mutex whose holder died or
// that stays locked, a mailbox the peer shrank, a frame length above
// max_packet_bytes: each logged).
//
// A listener hands on only requests whose connector the kernel vouches for
// (ipc/peer_credential.h); peer_credential() gives what it said.
//
// As a packet sink and source it can be a session channel's parent.
class ipc_channel_t : public base::startable_t,
                      public prot::packet_sink_t,
                      public prot::packet_source_t {
public:
    static constexpr channel_state_t channel_closed = channel_state_t::closed;
    static constexpr channel_state_t channel_listening = channel_state_t::listening;
    static constexpr channel_state_t channel_connected = channel_state_t::connected;
    static constexpr channel_state_t channel_disconnected = channel_state_t::disconnected;

    // Frames longer than this are refused by send and end the channel when
    // the peer announces one. Far above the largest packet of the system.
    static constexpr uint32_t max_packet_bytes = 64u << 20;

    using handler_t = base::callback_t<>;

    // `pool` is borrowed and must outlive the channel; `worker` names the
    // worker the channel belongs to (-1: none in particular).
    explicit ipc_channel_t(base::thread_pool_t& pool, int32_t worker = -1);
    ~ipc_channel_t() override;

    // Listens on the connect queue of `own` in scope `prefix`. A channel
    // that is not closed is a fault of the caller (level explode).
    bool listen(const base::string_t& prefix, const base::process_handle_t& own);
    // Creates both mailboxes and leaves a request in `peer`'s connect
    // queue; connected at once (bytes sent wait until the peer accepts).
    bool connect(const base::string_t& prefix, const base::process_handle_t& own,
                 const base::process_handle_t& peer);
    // Takes the oldest verified request of `listener` and opens its
    // mailboxes; waits for a credential still on its way (up to
    // credential_gate_t::deadline_ms).
    bool accept(ipc_channel_t& listener);

    // Set before start.
    void set_disconnect_handler(const handler_t& handler);
    // Runs on a worker for each verified connection request (listening).
    void set_request_handler(const handler_t& handler);

    // Installs the handler's decoder (the first decoder of a type stays)
    // and the handler itself. Any thread; unsubscribe returns once the
    // handler's call running on a worker has returned.
    void subscribe(const base::prot::packet_handler_t& handler) override;
    void unsubscribe(const base::prot::packet_handler_t& handler) override;

    // Any thread. Dropped silently unless connected; a packet longer than
    // max_packet_bytes is logged and dropped.
    void send(const prot::packet_t& packet);
    // The same; a mailbox has one stream, so class and channel are
    // ignored. Its statistics are all zeros.
    void send(const prot::packet_t& packet, uint8_t send_class, int32_t channel) override;
    prot::traffic_stats_t statistics() const override;

    channel_state_t channel_state() const;
    base::process_handle_t peer() const;
    // What the kernel said of the connector (accepted channels; zeros
    // otherwise).
    peer_credential_t peer_credential() const;
    base::string_t name() const;
    int32_t worker() const { return worker_; }
    // Bytes waiting for room in the outgoing mailbox.
    uint32_t buffered() const;
    // Ids of the two mailboxes (0 when closed), for diagnostics.
    uint32_t incoming_id() const;
    uint32_t outgoing_id() const;

    // The pump: what the incoming-mailbox handler runs (exposed for tests).
    // On a pool worker it also runs the handlers of what it read and reads
    // again while the peer keeps writing; elsewhere it queues the packets
    // for a worker.
    void pump();

protected:
    void on_start() override;
    void on_stop() override;

private:
    // Serialises `packet` as a frame straight into the outgoing mailbox's
    // free room when it fits there. False when it does not (nothing was
    // counted; the caller takes the buffered road); true when it went in,
    // with `ring` set when the reader may be asleep, or when the mailbox
    // is broken (`broken`, logged). Channel mutex held, nothing buffered.
    bool send_direct_locked(const prot::packet_t& packet, bool& broken, bool& ring);
    // Moves buffered bytes into the outgoing mailbox; true when some moved.
    // `ring` is set when the bytes went into a mailbox the reader had
    // emptied (a reader leaves at most a partial length prefix): only then
    // may it be asleep. Channel mutex held.
    bool flush_locked(bool& broken, bool& ring);
    // Reads the incoming mailbox, rings the peer when it was full (it may
    // wait for room) or when `ring` asks, and hands the packets to the
    // queue (`post`: with a wake-up of another worker; else the caller
    // drains). True when some bytes were read; `more` when it stopped
    // after a portion with bytes left (the caller reads again). Channel
    // mutex held.
    bool read_locked(bool& disconnect, bool& more, bool ring, bool post);
    void on_peer_gone();
    void on_request();
    // Moves the queue's requests to the gate. Listener mutex held.
    void gate_requests_locked();
    void decode(const uint8_t* bytes, uint32_t size);
    // state 2 -> 3; true when the disconnect handler is owed.
    bool disconnect_locked();

    base::logger_t logger_;
    base::string_t name_;
    int32_t worker_;
    mutable base::recursive_mutex_t mutex_;
    channel_state_t state_ = channel_closed;
    bool connector_ = false;  // connect made the mailboxes
    ipc_connect_queue_t queue_;
    credential_gate_t gate_;
    peer_credential_t credential_;
    ipc_mailbox_t incoming_;
    ipc_mailbox_t outgoing_;
    base::process_handle_t peer_;
    base::pipe_set_t packet_events_;
    base::prot::message_dispatcher_t dispatcher_;
    std::unique_ptr<base::prot::queued_dispatcher_t> packets_;
    handler_t disconnect_handler_;
    handler_t request_handler_;
    base::prot::byte_buffer_t outgoing_bytes_;
    vexnet::frame_cutter_t frames_;
    // Bytes at the start of the incoming mailbox already read whose room is
    // not given back yet (a read that stopped after a portion).
    uint32_t taken_ = 0;
    // Packets of one read, kept for its capacity.
    std::vector<prot::packet_ref_t> decoded_;
    base::ref_ptr_t<base::process_watch_t> watch_;
    std::unique_ptr<base::pooled_handler_t> queue_handler_;
    std::unique_ptr<base::pooled_handler_t> gate_handler_;
    std::unique_ptr<base::pooled_handler_t> mailbox_handler_;
    std::unique_ptr<base::pooled_handler_t> watch_handler_;
};

}  // namespace ipc
