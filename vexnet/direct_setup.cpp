#include "vexnet/direct_setup.h"

#include "base/encoding.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"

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
    base::locked_ref_ptr_t<fiber::fiber_t> f = timer_fiber_;
    timer_fiber_.reset();
    if (base::ref_ptr_t<fiber::fiber_t> t = f.load())
        if (t.get() != fiber::current())
            fiber::join(t.get());
}

}  // namespace vexnet
