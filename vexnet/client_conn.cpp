#include "vexnet/client_conn.h"

#include <algorithm>

#include "fiber/timer.h"
#include "vexnet/blob_msg.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/conn_sender.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/ip_address.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_request_base.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/tcp_socket.h"
#include "vexnet/tls_stream.h"

namespace vexnet {

// ---- fiber_object_t ----

fiber_object_t::fiber_object_t() = default;
fiber_object_t::~fiber_object_t() = default;

bool fiber_object_t::is_running() const { return bool(fiber_.load()); }

fiber::fiber_ref_t fiber_object_t::own_fiber() const { return fiber_.load(); }

void fiber_object_t::stop() {
    fiber::fiber_ref_t f = fiber_.load();
    if (!f)
        return;
    fiber::join(f.get());
    fiber_.reset();
}

// ---- client_conn_t ----

namespace {

// The relay packet types whose packets may carry attached bytes.
constexpr uint8_t prefixed_codes[] = {0x01, 0x06, 0x08, 0x0b, 0x0f, 0x1b,
                                      0x23, 0x25, 0x2f, 0x3c, 0x3e, 0x42};

enum notice_t : uint32_t { notice_connect, notice_disconnect, notice_close };

}  // namespace

client_conn_t::client_conn_t(connection_mgr_t* manager)
    : logger_("client_conn"), manager_(manager) {
    prefixed_types_.reserve(5);
    prefixed_types_.assign(std::begin(prefixed_codes), std::end(prefixed_codes));
}

client_conn_t::~client_conn_t() = default;

tcp_socket_t* client_conn_t::tcp_socket() const {
    sender_lock_.lock();
    tcp_socket_t* socket = stream_tcp_socket(sender_);
    sender_lock_.unlock();
    return socket;
}

conn_sender_t* client_conn_t::sender() const {
    sender_lock_.lock();
    conn_sender_t* s = sender_;
    sender_lock_.unlock();
    return s;
}

void client_conn_t::subscribe(fiber::fiber_t* observer) {
    observers_.emplace_back(observer);
    if (state_ == state_connected)
        fiber::post(observer, fiber::msg_ref_t(new conn::connect_msg_t(this)));
    else if (state_ == state_closed)
        fiber::post(observer, fiber::msg_ref_t(new conn::close_msg_t(this, close_reason_)));
}

void client_conn_t::unsubscribe(fiber::fiber_t* observer, bool purge) {
    auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it != observers_.end())
        observers_.erase(it);
    if (purge)
        fiber::purge_mailbox(observer, conn::base_msg_t::type_id(), this);
}

void client_conn_t::notify_observers(uint32_t kind, result_t result) {
    for (const fiber::fiber_ref_t& f : observers_) {
        fiber::msg_ref_t m;
        if (kind == notice_connect)
            m = new conn::connect_msg_t(this);
        else if (kind == notice_disconnect)
            m = new conn::disconnect_msg_t(this, result);
        else
            m = new conn::close_msg_t(this, result);
        fiber::post(f.get(), m);
    }
}

bool client_conn_t::is_prefixed_type(uint8_t code) const {
    return std::find(prefixed_types_.begin(), prefixed_types_.end(), code) != prefixed_types_.end();
}

bool client_conn_t::send_packet(const prot::packet_ref_t& packet,
                                const base::shared_buffer_t& bytes) {
    if (state_ != state_connected || !conn_fiber_)
        return false;
    if (is_prefixed_type(packet->type_code()) && bytes.size() != 0) {
        logger_.debug("sending packet 0x%02x with %u attached bytes", packet->type_code(),
                      unsigned(bytes.size()));
        fiber::post(conn_fiber_.get(),
                    fiber::msg_ref_t(new conn::send_prefixed_packet_msg_t(packet, bytes)));
    } else {
        fiber::post(conn_fiber_.get(), fiber::msg_ref_t(new conn::send_packet_msg_t(packet)));
    }
    return true;
}

bool client_conn_t::post_blob(int32_t peer_port, const base::shared_buffer_t& bytes) {
    if (state_ != state_connected || !conn_fiber_)
        return false;
    posted_bytes_ += bytes.size();
    fiber::post(conn_fiber_.get(), fiber::msg_ref_t(new conn::send_blob_msg_t(peer_port, bytes)));
    return true;
}

uint32_t client_conn_t::backlog() const {
    uint32_t held = posted_bytes_;
    sender_lock_.lock();
    if (sender_ && sender_->stream())
        held += sender_->stream()->queued_bytes();
    sender_lock_.unlock();
    return held;
}

void client_conn_t::request_send() {
    if (state_ != state_connected || !conn_fiber_)
        return;
    fiber::post(conn_fiber_.get(),
                fiber::msg_ref_t(new conn::request_send_msg_t(fiber::current())));
}

void client_conn_t::queue_packet(const prot::packet_ref_t& packet,
                                 const base::shared_buffer_t& bytes) {
    if (state_ == state_closed) {
        logger_.warning("connection closed: packet 0x%02x not queued", packet->type_code());
        return;
    }
    queued_.push_back({packet, bytes});
    if (state_ == state_connected && conn_fiber_)
        fiber::post(conn_fiber_.get(), fiber::msg_ref_t(new conn::queued_packet_posted_msg_t()));
    else
        logger_.info("packet 0x%02x queued until the connection is up", packet->type_code());
}

uint32_t client_conn_t::take_request_id() {
    uint32_t id = next_request_id_ != 0 ? next_request_id_ : 1;
    next_request_id_ = id + 1;
    return id;
}

bool client_conn_t::add_request(const prot::packet_ref_t& packet,
                                const base::shared_buffer_t& bytes, uint32_t& id) {
    id = take_request_id();
    // Every request class carries the id field; a packet without one
    // could never be answered.
    auto* stamped = dynamic_cast<relay_request_t*>(packet.get());
    if (!stamped)
        logger_.explode("request with packet 0x%02x, which carries no request id",
                        packet->type_code());
    stamped->request_id = id;
    if (state_ == state_closed) {
        logger_.info("request %u on a closed connection", id);
        return false;
    }
    pending_.push_back({id, fiber::fiber_ref_t(fiber::current()), packet, false, bytes});
    if (state_ == state_connected && conn_fiber_)
        fiber::post(conn_fiber_.get(), fiber::msg_ref_t(new conn::request_posted_msg_t()));
    else
        logger_.info("request %u waits for the connection", id);
    return true;
}

bool client_conn_t::remove_request(uint32_t id) {
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [id](const pending_t& p) { return p.id == id; });
    if (it == pending_.end())
        return false;
    pending_.erase(it);
    return true;
}

result_t client_conn_t::request(const prot::packet_ref_t& packet, prot::packet_ref_t& response,
                                const base::shared_buffer_t& bytes, uint32_t timeout_ms) {
    response.reset();
    uint32_t id = 0;
    if (!add_request(packet, bytes, id))
        return close_reason_;
    fiber::timer_t timer;
    if (timeout_ms != 0)
        timer.start(timeout_ms);
    fiber::msg_stash_t stash;
    result_t result;
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m) {
            logger_.info("request %u: told to quit", id);
            remove_request(id);
            result = result_quit;
            break;
        }
        if (m->is<fiber::timer_t::expired_msg_t>() &&
            fiber::msg_field0<fiber::timer_t*>(*m) == &timer) {
            logger_.info("request %u timed out after %u ms", id, timeout_ms);
            remove_request(id);
            result = result_timeout;
            break;
        }
        if (m->is<conn::request_error_msg_t>()) {
            auto* e = static_cast<conn::request_error_msg_t*>(m.get());
            if (e->connection == this && e->request_id == id) {
                result = e->result;
                break;
            }
        }
        if (m->is<conn::request_success_msg_t>()) {
            auto* s = static_cast<conn::request_success_msg_t*>(m.get());
            if (s->connection == this && s->request_id == id) {
                response = s->response;
                result = static_cast<relay_response_t*>(response.get())->result;
                break;
            }
        }
        stash.stash(m);
    }
    timer.stop();
    return result;
}

uint32_t client_conn_t::request_async(const prot::packet_ref_t& packet,
                                      const base::shared_buffer_t& bytes) {
    uint32_t id = 0;
    // A closed connection answers at once instead of leaving the caller
    // waiting for an outcome that never comes.
    if (!add_request(packet, bytes, id))
        fiber::post(fiber::current(),
                    fiber::msg_ref_t(new conn::request_error_msg_t(this, id, close_reason_)));
    return id;
}

void client_conn_t::complete_request(const prot::packet_ref_t& response) {
    auto* answer = dynamic_cast<relay_response_t*>(response.get());
    if (!answer) {
        logger_.warning("packet 0x%02x is no answer", response->type_code());
        return;
    }
    uint32_t id = answer->request_id;
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [id](const pending_t& p) { return p.id == id; });
    if (it == pending_.end()) {
        logger_.warning("answer to request %u, which nobody waits for", id);
        return;
    }
    fiber::fiber_ref_t requester = it->requester;
    pending_.erase(it);
    fiber::post(requester.get(),
                fiber::msg_ref_t(new conn::request_success_msg_t(this, id, response)));
}

void client_conn_t::fail_requests(result_t result) {
    std::vector<pending_t> failed;
    failed.swap(pending_);
    for (const pending_t& p : failed)
        fiber::post(p.requester.get(),
                    fiber::msg_ref_t(new conn::request_error_msg_t(this, p.id, result)));
}

void client_conn_t::abort_requests_of(fiber::fiber_t* requester) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->requester.get() != requester) {
            ++it;
            continue;
        }
        fiber::post(requester,
                    fiber::msg_ref_t(new conn::request_error_msg_t(this, it->id, result_aborted)));
        it = pending_.erase(it);
    }
}

void client_conn_t::forget_request(uint32_t request_id) { remove_request(request_id); }

bool client_conn_t::is_private_peer() const {
    tcp_socket_t* socket = tcp_socket();
    ip_address_t ip;
    uint16_t port = 0;
    return socket && socket->peer_ip(ip, port) && ip.is_private();
}

base::string_t client_conn_t::description() const {
    sender_lock_.lock();
    const tls_stream_t* tls = nullptr;
    if (sender_ && sender_->stream())
        tls = dynamic_cast<const tls_stream_t*>(sender_->stream()->lower_stream());
    base::string_t raw = tls ? tls->cipher_description() : base::string_t();
    sender_lock_.unlock();
    std::string out;
    for (const char* p = raw.c_str(); *p; ++p) {
        char c = *p;
        if (c == '\r' || c == '\n')
            continue;
        bool blank = c == ' ' || c == '\t';
        if (blank && !out.empty() && out.back() == ' ')
            continue;
        out.push_back(blank ? ' ' : c);
    }
    return base::string_t(out.c_str());
}

void client_conn_t::send_pending() {
    // By index: a subclass's prepare_request may add records.
    for (size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i].sent)
            continue;
        prot::packet_ref_t packet = pending_[i].packet;
        prepare_request(*packet);
        pending_[i].sent = send_packet(packet, pending_[i].bytes);
    }
}

void client_conn_t::send_queued() {
    conn_sender_t* channel = sender();
    std::vector<queued_t> batch;
    batch.swap(queued_);
    for (const queued_t& q : batch) {
        result_t r = channel->send_prefixed_packet(0, *q.packet, q.bytes);
        if (r != result_success)
            logger_.warning("queued packet 0x%02x not sent: %s", q.packet->type_code(),
                            r.to_text().c_str());
    }
}

void client_conn_t::on_connected(conn_sender_t* channel) {
    state_ = state_connected;
    conn_fiber_ = fiber::current();
    sender_lock_.lock();
    sender_ = channel;
    sender_lock_.unlock();
    notify_observers(notice_connect, result_success);
    send_pending();
    send_queued();
}

void client_conn_t::on_disconnected(result_t result, bool final) {
    fail_requests(result);
    send_waiters_.clear();
    queued_.clear();
    posted_bytes_ = 0;
    if (conn_fiber_) {
        // Only the connection's own sends go; everything else keeps its order.
        fiber::msg_queue_t keep;
        while (fiber::msg_ref_t m = fiber::poll(conn_fiber_.get(), false)) {
            if (m->is<conn::request_posted_msg_t>() || m->is<conn::queued_packet_posted_msg_t>() ||
                m->is<conn::send_packet_msg_t>() || m->is<conn::send_prefixed_packet_msg_t>() ||
                m->is<conn::send_blob_msg_t>() || m->is<conn::request_send_msg_t>())
                continue;
            keep.push(m);
        }
        keep.drain_to(conn_fiber_.get());
        conn_fiber_.reset();
    }
    sender_lock_.lock();
    sender_ = nullptr;
    sender_lock_.unlock();
    if (final) {
        state_ = state_closed;
        close_reason_ = result;
        notify_observers(notice_close, result);
        request_cleanup();
    } else {
        state_ = state_disconnected;
        notify_observers(notice_disconnect, result);
    }
}

bool client_conn_t::dispatch(const fiber::msg_ref_t& message) {
    conn_sender_t* channel = sender();
    if (!channel)
        return false;
    const fiber::msg_t* m = message.get();
    if (m->is<conn::request_posted_msg_t>()) {
        send_pending();
        return true;
    }
    if (m->is<conn::queued_packet_posted_msg_t>()) {
        send_queued();
        return true;
    }
    result_t sent = result_success;
    if (m->is<conn::send_packet_msg_t>()) {
        sent = channel->send_packet(0, *static_cast<const conn::send_packet_msg_t*>(m)->packet);
    } else if (m->is<conn::send_prefixed_packet_msg_t>()) {
        auto* s = static_cast<const conn::send_prefixed_packet_msg_t*>(m);
        sent = channel->send_prefixed_packet(0, *s->packet, s->bytes);
    } else if (m->is<conn::send_blob_msg_t>()) {
        auto* s = static_cast<const conn::send_blob_msg_t*>(m);
        posted_bytes_ -= s->bytes.size();
        sent =
            channel->send_blob(uint16_t(s->stream_id), s->bytes.data(), uint32_t(s->bytes.size()));
    } else if (m->is<conn::request_send_msg_t>()) {
        fiber::fiber_t* requester =
            static_cast<const conn::request_send_msg_t*>(m)->requester.get();
        if (std::find(send_waiters_.begin(), send_waiters_.end(), requester) == send_waiters_.end())
            send_waiters_.emplace_back(requester);
        channel->stream()->request_writable();
        return true;
    } else if (m->is<writable_msg_t>() &&
               static_cast<const base_msg_t*>(m)->stream() == channel->stream()) {
        std::vector<fiber::fiber_ref_t> waiters;
        waiters.swap(send_waiters_);
        for (const fiber::fiber_ref_t& f : waiters)
            fiber::post(f.get(), fiber::msg_ref_t(new conn::send_ntf_msg_t(this)));
        return true;
    } else if (auto probe = packet_msg_t<relay_pkt_11_t>::from(m, channel)) {
        if (base::ref_ptr_t<relay_pkt_11_t> echo{probe->make_echo()})
            sent = channel->send_packet(0, *echo);
        return true;
    } else if (m->is<blob_msg_t>() && static_cast<const blob_msg_t*>(m)->source() == channel) {
        auto* b = static_cast<const blob_msg_t*>(m);
        fiber::fiber_ref_t owner = find_port_owner(b->stream_id);
        if (owner)
            fiber::post(owner.get(),
                        fiber::msg_ref_t(new conn::recv_msg_t(this, b->stream_id, b->bytes)));
        else
            logger_.warning("bytes for port %u, which nobody owns", unsigned(b->stream_id));
        return true;
    } else {
        return false;
    }
    if (sent != result_success)
        logger_.info("send failed: %s", sent.to_text().c_str());
    return true;
}

void client_conn_t::prepare_request(prot::packet_t&) {}

fiber::fiber_ref_t client_conn_t::find_port_owner(uint16_t port) {
    return manager_ ? manager_->find_port_owner(port) : fiber::fiber_ref_t();
}

void client_conn_t::request_cleanup() {
    if (manager_)
        manager_->force_cleanup(false);
}

}  // namespace vexnet
