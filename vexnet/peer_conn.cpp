#include "vexnet/peer_conn.h"

#include <algorithm>

#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/encoding.h"
#include "vexnet/conn_mgr_types.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/conn_sender.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/relay_answers.h"
#include "vexnet/relay_handshake.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_packets.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/tcp_socket.h"
#include "vexnet/tls_stream.h"

namespace vexnet {

// ---- opening exchange ----

namespace {

// The next frame decoded as a stream-0 packet of class P: a frame of
// another kind is result_invalid_packet, one of the kind whose fields do
// not read result_protocol_error.
template <typename P>
result_t receive_stream0(buffered_stream_t& stream, const deadline_t& deadline,
                         base::ref_ptr_t<P>& out) {
    base::shared_buffer_t frame;
    result_t r = stream.receive_frame(deadline, frame);
    if (!r.succeeded())
        return r;
    link_frame_t parsed;
    if (!parse_link_frame(frame.data(), frame.size(), parsed) || parsed.stream_id != 0 ||
        parsed.prefixed || parsed.body_length == 0 || parsed.body[0] != P::type_code)
        return result_invalid_packet;
    base::ref_ptr_t<P> p(new P());
    base::prot::data_reader_be_t reader(parsed.body + 1, parsed.body_length - 1);
    try {
        p->deserialise(reader);
    } catch (const base::exception_t&) {
        return result_protocol_error;
    }
    if (reader.failed())
        return result_protocol_error;
    out = p;
    return result_success;
}

base::logger_t& hello_logger() {
    static base::logger_t logger("peer_hello");
    return logger;
}

}  // namespace

result_t offer_hello(buffered_stream_t& stream, uint16_t min, uint16_t max,
                     const deadline_t& deadline, uint16_t& peer_flags, uint16_t& chosen) {
    if (max < min)
        hello_logger().explode("version range %u..%u is empty", unsigned(min), unsigned(max));
    relay_pkt_00_t offer(min, max);
    result_t r = send_stream0(stream, offer);
    if (!r.succeeded())
        return r;
    base::ref_ptr_t<relay_pkt_01_t> hello;
    r = receive_stream0(stream, deadline, hello);
    if (!r.succeeded()) {
        // Whatever kept the hello away (time-out, end, another packet, a
        // malformed one), the offering side reports no valid hello.
        hello_logger().error("no peer hello: %s", r.to_name().c_str());
        return result_invalid_packet;
    }
    r = check_hello(offer, *hello, min, max);
    if (!r.succeeded()) {
        hello_logger().error("peer hello refused: %s", r.to_name().c_str());
        return r;
    }
    peer_flags = hello->hello_flags;
    chosen = hello->version;
    return result_success;
}

result_t answer_hello(buffered_stream_t& stream, uint16_t flags, uint16_t min, uint16_t max,
                      const base::string_t& client_source, const base::string_t& text,
                      const deadline_t& deadline, uint16_t& chosen) {
    if (max < min)
        hello_logger().explode("version range %u..%u is empty", unsigned(min), unsigned(max));
    base::ref_ptr_t<relay_pkt_00_t> offer;
    // A time-out stays a time-out here; another packet is
    // result_invalid_packet.
    result_t r = receive_stream0(stream, deadline, offer);
    if (!r.succeeded()) {
        hello_logger().error("no peer offer: %s", r.to_name().c_str());
        return r;
    }
    if (!choose_protocol_version(*offer, min, max, chosen)) {
        hello_logger().error("no common version with the peer's offer");
        return vexnet_invalid_ver;
    }
    base::ref_ptr_t<relay_pkt_01_t> hello(make_hello(flags, chosen, client_source, text));
    return send_stream0(stream, *hello);
}

// ---- peer_conn_t ----

peer_conn_t::peer_conn_t(connection_mgr_t* manager)
    : client_conn_t(manager), port_logger_("peer_conn") {}

peer_conn_t::~peer_conn_t() = default;

void peer_conn_t::send_blob(uint16_t, uint16_t peer_port, const base::shared_buffer_t& bytes) {
    (void)post_blob(peer_port, bytes);
}

result_t peer_conn_t::open_port(uint16_t own_port, uint16_t& peer_port) {
    prot::packet_ref_t open(new relay_pkt_08_t(0, 0, own_port, candidate_list_t()));
    prot::packet_ref_t response;
    const result_t r = request(open, response, {}, open_timeout_ms_);
    if (!response)
        return r;
    auto* answer = dynamic_cast<relay_pkt_09_t*>(response.get());
    if (!answer) {
        port_logger_.warning("open of port %u answered by packet 0x%02x", unsigned(own_port),
                             response->type_code());
        return result_protocol_error;
    }
    if (answer->result.succeeded())
        peer_port = answer->stream_id;
    return answer->result;
}

bool peer_conn_t::take_pending(uint32_t request_id, base::ref_ptr_t<relay_pkt_08_t>& packet) {
    auto it =
        std::find_if(pending_opens_.begin(), pending_opens_.end(),
                     [request_id](const pending_open_t& p) { return p.request_id == request_id; });
    if (it == pending_opens_.end())
        return false;
    packet = it->packet;
    pending_opens_.erase(it);
    return true;
}

result_t peer_conn_t::accept_port(uint32_t request_id, uint16_t own_port, uint16_t& peer_port) {
    base::ref_ptr_t<relay_pkt_08_t> open;
    if (!take_pending(request_id, open)) {
        port_logger_.warning("accept of unknown open request %u", request_id);
        return result_invalid_state;
    }
    peer_port = open->stream_id;
    base::ref_ptr_t<relay_pkt_09_t> answer(
        new relay_pkt_09_t(request_id, vexnet_success, own_port, candidate_list_t()));
    // False only without a link: its close ends the port on both sides.
    (void)send_packet(prot::packet_ref_t(answer.get()));
    return result_success;
}

void peer_conn_t::reject_port(uint32_t request_id, result_t result) {
    base::ref_ptr_t<relay_pkt_08_t> open;
    if (take_pending(request_id, open))
        // Without a link the peer's open ends by its own time-out.
        (void)send_packet(prot::packet_ref_t(new relay_pkt_09_t(request_id, result)));
    port_logger_.warning("open request %u refused: %s", request_id, result.to_name().c_str());
}

void peer_conn_t::send_port_close(uint16_t port) {
    // Without a link the port is closed on the peer's side already.
    (void)send_packet(prot::packet_ref_t(new relay_pkt_0d_t(port)));
}

bool peer_conn_t::dispatch(const fiber::msg_ref_t& message) {
    conn_sender_t* channel = sender();
    if (auto open = packet_msg_t<relay_pkt_08_t>::from(message.get(), channel)) {
        const uint32_t id = open->request_id;
        fiber::fiber_ref_t acceptor = manager() ? manager()->default_acceptor() : nullptr;
        if (!acceptor) {
            port_logger_.error("open request %u: nobody accepts virtual sockets", id);
            return true;
        }
        auto it = std::find_if(pending_opens_.begin(), pending_opens_.end(),
                               [id](const pending_open_t& p) { return p.request_id == id; });
        if (it != pending_opens_.end()) {
            it->packet = open;
        } else if (pending_opens_.size() >= max_pending_opens) {
            // A peer must not make this client hold requests without bound.
            port_logger_.warning("open request %u refused: %u opens wait already", id,
                                 unsigned(pending_opens_.size()));
            // A channel that cannot take it is going; the open times out there.
            (void)channel->send_packet(0, relay_pkt_09_t(id, vexnet_conn_limit));
            return true;
        } else {
            pending_opens_.push_back({id, open});
        }
        fiber::post(acceptor.get(), fiber::msg_ref_t(new peer_side::vconn_accept_msg_t(this, id)));
        return true;
    }
    if (auto close = packet_msg_t<relay_pkt_0d_t>::from(message.get(), channel)) {
        fiber::fiber_ref_t owner =
            manager() ? manager()->find_port_owner(close->stream_id) : nullptr;
        if (owner)
            fiber::post(owner.get(),
                        fiber::msg_ref_t(new peer_side::vconn_close_msg_t(this, close->stream_id)));
        return true;
    }
    if (auto answer = packet_msg_t<relay_pkt_09_t>::from(message.get(), channel)) {
        complete_request(prot::packet_ref_t(answer.get()));
        return true;
    }
    // Another answer type for a pending open ends it as a protocol error
    // instead of leaving the opener to its time-out.
    if (auto other = packet_msg_t<relay_pkt_07_t>::from(message.get(), channel)) {
        complete_request(prot::packet_ref_t(other.get()));
        return true;
    }
    return client_conn_t::dispatch(message);
}

result_t peer_conn_t::serve_link(const buffered_stream_ref_t& stream) {
    conn_sender_t channel(stream.get(), true);
    register_relay_packets(channel);
    channel.start();
    on_connected(&channel);
    stream->set_connected();
    result_t result(0, 0);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m) {
            result = result_quit;
            break;
        }
        if (m->is<error_msg_t>() && static_cast<base_msg_t*>(m.get())->stream() == stream.get()) {
            result = static_cast<error_msg_t*>(m.get())->result();
            break;
        }
        if (m->is<close_msg_t>() && static_cast<base_msg_t*>(m.get())->stream() == stream.get()) {
            result = result_closed;
            break;
        }
        if (auto notice = packet_msg_t<relay_pkt_03_t>::from(m.get(), &channel)) {
            port_logger_.error("the peer ends the link: %s", notice->result.to_name().c_str());
            result = notice->result;
            break;
        }
        if (dispatch(m))
            continue;
        base::string_t name;
        m->name(name);
        port_logger_.error("message %s not handled", name.c_str());
    }
    on_disconnected(result, true);
    return result;
}

// ---- direct_client_conn_t ----

direct_client_conn_t::direct_client_conn_t(connection_mgr_t* manager,
                                           const tls_context_ref_t& tls_context,
                                           const address_t& peer_address,
                                           const base::string_t& client_source)
    : peer_conn_t(manager),
      logger_("direct_client_conn"),
      tls_context_(tls_context),
      peer_address_(peer_address),
      client_source_(client_source) {}

direct_client_conn_t::~direct_client_conn_t() { stop(); }

void direct_client_conn_t::attach_stream(const buffered_stream_ref_t& stream,
                                         const base::shared_buffer_t& fingerprint) {
    stream_lock_.lock();
    stream_ = stream;
    peer_fingerprint_ = fingerprint;
    stream_lock_.unlock();
}

void direct_client_conn_t::start() {
    if (is_running())
        return;
    // The fiber keeps the connection alive; stop (the destructor's too)
    // joins it first.
    base::ref_ptr_t<direct_client_conn_t> self(this);
    base::locked_ref_ptr_t<fiber::fiber_t> f = fiber::spawn(
        *fiber::current_scheduler(), [self] { self->run(); }, "direct_client_conn");
    set_fiber(f.load().get());
}

base::shared_buffer_t direct_client_conn_t::fingerprint() const {
    stream_lock_.lock();
    base::shared_buffer_t copy = peer_fingerprint_;
    stream_lock_.unlock();
    return copy;
}

result_t direct_client_conn_t::connect() {
    logger_.info("connecting to %s", peer_address_.to_string().c_str());
    tcp_socket_ref_t socket(new tcp_socket_t());
    socket->set_reuse(true);
    socket->set_keep_alive(true, 10000, 2000);
    // Port handshakes and small records must not wait for delayed ACKs.
    socket->set_no_delay(true);
    result_t r = socket->connect(peer_address_.host_text(), peer_address_.first_port(),
                                 deadline_t::after(step_timeout_ms));
    if (!r.succeeded()) {
        logger_.error("%s: connect failed: %s", peer_address_.to_string().c_str(),
                      r.to_name().c_str());
        return r;
    }
    tls_stream_ref_t tls(new tls_stream_t());
    try {
        tls->set_context(*tls_context_);
    } catch (const base::exception_t& e) {
        logger_.error("%s: TLS set-up failed: %s", peer_address_.to_string().c_str(), e.what());
        return result_invalid_state;
    }
    tls->attach(byte_stream_ref_t(socket.get()));
    r = tls->handshake(false, deadline_t::after(step_timeout_ms));
    if (!r.succeeded()) {
        logger_.error("%s: TLS handshake failed: %s", peer_address_.to_string().c_str(),
                      r.to_name().c_str());
        return r;
    }
    buffered_stream_ref_t framed(new buffered_stream_t(buffered_stream_t::link_prefix_width));
    framed->attach(byte_stream_ref_t(tls.get()));
    uint16_t chosen = 0;
    r = answer_hello(*framed, 0, hello_version, hello_version, client_source_, base::string_t(),
                     deadline_t::after(step_timeout_ms), chosen);
    if (!r.succeeded()) {
        logger_.error("%s: opening exchange failed: %s", peer_address_.to_string().c_str(),
                      r.to_name().c_str());
        framed->close();
        return r;
    }
    base::shared_buffer_t fpr = tls->peer_fingerprint();
    logger_.info("connected to %s, peer certificate %s", peer_address_.to_string().c_str(),
                 base::to_hex(fpr).c_str());
    attach_stream(framed, fpr);
    if (fpr.size() == 0) {
        logger_.error("%s: the peer shows no certificate", peer_address_.to_string().c_str());
        return result_invalid_state;
    }
    return result_success;
}

void direct_client_conn_t::run() {
    stream_lock_.lock();
    buffered_stream_ref_t stream = stream_;
    stream_lock_.unlock();
    result_t r = result_success;
    if (stream)
        stream->bind_fiber();
    else
        r = connect();
    if (!r.succeeded()) {
        on_disconnected(r, true);
        logger_.info("direct connection to %s ends: %s", peer_address_.to_string().c_str(),
                     r.to_name().c_str());
        return;
    }
    stream_lock_.lock();
    stream = stream_;
    stream_lock_.unlock();
    const result_t end = serve_link(stream);
    logger_.info("direct connection to %s ends: %s", peer_address_.to_string().c_str(),
                 end.to_name().c_str());
}

// ---- managed_client_conn_t ----

managed_client_conn_t::managed_client_conn_t(connection_mgr_t* manager,
                                             const address_t& peer_address, uint8_t flag,
                                             const tls_context_ref_t& tls_context,
                                             const base::shared_buffer_t& fingerprint,
                                             const base::string_t& client_source)
    : peer_conn_t(manager),
      logger_("managed_client_conn"),
      connector_(new direct_setup_t(flag, tls_context, fingerprint, client_source)),
      peer_address_(peer_address) {
    connector_->set_manager(manager);
}

managed_client_conn_t::~managed_client_conn_t() { stop(); }

direct_setup_ref_t managed_client_conn_t::connector() const {
    connector_lock_.lock();
    direct_setup_ref_t copy = connector_;
    connector_lock_.unlock();
    return copy;
}

void managed_client_conn_t::drop_connector() {
    connector_lock_.lock();
    direct_setup_ref_t old = std::move(connector_);
    connector_ = nullptr;
    connector_lock_.unlock();
}

void managed_client_conn_t::start() {
    if (is_running())
        return;
    base::ref_ptr_t<managed_client_conn_t> self(this);
    base::locked_ref_ptr_t<fiber::fiber_t> f = fiber::spawn(
        *fiber::current_scheduler(), [self] { self->run(); }, "managed_client_conn");
    set_fiber(f.load().get());
}

void managed_client_conn_t::connect_to(uint16_t peer_port,
                                       const std::vector<ip_endpoint_t>& candidates) {
    direct_setup_ref_t setup = connector();
    if (!is_running() || !setup) {
        logger_.error("connect_to %s: the connection does not run",
                      peer_address_.to_string().c_str());
        return;
    }
    setup->target(peer_port, candidates);
}

void managed_client_conn_t::take_stream(const buffered_stream_ref_t& stream,
                                        const base::shared_buffer_t& fingerprint) {
    direct_setup_ref_t setup = connector();
    if (!is_running() || !setup) {
        logger_.error("link for %s not taken: the connection does not run",
                      peer_address_.to_string().c_str());
        return;
    }
    setup->take_over(stream, fingerprint);
}

base::shared_buffer_t managed_client_conn_t::fingerprint() const { return peer_fingerprint_; }

result_t managed_client_conn_t::establish() {
    direct_setup_ref_t setup = connector();
    if (!setup) {
        logger_.error("%s: the set-up already ended", peer_address_.to_string().c_str());
        return result_quit;
    }
    setup->start();
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m) {
            setup->stop(result_quit);
            logger_.error("%s: set-up stopped", peer_address_.to_string().c_str());
            return result_quit;
        }
        if (m->is<setup::connect_msg_t>() &&
            fiber::msg_field0<direct_setup_t*>(*m) == setup.get()) {
            logger_.info("%s: direct link established", peer_address_.to_string().c_str());
            setup->stop(result_success);
            stream_ = static_cast<setup::connect_msg_t*>(m.get())->stream;
            stream_->bind_fiber();
            return result_success;
        }
        if (m->is<setup::error_msg_t>() && fiber::msg_field0<direct_setup_t*>(*m) == setup.get()) {
            const result_t r = static_cast<setup::error_msg_t*>(m.get())->result;
            logger_.error("%s: direct set-up failed: %s", peer_address_.to_string().c_str(),
                          r.to_name().c_str());
            setup->stop(r);
            return r;
        }
        base::string_t name;
        m->name(name);
        logger_.error("%s: message %s during the set-up", peer_address_.to_string().c_str(),
                      name.c_str());
    }
}

void managed_client_conn_t::run() {
    const result_t r = establish();
    if (!r.succeeded()) {
        drop_connector();
        on_disconnected(r, true);
        logger_.info("managed connection to %s ends: %s", peer_address_.to_string().c_str(),
                     r.to_name().c_str());
        return;
    }
    const result_t end = serve_link(stream_);
    drop_connector();
    stream_ = nullptr;
    logger_.info("managed connection to %s ends: %s", peer_address_.to_string().c_str(),
                 end.to_name().c_str());
}

}  // namespace vexnet
