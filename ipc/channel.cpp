#include "ipc/channel.h"

#include <cstring>
#include <vector>

#include "base/process_watch.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/thread_pool.h"
#include "prot/packet.h"
#include "vexnet/packet_stream.h"

namespace ipc {

static_assert(ipc_channel_t::max_packet_bytes == vexnet::packet_stream_t::max_packet_bytes,
              "both sides of a channel apply one frame cap");

namespace {

uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

ipc_channel_t::ipc_channel_t(base::thread_pool_t& pool, int32_t worker)
    : startable_t(pool), logger_("ipc_channel"), worker_(worker), outgoing_bytes_(0) {
    packets_ = std::make_unique<base::prot::queued_dispatcher_t>(pool, packet_events_);
}

ipc_channel_t::~ipc_channel_t() = default;

bool ipc_channel_t::listen(const base::string_t& prefix, const base::process_handle_t& own) {
    base::mutex_guard_t lock(mutex_);
    if (state_ != channel_closed)
        logger_.explode("listen on a channel in state %d", state_);
    if (!queue_.open(prefix, own)) {
        logger_.error("listen: the connect queue of %d could not be opened", own.pid);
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
        logger_.explode("connect on a channel in state %d", state_);
    peer_ = peer;
    const char* failure = nullptr;
    if (!incoming_.create(prefix, own, ipc_mailbox_t::default_capacity))
        failure = "the incoming mailbox could not be created";
    else if (!outgoing_.create(prefix, own, ipc_mailbox_t::default_capacity))
        failure = "the outgoing mailbox could not be created";
    else if (!queue_.open(prefix, peer))
        failure = "the peer's connect queue could not be opened";
    else {
        connect_request_t request;
        request.handle = own;
        request.incoming_id = incoming_.id();
        request.outgoing_id = outgoing_.id();
        if (!queue_.post(request)) {
            failure = "the peer's connect queue is full";
            queue_.close();
        }
    }
    if (failure) {
        base::process_handle_clear(peer_);
        incoming_.close();
        outgoing_.close();
        queue_.close();
        logger_.error("connect to %d: %s", peer.pid, failure);
        return false;
    }
    name_ = prefix;
    state_ = channel_connected;
    return true;
}

bool ipc_channel_t::accept(ipc_channel_t& listener) {
    if (channel_state() != channel_closed)
        logger_.explode("accept on a channel in state %d", channel_state());
    // The request is taken before this channel's mutex: two channel
    // mutexes are never held together.
    connect_request_t request;
    bool taken;
    base::string_t name;
    {
        base::mutex_guard_t listener_lock(listener.mutex_);
        name = listener.name_;
        taken = listener.queue_.take(request);
    }
    base::mutex_guard_t lock(mutex_);
    if (state_ != channel_closed)
        logger_.explode("accept on a channel in state %d", state_);
    name_ = name;
    if (!taken) {
        logger_.error("accept: no pending connection request");
        return false;
    }
    peer_ = request.handle;
    // The connector's outgoing mailbox is our incoming one and vice versa.
    if (!incoming_.open(name_, peer_, request.outgoing_id) || !outgoing_.open(name_, peer_, request.incoming_id)) {
        incoming_.close();
        outgoing_.close();
        logger_.error("accept: the mailboxes %u/%u of %d could not be opened", request.outgoing_id,
                      request.incoming_id, peer_.pid);
        base::process_handle_clear(peer_);
        return false;
    }
    state_ = channel_connected;
    return true;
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
    base::mutex_guard_t lock(mutex_);
    dispatcher_.remove_handler(handler.type());
    packets_->remove_handler(handler);
}

int32_t ipc_channel_t::channel_state() const {
    base::mutex_guard_t lock(mutex_);
    return state_;
}

base::process_handle_t ipc_channel_t::peer() const {
    base::mutex_guard_t lock(mutex_);
    return peer_;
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
    int32_t state;
    {
        base::mutex_guard_t lock(mutex_);
        state = state_;
        if (state == channel_listening) {
            queue_handler_ = std::make_unique<base::pooled_handler_t>(
                p, queue_.event(), base::handler_callback_t([this](uint32_t*) { on_request(); }));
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
    for (auto* h : {&queue_handler_, &mailbox_handler_, &watch_handler_}) {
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
    incoming_.close();
    outgoing_.close();
    queue_.close();
    outgoing_bytes_.reset();
    packet_.reset();
    packet_received_ = 0;
    in_packet_ = false;
    name_ = base::string_t();
    state_ = channel_closed;
}

void ipc_channel_t::on_request() {
    handler_t handler;
    {
        base::mutex_guard_t lock(mutex_);
        if (state_ != channel_listening)
            return;
        handler = request_handler_;
    }
    handler.call_if_set();
}

void ipc_channel_t::send(const prot::packet_t& packet, uint8_t, int32_t) {
    send(packet);
}

prot::traffic_stats_t ipc_channel_t::statistics() const {
    return {};
}

void ipc_channel_t::send(const prot::packet_t& packet) {
    bool ring = false;
    bool broken = false;
    {
        base::mutex_guard_t lock(mutex_);
        if (state_ != channel_connected)
            return;
        if (outgoing_bytes_.capacity() == 0)
            outgoing_bytes_ = base::prot::byte_buffer_t();
        uint32_t start = outgoing_bytes_.readable();
        // Bytes already waiting mean the mailbox was full: the reader rings
        // when it has made room, and the pump flushes then. Locking the
        // mailbox for every send meanwhile only keeps the reader out.
        const bool waiting = start > 0;
        base::prot::data_writer_be_t writer(outgoing_bytes_);
        writer.write_u32(0);
        uint32_t length = base::prot::write_message(writer, packet);
        if (length > max_packet_bytes) {
            logger_.error("packet of type %u with %u bytes exceeds %u and is dropped", packet.type_code(), length,
                          max_packet_bytes);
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
    // A broken mailbox rings too: the peer reads the closed flag.
    if (ring || broken)
        outgoing_.signal();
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

bool ipc_channel_t::flush_locked(bool& broken, bool& ring) {
    if (outgoing_bytes_.is_empty() || !outgoing_.is_valid())
        return false;
    uint32_t n;
    {
        mailbox_access_t access(outgoing_);
        if (!access.ok()) {
            logger_.error("outgoing mailbox %u to %d: %s", outgoing_.id(), peer_.pid, access.failure());
            broken = true;
            outgoing_bytes_.reset();
            return false;
        }
        // Every reader of a mailbox takes all it holds but a partial length
        // prefix, and the first bytes after that ring: a reader that has
        // not read since then will see these bytes without another ring.
        bool emptied = access.used() < 4;
        n = access.append(outgoing_bytes_.read_pointer(), outgoing_bytes_.readable());
        if (n > 0 && emptied)
            ring = true;
    }
    outgoing_bytes_.consume(n);
    if (outgoing_bytes_.is_empty())
        outgoing_bytes_.reset();
    return n > 0;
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
    const bool here = base::worker_t::current() != nullptr && packets_->state() == base::startable_t::state_started;
    // Bytes the peer writes while the handlers run would ring again; a few
    // more reads take them without going back to the worker's wait.
    constexpr int max_rounds = 8;
    for (int round = 0; round < max_rounds; ++round) {
        bool disconnect = false;
        bool got = false;
        {
            base::mutex_guard_t lock(mutex_);
            if (state_ != channel_connected)
                return;
            bool ring = false;
            flush_locked(disconnect, ring);
            if (!disconnect)
                got = read_locked(disconnect, ring, !here);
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
}

bool ipc_channel_t::read_locked(bool& disconnect, bool ring, bool post) {
    if (!incoming_.is_valid()) {
        if (ring)
            outgoing_.signal();
        return false;
    }
    std::vector<base::shared_buffer_t> done;
    bool was_full;
    bool closed;
    uint32_t got;
    {
        mailbox_access_t access(incoming_);
        if (!access.ok()) {
            logger_.error("incoming mailbox %u from %d: %s", incoming_.id(), peer_.pid, access.failure());
            disconnect = true;
            if (ring)
                outgoing_.signal();
            return false;
        }
        was_full = access.used() == access.capacity();
        closed = access.closed();
        uint8_t* data = access.data();
        uint32_t len = access.used();
        uint32_t pos = 0;
        for (;;) {
            if (!in_packet_ && len < 4) {
                // A partial length prefix stays at the start for the next read.
                std::memmove(data, data + pos, len);
                access.set_used(len);
                break;
            }
            if (in_packet_ && len == 0) {
                access.set_used(0);
                break;
            }
            if (!in_packet_) {
                uint32_t n = load_be32(data + pos);
                pos += 4;
                len -= 4;
                if (n > max_packet_bytes) {
                    logger_.error("incoming mailbox %u from %d: frame length %u exceeds %u; the channel is broken",
                                  incoming_.id(), peer_.pid, n, max_packet_bytes);
                    access.set_used(0);
                    disconnect = true;
                    break;
                }
                if (n == 0)
                    continue;   // never written by a sender: nothing to decode
                packet_ = base::shared_buffer_t{n};
                packet_received_ = 0;
                in_packet_ = true;
            }
            uint32_t want = packet_.size() - packet_received_;
            uint32_t c = len < want ? len : want;
            std::memcpy(packet_.data() + packet_received_, data + pos, c);
            packet_received_ += c;
            len -= c;
            pos += c;
            if (packet_received_ == packet_.size()) {
                done.push_back(std::move(packet_));
                packet_.reset();
                in_packet_ = false;
                packet_received_ = 0;
            }
        }
        got = pos;
    }
    // Rung before decoding: a writer waiting for room (or the flush above)
    // goes on while the packets are decoded here.
    if (ring || was_full)
        outgoing_.signal();
    // Decoding runs after the mailbox is released: the peer may refill it.
    for (const base::shared_buffer_t& bytes : done)
        deliver(bytes, post);
    if (disconnect) {
        in_packet_ = false;
        packet_.reset();
        packet_received_ = 0;
    } else if (closed) {
        disconnect = true;
    }
    return got > 0;
}

void ipc_channel_t::deliver(const base::shared_buffer_t& bytes, bool post) {
    base::prot::data_reader_be_t reader(bytes);
    prot::packet_ref_t packet = dispatcher_.dispatch(reader);
    if (!packet) {
        logger_.error("a packet of %u bytes from %d could not be decoded and is dropped", bytes.size(), peer_.pid);
        return;
    }
    if (post)
        packets_->post(packet);
    else
        packets_->enqueue(packet);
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
