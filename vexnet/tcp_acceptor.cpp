#include "vexnet/tcp_acceptor.h"

#include <fcntl.h>
#include <unistd.h>

#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "vexnet/socket_msgs.h"

namespace vexnet {

namespace {
constexpr uint32_t out_of_descriptors_pause_ms = 100;
constexpr uint32_t out_of_descriptors_log_ms = 10000;
}  // namespace

acceptor_owner_t::~acceptor_owner_t() = default;

tcp_acceptor_t::tcp_acceptor_t(acceptor_owner_t* owner, uint16_t first_port, uint32_t attempts,
                               uint32_t family, uint32_t flag, bool loopback_only)
    : logger_("tcp_acceptor"), owner_(owner), family_(family) {
    ip_address_t any(family == family_ipv6 ? ip_v6 : ip_v4);
    if (loopback_only) {
        if (family == family_ipv6)
            any.bytes[15] = 1;
        else
            any = ip_address_t::v4(127, 0, 0, 1);
    }
    listener_ = new tcp_socket_t();
    // Address reuse only: port reuse would let a second installation
    // listen on the same port, and the kernel would share the incoming
    // connections between the two.
    listener_->set_reuse_address(flag == 1);
    result_t last;
    uint32_t port = first_port;
    for (uint32_t i = 0; i < (attempts ? attempts : 1) && port <= 65535; ++i, ++port) {
        last = listener_->listen(any, uint16_t(port));
        if (last.succeeded()) {
            ip_address_t bound;
            uint16_t bound_port = 0;
            port_ = listener_->local_ip(bound, bound_port) ? bound_port : uint16_t(port);
            listening_ = true;
            break;
        }
        if (port != 0)
            logger_.warning("%s port %u cannot be listened on (%s): trying the next one",
                            family == family_ipv6 ? "IPv6" : "IPv4", port, last.to_name().c_str());
    }
    if (!listening_) {
        logger_.error("no port to listen on from %u (%u tries, family %u): %s",
                      unsigned(first_port), attempts, family, last.to_name().c_str());
        listener_ = nullptr;
        return;
    }
    if (owner_)
        owner_->add_listen_port(port_, 0, 0, family_);
    // The accepting fiber takes the socket over; its accept notices wait
    // in the socket meanwhile.
    listener_->detach();
    fiber::scheduler_t* scheduler = fiber::current_scheduler();
    if (!scheduler)
        logger_.explode("a TCP acceptor is made outside a fiber");
    fiber_ = fiber::spawn_child(
        *scheduler, [this] { run(); }, "tcp_acceptor");
}

tcp_acceptor_t::~tcp_acceptor_t() { stop(); }

void tcp_acceptor_t::run() {
    listener_->attach();
    // Out of descriptors, one waiting connection is closed with the spare
    // one and the listener rests, logged once per interval: no spinning
    // on a queue the process cannot take from, no log flood.
    int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    uint32_t shed = 0;
    uint64_t logged_ms = 0;
    bool logged = false;
    fiber::timer_t resume;
    while (fiber::msg_ref_t m = fiber::receive(true)) {
        if (m->is<fiber::quit_msg_t>())
            break;
        if (m->is<fiber::timer_t::expired_msg_t>() &&
            fiber::msg_field0<fiber::timer_t*>(*m) == &resume) {
            listener_->resume_accepting();
            continue;
        }
        if (!m->is<accept_msg_t>() || !static_cast<base_msg_t*>(m.get())->is_from(listener_.get()))
            continue;
        tcp_socket_ref_t socket(new tcp_socket_t());
        result_t r = socket->accept(*listener_);
        if (tcp_socket_t::out_of_descriptors(r)) {
            if (tcp_socket_t::shed_one(*listener_, spare))
                ++shed;
            const uint64_t now = fiber::current_scheduler()->now_ms();
            if (!logged || now - logged_ms >= out_of_descriptors_log_ms) {
                logger_.warning("port %u is out of descriptors: %u connections closed unserved",
                                unsigned(port_), shed);
                shed = 0;
                logged = true;
                logged_ms = now;
            }
            resume.start(out_of_descriptors_pause_ms);
            continue;
        }
        if (!r.succeeded()) {
            logger_.warning("accept on port %u failed: %s", unsigned(port_), r.to_name().c_str());
            continue;
        }
        if (owner_)
            owner_->spawn_incoming(socket, false);
    }
    resume.stop();
    if (spare >= 0)
        ::close(spare);
    listener_->detach();
}

void tcp_acceptor_t::stop() {
    if (fiber_) {
        fiber::join(fiber_.get());
        fiber_ = nullptr;
    }
    if (!listening_)
        return;
    listening_ = false;
    if (fiber::current())
        listener_->attach();
    listener_->close();
    listener_ = nullptr;
    if (owner_)
        owner_->remove_listen_port(port_, 0, family_);
    port_ = 0;
}

}  // namespace vexnet
