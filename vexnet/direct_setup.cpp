#include "vexnet/direct_setup.h"

#include "base/encoding.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "vexnet/address.h"
#include "vexnet/connection_mgr.h"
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

void direct_setup_t::target(uint16_t peer_port, const std::vector<ip_endpoint_t>& candidates) {
    peer_port_ = peer_port;
    candidates_ = candidates;
    logger_.info("peer port %u, %u candidates", unsigned(peer_port), unsigned(candidates.size()));
    // The connecting side dials; one dialling per set-up.
    if (flag_ != 0 || !started_ || finished_ || !manager_ || dial_fiber_.load())
        return;
    base::ref_ptr_t<direct_setup_t> self(this);
    dial_fiber_ = fiber::spawn(
        *fiber::current_scheduler(), [self] { self->dial(); }, "direct_dial");
}

void direct_setup_t::dial() {
    size_t dialled = 0;
    for (const ip_endpoint_t& c : candidates_) {
        if (finished_ || dialled >= max_dialled)
            return;
        if (c.kind != 1)
            continue;
        ++dialled;
        ++dial_attempts_;
        const address_t peer = address_t::from_ip(c.address, c.port);
        // The incoming side takes its roles (TLS client, answering with
        // flag 2) from this note.
        manager_->note_peer(peer, 0);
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
        fiber::fiber_ref_t handover = manager_->spawn_incoming_fiber(socket, true);
        fiber::monitor_t watch(handover.get());
        for (;;) {
            fiber::msg_ref_t m = fiber::receive(true);
            if (!m)
                return;
            if (m->is<fiber::quit_info_msg_t>() &&
                fiber::msg_field0<fiber::fiber_t*>(*m) == handover.get())
                break;
        }
        if (finished_)
            return;
        logger_.info("the link to %s ended before the take-over", c.to_string().c_str());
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
    for (base::locked_ref_ptr_t<fiber::fiber_t>* holder : {&timer_fiber_, &dial_fiber_}) {
        base::ref_ptr_t<fiber::fiber_t> f = holder->load();
        holder->reset();
        if (f && f.get() != fiber::current())
            fiber::join(f.get());
    }
}

}  // namespace vexnet
