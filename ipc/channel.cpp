#include "ipc/channel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/threads/process_watch.h"
#include "base/threads/thread_pool.h"
#include "prot/packet.h"
#include "vexnet/packet_stream.h"

namespace ipc {

static_assert(ipc_channel_t::max_packet_bytes == vexnet::packet_stream_t::max_packet_bytes,
              "both sides of a channel apply one frame cap");

namespace {

// The data room of the mailboxes a channel creates. Readers take the
// capacity from each mailbox's header, so peers of any build agree. Room
// for a few packets of 1 MiB keeps them whole in the mailbox, where they
// are decoded without a copy into the reader's buffer; the segment is
// sparse, and since the reader gives the room back whenever it has caught
// up, only a backlog's high-water mark is ever backed by memory.
constexpr uint32_t mailbox_capacity = 4u << 20;
static_assert(mailbox_capacity <= ipc_mailbox_t::max_capacity);

}  // namespace

ipc_channel_t::ipc_channel_t(base::thread_pool_t& pool, int32_t worker)
    : startable_t(pool),
      logger_("ipc_channel"),
      worker_(worker),
      outgoing_bytes_(0),
      frames_(vexnet::frame_prefix_t::u32, max_packet_bytes) {
    packets_ = std::make_unique<base::prot::queued_dispatcher_t>(pool, packet_events_);
}

ipc_channel_t::~ipc_channel_t() = default;

bool ipc_channel_t::listen(const base::string_t& prefix, const base::process_handle_t& own) {
    base::mutex_guard_t lock(mutex_);
    if (state_ != channel_closed)
        logger_.explode("listen on a channel in state %d", int(state_));
    if (const char* failure = open_listener(prefix, own, queue_, gate_)) {
        logger_.error("listen as %d: %s", own.pid, failure);
        return false;
    }
    name_ = prefix;
    state_ = channel_listening;
    return true;
}

bool ipc_channel_t::connect(const base::string_t& prefix, const base::process_handle_t& own,
                            const base::process_handle_t& peer) {
    base::mutex_guard_t lock(mutex_);
    if (state_ != channel_closed)
        logger_.explode("connect on a channel in state %d", int(state_));
    peer_ = peer;
    const connect_failure_t result =
        post_connection(prefix, own, peer, incoming_, outgoing_, queue_, mailbox_capacity);
    const char* failure =
        result == connect_failure_t::none ? nullptr : connect_failure_text(result);
    if (failure) {
        base::process_handle_clear(peer_);
        // No peer will take these mailboxes.
        incoming_.remove_own_objects();
        outgoing_.remove_own_objects();
        incoming_.close();
        outgoing_.close();
        queue_.close();
        logger_.error("connect to %d: %s", peer.pid, failure);
        return false;
    }
    name_ = prefix;
    state_ = channel_connected;
    connector_ = true;
    return true;
}

bool ipc_channel_t::accept(ipc_channel_t& listener) {
    if (channel_state() != channel_closed)
        logger_.explode("accept on a channel in state %d", int(channel_state()));
    // The request is taken before this channel's mutex: two channel
    // mutexes are never held together.
    connect_request_t request;
    peer_credential_t credential;
    bool taken = false;
    base::string_t name;
    // Bounded even while a hostile process keeps posting requests that
    // never get a credential.
    const auto give_up = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(credential_gate_t::deadline_ms + 100);
    for (;;) {
        {
            base::mutex_guard_t listener_lock(listener.mutex_);
            name = listener.name_;
            listener.gate_requests_locked();
            taken = listener.gate_.take(request, credential);
        }
        // A credential may still be on its way: the gate drops the request
        // once its deadline passes.
        if (taken || listener.gate_.waiting() == 0 || std::chrono::steady_clock::now() > give_up)
            break;
        listener.gate_.wait_progress(50);
    }
    base::mutex_guard_t lock(mutex_);
    if (state_ != channel_closed)
        logger_.explode("accept on a channel in state %d", int(state_));
    name_ = name;
    if (!taken) {
        logger_.error("accept: no verified connection request");
        return false;
    }
    peer_ = request.handle;
    // The connector's outgoing mailbox is our incoming one and vice versa.
    if (!incoming_.open(name_, peer_, request.outgoing_id, int32_t(credential.uid)) ||
        !outgoing_.open(name_, peer_, request.incoming_id, int32_t(credential.uid))) {
        incoming_.close();
        outgoing_.close();
        logger_.error("accept: the mailboxes %u/%u of %d could not be opened", request.outgoing_id,
                      request.incoming_id, peer_.pid);
        base::process_handle_clear(peer_);
        return false;
    }
    mark_mailboxes_taken(incoming_, outgoing_);
    credential_ = credential;
    state_ = channel_connected;
    return true;
}

void ipc_channel_t::gate_requests_locked() {
    connect_request_t request;
    while (queue_.take(request))
        gate_.add(request);
    (void)queue_.renew_if_broken();
}

void ipc_channel_t::set_disconnect_handler(const handler_t& handler) {
    base::mutex_guard_t lock(mutex_);
    disconnect_handler_ = handler;
}

void ipc_channel_t::set_request_handler(const handler_t& handler) {
    base::mutex_guard_t lock(mutex_);
    request_handler_ = handler;
}

void ipc_channel_t::subscribe(const base::prot::packet_handler_t& handler) {
    base::mutex_guard_t lock(mutex_);
    handler.attach(dispatcher_);
    packets_->add_handler(handler);
}

void ipc_channel_t::unsubscribe(const base::prot::packet_handler_t& handler) {
    {
        base::mutex_guard_t lock(mutex_);
        dispatcher_.remove_handler(handler.type());
    }
    // Without the channel's lock: the removal waits for the handler's call
    // still running on a worker, which may send on this channel.
    packets_->remove_handler(handler);
}

channel_state_t ipc_channel_t::channel_state() const {
    base::mutex_guard_t lock(mutex_);
    return state_;
}

base::process_handle_t ipc_channel_t::peer() const {
    base::mutex_guard_t lock(mutex_);
    return peer_;
}

peer_credential_t ipc_channel_t::peer_credential() const {
    base::mutex_guard_t lock(mutex_);
    return credential_;
}

base::string_t ipc_channel_t::name() const {
    base::mutex_guard_t lock(mutex_);
    return name_;
}

uint32_t ipc_channel_t::buffered() const {
    base::mutex_guard_t lock(mutex_);
    return outgoing_bytes_.readable();
}

uint32_t ipc_channel_t::incoming_id() const {
    base::mutex_guard_t lock(mutex_);
    return incoming_.id();
}

uint32_t ipc_channel_t::outgoing_id() const {
    base::mutex_guard_t lock(mutex_);
    return outgoing_.id();
}

void ipc_channel_t::on_start() {
    base::thread_pool_t& p = pool();
    channel_state_t state;
    {
        base::mutex_guard_t lock(mutex_);
        state = state_;
        if (state == channel_listening) {
            queue_handler_ = std::make_unique<base::pooled_handler_t>(
                p, queue_.event(), base::handler_callback_t([this](uint32_t*) { on_request(); }));
            gate_handler_ = std::make_unique<base::pooled_handler_t>(
                p, gate_, base::handler_callback_t([this](uint32_t*) { on_request(); }));
        } else if (state == channel_connected) {
            mailbox_handler_ = std::make_unique<base::pooled_handler_t>(
                p, incoming_.event(), base::handler_callback_t([this](uint32_t*) { pump(); }));
            watch_ = new base::process_watch_t(peer_);
            watch_handler_ = std::make_unique<base::pooled_handler_t>(
                p, *watch_, base::handler_callback_t([this](uint32_t*) { on_peer_gone(); }));
        }
    }
    // Attaching waits for the workers, which may be inside a handler that
    // takes the channel mutex: start the handlers without it.
    if (state == channel_listening) {
        queue_handler_->start();
        gate_handler_->start();
    } else if (state == channel_connected) {
        packets_->start();
        mailbox_handler_->start();
        watch_handler_->start();
        // Bytes that arrived before the start rang a doorbell nobody served
        // yet; a pump now picks them up.
        incoming_.signal();
    }
}

void ipc_channel_t::on_stop() {
    for (auto* h : {&queue_handler_, &gate_handler_, &mailbox_handler_, &watch_handler_}) {
        if (*h) {
            (*h)->stop();
            h->reset();
        }
    }
    watch_.reset();
    packets_->stop();
    base::mutex_guard_t lock(mutex_);
    if (state_ == channel_connected && outgoing_.is_valid()) {
        {
            mailbox_access_t access(outgoing_);
            access.set_closed();
        }
        outgoing_.signal();
    }
    // A disconnected channel's peer closed, died or broke the stream.
    close_channel_mailboxes(incoming_, outgoing_, peer_, state_ == channel_disconnected,
                            channel_close_lock_ms, connector_);
    connector_ = false;
    queue_.close();
    gate_.close();
    outgoing_bytes_.reset();
    frames_.reset();
    taken_ = 0;
    decoded_.clear();
    credential_ = peer_credential_t();
    name_ = base::string_t();
    state_ = channel_closed;
}

void ipc_channel_t::on_request() {
    handler_t handler;
    uint32_t verified = 0;
    {
        base::mutex_guard_t lock(mutex_);
        if (state_ != channel_listening)
            return;
        gate_requests_locked();
        // Verified requests wait in the gate for accept; one call each.
        verified = gate_.announce();
        handler = request_handler_;
    }
    for (uint32_t i = 0; i < verified; ++i)
        handler.call_if_set();
}

void ipc_channel_t::send(const prot::packet_t& packet, uint8_t, int32_t) { send(packet); }

prot::traffic_stats_t ipc_channel_t::statistics() const { return {}; }

void ipc_channel_t::send(const prot::packet_t& packet) {
    bool ring = false;
    bool broken = false;
    {
        base::mutex_guard_t lock(mutex_);
        if (state_ != channel_connected)
            return;
        uint32_t start = outgoing_bytes_.readable();
        // Bytes already waiting mean the mailbox was full: the reader rings
        // when it has made room, and the pump flushes then. Locking the
        // mailbox for every send meanwhile only keeps the reader out.
        const bool waiting = start > 0;
        if (waiting || !send_direct_locked(packet, broken, ring)) {
            if (outgoing_bytes_.capacity() == 0)
                outgoing_bytes_ = base::prot::byte_buffer_t();
            base::prot::data_writer_be_t writer(outgoing_bytes_);
            writer.write_u32(0);
            uint32_t length = base::prot::write_message(writer, packet);
            if (length > max_packet_bytes) {
                logger_.error("packet of type %u with %u bytes exceeds %u and is dropped",
                              packet.type_code(), length, max_packet_bytes);
                outgoing_bytes_.set_readable(start);
                return;
            }
            uint8_t* prefix = outgoing_bytes_.read_pointer() + start;
            prefix[0] = uint8_t(length >> 24);
            prefix[1] = uint8_t(length >> 16);
            prefix[2] = uint8_t(length >> 8);
            prefix[3] = uint8_t(length);
            if (!waiting)
                flush_locked(broken, ring);
        }
        // A broken mailbox rings too: the peer reads the closed flag. The
        // ring stays under the mutex: a stop on another thread closes the
        // event's descriptors, and a write after that would hit a closed
        // or reused one.
        if (ring || broken)
            outgoing_.signal();
    }
    if (broken) {
        handler_t handler;
        {
            base::mutex_guard_t lock(mutex_);
            if (disconnect_locked())
                handler = disconnect_handler_;
        }
        handler.call_if_set();
    }
}

bool ipc_channel_t::send_direct_locked(const prot::packet_t& packet, bool& broken, bool& ring) {
    if (!outgoing_.is_valid())
        return false;
    bool emptied;
    {
        mailbox_access_t access(outgoing_);
        if (!access.ok()) {
            logger_.error("outgoing mailbox %u to %d: %s", outgoing_.id(), peer_.pid,
                          access.failure());
            broken = true;
            return true;
        }
        // The room after the bytes the reader has not taken: the frame is
        // written there under the lock and counted only once whole, so the
        // reader never sees part of it. Serialising here saves copying it
        // through the channel's own buffer.
        constexpr uint32_t min_frame_bytes = 5;  // prefix and type byte
        if (access.room() < min_frame_bytes)
            return false;
        uint8_t* const frame = access.data() + access.used();
        base::prot::byte_buffer_t room = base::prot::byte_buffer_t::over(frame, access.room());
        base::prot::data_writer_be_t writer(room);
        writer.write_u32(0);
        uint32_t length;
        try {
            length = base::prot::write_message(writer, packet);
        } catch (const base::out_of_memory_exception_t&) {
            // Longer than the room: the caller serialises it again into
            // its buffer, which also rethrows a shortage of its own.
            return false;
        }
        // A segment larger than any mailbox this system creates is the
        // peer's; the buffered road refuses such a packet with a log line.
        if (length > max_packet_bytes)
            return false;
        frame[0] = uint8_t(length >> 24);
        frame[1] = uint8_t(length >> 16);
        frame[2] = uint8_t(length >> 8);
        frame[3] = uint8_t(length);
        // As in flush_locked: only a reader that emptied the mailbox may
        // be asleep.
        emptied = access.used() < 4;
        access.set_used(access.used() + 4 + length);
    }
    if (outgoing_.broken()) {
        logger_.error("outgoing mailbox %u to %d: the peer shrank its segment", outgoing_.id(),
                      peer_.pid);
        broken = true;
        return true;
    }
    ring = ring || emptied;
    return true;
}

bool ipc_channel_t::flush_locked(bool& broken, bool& ring) {
    if (outgoing_bytes_.is_empty() || !outgoing_.is_valid())
        return false;
    // What fits goes in one piece, so that the reader finds whole frames and
    // decodes them where they lie. A run longer than the room goes in
    // pieces, each under its own lock, and the first piece into an emptied
    // mailbox rings at once: the reader copies out while the next piece is
    // written.
    constexpr uint32_t piece_bytes = 256u << 10;
    bool moved = false;
    while (!outgoing_bytes_.is_empty()) {
        uint32_t want;
        uint32_t n;
        bool emptied;
        {
            mailbox_access_t access(outgoing_);
            if (!access.ok()) {
                logger_.error("outgoing mailbox %u to %d: %s", outgoing_.id(), peer_.pid,
                              access.failure());
                broken = true;
                outgoing_bytes_.reset();
                return false;
            }
            // Every reader of a mailbox takes all it holds but a partial
            // length prefix, and the first bytes after that ring: a reader
            // that has not read since then will see these bytes without
            // another ring.
            emptied = access.used() < 4;
            want = outgoing_bytes_.readable();
            if (want > access.room())
                want = std::min(want, piece_bytes);
            n = access.append(outgoing_bytes_.read_pointer(), want);
        }
        if (outgoing_.broken()) {
            logger_.error("outgoing mailbox %u to %d: the peer shrank its segment", outgoing_.id(),
                          peer_.pid);
            broken = true;
            outgoing_bytes_.reset();
            return false;
        }
        outgoing_bytes_.consume(n);
        moved = moved || n > 0;
        if (n > 0 && emptied) {
            // More pieces follow: the reader starts now. Else the caller
            // rings once after its own work.
            if (n == want && !outgoing_bytes_.is_empty())
                outgoing_.signal();
            else
                ring = true;
        }
        if (n < want)
            break;
    }
    if (outgoing_bytes_.is_empty())
        outgoing_bytes_.reset();
    return moved;
}

bool ipc_channel_t::disconnect_locked() {
    if (state_ != channel_connected)
        return false;
    state_ = channel_disconnected;
    return true;
}

void ipc_channel_t::pump() {
    // On a worker the handlers run here, without waking another worker;
    // elsewhere (a test's thread) they stay on the workers.
    const bool here = base::worker_t::current() != nullptr &&
                      packets_->state() == base::startable_t::state_started;
    // Bytes the peer writes while the handlers run would ring again; a few
    // more reads take them without going back to the worker's wait.
    constexpr int max_rounds = 8;
    bool more = false;
    for (int round = 0; round < max_rounds; ++round) {
        bool disconnect = false;
        bool got = false;
        more = false;
        {
            base::mutex_guard_t lock(mutex_);
            if (state_ != channel_connected)
                return;
            bool ring = false;
            flush_locked(disconnect, ring);
            if (!disconnect)
                got = read_locked(disconnect, more, ring, !here);
            else
                outgoing_.signal();
        }
        if (here)
            packets_->drain();
        if (disconnect) {
            handler_t handler;
            {
                base::mutex_guard_t lock(mutex_);
                if (disconnect_locked())
                    handler = disconnect_handler_;
            }
            handler.call_if_set();
            return;
        }
        if (!got)
            return;
    }
    // Bytes left unread were seen, so no writer rings for them: come back
    // (unless a stop closed the event meanwhile).
    if (more) {
        base::mutex_guard_t lock(mutex_);
        if (state_ == channel_connected)
            incoming_.signal();
    }
}

bool ipc_channel_t::read_locked(bool& disconnect, bool& more, bool ring, bool post) {
    if (!incoming_.is_valid()) {
        if (ring)
            outgoing_.signal();
        return false;
    }
    decoded_.clear();
    bool was_full = false;
    bool closed = false;
    // The mailbox is locked only to look at its header and to give room
    // back: the frames are cut and decoded unlocked, so the writer keeps
    // appending meanwhile. That is safe because only the reader lowers
    // `used`: bytes below the count it saw stay where they are until it
    // moves them. While the writer keeps adding, the reader follows it
    // without moving anything; once it has caught up it gives the room back
    // in one step (nothing but a partial length prefix is left to move),
    // so every byte is read before the pump may sleep and the writer's
    // next bytes ring. After decode_budget bytes of packets the read stops
    // without giving room back (`taken_` keeps its place) and the handlers
    // run first, so that few large packets live at once.
    constexpr uint32_t decode_budget = 1u << 20;
    const uint32_t start = taken_;
    uint32_t pos = taken_;
    uint32_t seen = taken_;
    uint32_t decoded_bytes = 0;
    more = false;
    for (;;) {
        uint8_t* data = nullptr;
        uint32_t len = 0;
        {
            mailbox_access_t access(incoming_);
            if (!access.ok()) {
                logger_.error("incoming mailbox %u from %d: %s", incoming_.id(), peer_.pid,
                              access.failure());
                disconnect = true;
                break;
            }
            len = access.used();
            if (len < seen) {
                // Only the reader lowers the count.
                logger_.error(
                    "incoming mailbox %u from %d: its count fell below what was seen; the channel "
                    "is broken",
                    incoming_.id(), peer_.pid);
                disconnect = true;
                break;
            }
            closed = access.closed();
            data = access.data();
            if (len == seen) {
                // Caught up: the rest is at most a partial length prefix.
                // A full mailbox stays full until now: its writer waits.
                was_full = len == access.capacity();
                std::memmove(data, data + pos, len - pos);
                access.set_used(len - pos);
                taken_ = 0;
                break;
            }
        }
        if (decoded_bytes >= decode_budget) {
            taken_ = pos;
            more = true;
            break;
        }
        seen = len;
        // Frames that lie whole in the mailbox are decoded where they lie; a
        // split one completes in the reader's own buffer. A partial length
        // prefix stays for the next look.
        while (pos < len && !(frames_.at_boundary() && len - pos < 4)) {
            uint32_t consumed = 0;
            vexnet::frame_cutter_t::status_t status = frames_.next(data + pos, len - pos, consumed);
            pos += consumed;
            if (status == vexnet::frame_cutter_t::status_t::frame) {
                decoded_bytes += frames_.frame_size();
                decode(frames_.frame_data(), frames_.frame_size());
            } else if (status == vexnet::frame_cutter_t::status_t::error) {
                logger_.error(
                    "incoming mailbox %u from %d: frame length %llu exceeds %u; the channel is "
                    "broken",
                    incoming_.id(), peer_.pid, (unsigned long long)frames_.error_value(),
                    max_packet_bytes);
                disconnect = true;
                break;
            }
        }
        if (disconnect || incoming_.broken())
            break;
    }
    const uint32_t got = pos - start;
    if (incoming_.broken()) {
        // What was read since the peer shrank the mailbox is zeros.
        logger_.error(
            "incoming mailbox %u from %d: the peer shrank its segment; the channel is broken",
            incoming_.id(), peer_.pid);
        decoded_.clear();
        disconnect = true;
    }
    // Rung before the handlers run: a writer waiting for room (or the
    // flush above) goes on meanwhile.
    if (ring || was_full)
        outgoing_.signal();
    for (const prot::packet_ref_t& packet : decoded_) {
        if (post)
            packets_->post(packet);
        else
            packets_->enqueue(packet);
    }
    decoded_.clear();
    if (disconnect) {
        frames_.reset();
        taken_ = 0;
        more = false;
    } else if (closed && !more) {
        disconnect = true;
    }
    return got > 0;
}

void ipc_channel_t::decode(const uint8_t* bytes, uint32_t size) {
    // An empty frame carries no type byte: it is undecodable like any
    // other malformed packet.
    base::prot::data_reader_be_t reader(bytes, size);
    prot::packet_ref_t packet = dispatcher_.dispatch(reader);
    if (!packet) {
        logger_.error("a packet of %u bytes from %d could not be decoded and is dropped", size,
                      peer_.pid);
        return;
    }
    decoded_.push_back(packet);
}

void ipc_channel_t::on_peer_gone() {
    handler_t handler;
    bool was_connected;
    int32_t pid;
    {
        base::mutex_guard_t lock(mutex_);
        pid = peer_.pid;
        was_connected = disconnect_locked();
        if (was_connected)
            handler = disconnect_handler_;
    }
    if (was_connected)
        logger_.info("peer %d is gone", pid);
    handler.call_if_set();
}

}  // namespace ipc
