#include "vexnet/direct_setup.h"

#include <random>

#include "base/text/encoding.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "vexnet/address.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/tcp_socket.h"

namespace vexnet {

namespace setup {

connect_msg_t::connect_msg_t(direct_setup_t* source, const buffered_stream_ref_t& link)
    : msg_impl_t(source), stream(link) {}
connect_msg_t::~connect_msg_t() = default;
void* connect_msg_t::field(uint32_t index) {
    return index == 1 ? static_cast<void*>(&stream) : msg_impl_t::field(index);
}

error_msg_t::error_msg_t(direct_setup_t* source, result_t outcome)
    : msg_impl_t(source), result(outcome) {}
error_msg_t::~error_msg_t() = default;
void* error_msg_t::field(uint32_t index) {
    return index == 1 ? static_cast<void*>(&result) : msg_impl_t::field(index);
}

}  // namespace setup

direct_setup_t::direct_setup_t(uint8_t flag, const tls_context_ref_t& tls_context,
                               const base::shared_buffer_t& fingerprint,
                               const base::string_t& client_source)
    : logger_("direct_setup"),
      flag_(flag),
      tls_context_(tls_context),
      fingerprint_(fingerprint),
      client_source_(client_source) {
    candidates_.reserve(5);
}

direct_setup_t::~direct_setup_t() = default;

void direct_setup_t::start() {
    if (started_)
        return;
    started_ = true;
    owner_ = fiber::current();
    // The timer fiber holds the set-up until it ends.
    base::ref_ptr_t<direct_setup_t> self(this);
    timer_fiber_ = fiber::spawn(
        *fiber::current_scheduler(), [self] { self->run_timer(); }, "direct_setup");
    // The accepting side may learn the candidates before it starts.
    if (targeted_)
        spawn_attempts();
}

void direct_setup_t::run_timer() {
    fiber::timer_t timer;
    timer.start(link_timeout_ms_);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            return;
        if (m->is<fiber::timer_t::expired_msg_t>()) {
            if (!finished_) {
                logger_.info("no direct link after %u ms", link_timeout_ms_);
                finish(new setup::error_msg_t(this, result_timeout));
            }
            return;
        }
    }
}

void direct_setup_t::finish(fiber::msg_t* message) {
    fiber::msg_ref_t m(message);
    finished_ = true;
    if (owner_)
        fiber::post(owner_.get(), m);
}

void direct_setup_t::target(uint16_t attempt_port, const std::vector<ip_endpoint_t>& candidates) {
    // A further socket to the same peer targets the shared set-up again:
    // the attempts run once, over the list they started with.
    if (finished_ || attempt_fiber_.load()) {
        logger_.info("set-up already attempting or ended: %u candidates ignored",
                     unsigned(candidates.size()));
        return;
    }
    attempt_port_ = attempt_port;
    candidates_ = candidates;
    logger_.info("attempt port %u, %u candidates", unsigned(attempt_port),
                 unsigned(candidates.size()));
    targeted_ = true;
    if (started_)
        spawn_attempts();
}

void direct_setup_t::spawn_attempts() {
    if (finished_ || !manager_ || attempt_fiber_.load())
        return;
    base::ref_ptr_t<direct_setup_t> self(this);
    attempt_fiber_ = fiber::spawn(
        *fiber::current_scheduler(), [self] { self->attempt(); }, "direct_attempts");
}

void direct_setup_t::attempt() {
    if (flag_ == 0)
        dial();
    if (!finished_)
        punch();
}

bool direct_setup_t::hand_over(const tcp_socket_ref_t& socket) {
    fiber::fiber_ref_t handover = manager_->spawn_incoming_fiber(socket, true);
    fiber::monitor_t watch(handover.get());
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            return false;
        if (m->is<fiber::quit_info_msg_t>() &&
            fiber::msg_field0<fiber::fiber_t*>(*m) == handover.get())
            return true;
    }
}

void direct_setup_t::dial() {
    size_t dialled = 0;
    for (const ip_endpoint_t& c : candidates_) {
        if (finished_ || dialled >= max_dialled)
            return;
        if (c.kind != ip_endpoint_t::kind_listen_port)
            continue;
        ++dialled;
        ++dial_attempts_;
        const address_t peer = address_t::from_ip(c.address, c.port);
        // The incoming side takes its roles (TLS client, answering with
        // flag 2) from this note.
        manager_->note_peer(peer, connection_mgr_t::peer_note_connecting);
        tcp_socket_ref_t socket(new tcp_socket_t());
        socket->set_keep_alive(true, 10000, 2000);
        const result_t r =
            socket->connect_address(c.address.is_ipv4() ? c.address : ip_address_t(ip_v4),
                                    c.address.is_ipv6() ? c.address : ip_address_t(ip_v6), c.port,
                                    deadline_t::after(dial_timeout_ms));
        if (!r.succeeded()) {
            logger_.info("candidate %s: %s", c.to_string().c_str(), r.to_name().c_str());
            continue;
        }
        if (finished_)
            return;
        logger_.info("candidate %s answered", c.to_string().c_str());
        // One link at a time: the next candidate only when this one ended
        // without reaching the managed connection.
        if (!hand_over(socket) || finished_)
            return;
        logger_.info("the link to %s ended before the take-over", c.to_string().c_str());
    }
}

void direct_setup_t::punch() {
    const ip_endpoint_t* peer = nullptr;
    for (const ip_endpoint_t& c : candidates_)
        if (c.kind == ip_endpoint_t::kind_public_port) {
            peer = &c;
            break;
        }
    if (!peer || attempt_port_ == 0) {
        logger_.info("no punching: %s", peer ? "no attempt port" : "no public candidate");
        return;
    }
    const ip_endpoint_t target = *peer;
    const address_t peer_address = address_t::from_ip(target.address, target.port);
    // Roles for the incoming side: the connecting side is the TLS client
    // on a punched link as on a dialled one.
    manager_->note_peer(peer_address, flag_ == 0 ? connection_mgr_t::peer_note_connecting
                                                 : connection_mgr_t::peer_note_accepting);
    const ip_address_t any(target.address.is_ipv4() ? ip_v4 : ip_v6);
    logger_.info("punching from port %u to %s", unsigned(attempt_port_),
                 target.to_string().c_str());
    std::minstd_rand pauses(uint32_t(reinterpret_cast<uintptr_t>(this)) ^ attempt_port_);
    bool quit = false;
    while (!finished_ && !quit) {
        ++punch_attempts_;
        tcp_socket_ref_t socket(new tcp_socket_t());
        socket->set_reuse(true);
        socket->set_local_port(attempt_port_);
        socket->set_keep_alive(true, 10000, 2000);
        const result_t r =
            socket->connect_address(target.address.is_ipv4() ? target.address : ip_address_t(ip_v4),
                                    target.address.is_ipv6() ? target.address : ip_address_t(ip_v6),
                                    target.port, deadline_t::after(punch_timeout_ms));
        if (r == result_quit)
            break;
        if (r.succeeded() && !finished_) {
            logger_.info("punched through to %s", target.to_string().c_str());
            quit = !hand_over(socket);
            continue;
        }
        if (!r.succeeded())
            logger_.info("punch %u: %s", punch_attempts_, r.to_name().c_str());
        socket->close();
        // A SYN that got no answer was dropped on the way (a NAT without a
        // mapping yet): connect again at once, so that the peer's SYN
        // always meets a connecting socket (a simultaneous open). A
        // listener must not answer it there: its SYN-ACK carries another
        // sequence number than this side's SYN, the NAT drops it as
        // invalid, and the half-open connection holds the address pair.
        if (r == result_timeout)
            continue;
        // Refused or unreachable at once: the peer's host answers. Between
        // connects a listener on the port takes the peer's connect.
        tcp_socket_ref_t listener(new tcp_socket_t());
        listener->set_reuse(true);
        const result_t listening = listener->listen(any, attempt_port_);
        punch_listening_ = listening.succeeded();
        if (!punch_listening_)
            logger_.info("no listener on port %u: %s", unsigned(attempt_port_),
                         listening.to_name().c_str());
        fiber::timer_t pause;
        pause.start(punch_pause_min_ms +
                    uint32_t(pauses() % (punch_pause_max_ms - punch_pause_min_ms + 1)));
        while (!finished_) {
            fiber::msg_ref_t m = fiber::receive(true);
            if (!m) {
                quit = true;
                break;
            }
            if (m->is<fiber::timer_t::expired_msg_t>())
                break;
            if (!m->is<accept_msg_t>() ||
                !static_cast<base_msg_t*>(m.get())->is_from(listener.get()))
                continue;
            tcp_socket_ref_t accepted(new tcp_socket_t());
            if (!accepted->accept(*listener).succeeded())
                continue;
            // Only the peer's own endpoint reaches the incoming side here.
            ip_address_t from;
            uint16_t from_port = 0;
            if (!accepted->peer_ip(from, from_port) || from != target.address ||
                from_port != target.port) {
                logger_.warning("a connection on the punch port from another endpoint: dropped");
                accepted->close();
                continue;
            }
            logger_.info("the peer connected to the punch port");
            if (!hand_over(accepted)) {
                quit = true;
                break;
            }
        }
        pause.stop();
        listener->close();
        punch_listening_ = false;
    }
}

void direct_setup_t::take_over(const buffered_stream_ref_t& stream,
                               const base::shared_buffer_t& fingerprint) {
    if (finished_ || !started_) {
        logger_.warning("a link offered outside the set-up: closed");
        if (stream)
            stream->close();
        return;
    }
    if (!fingerprint.equals(fingerprint_)) {
        // Only the peer the relay named may take over the socket's data.
        logger_.error("a link with certificate %s offered for peer %s: refused",
                      base::to_hex(fingerprint).c_str(), base::to_hex(fingerprint_).c_str());
        if (stream)
            stream->close();
        finish(new setup::error_msg_t(this, result_invalid_state));
        return;
    }
    finish(new setup::connect_msg_t(this, stream));
}

void direct_setup_t::stop(result_t result) {
    if (!finished_)
        logger_.info("set-up stopped: %s", result.to_name().c_str());
    finished_ = true;
    for (base::locked_ref_ptr_t<fiber::fiber_t>* holder : {&timer_fiber_, &attempt_fiber_}) {
        base::ref_ptr_t<fiber::fiber_t> f = holder->load();
        holder->reset();
        if (f && f.get() != fiber::current())
            fiber::join(f.get());
    }
}

}  // namespace vexnet
