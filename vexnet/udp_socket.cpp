#include "vexnet/udp_socket.h"

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "base/threads/reactor.h"
#include "fiber/scheduler.h"
#include "vexnet/host_identity.h"
#include "vexnet/sockaddr.h"
#include "vexnet/stream_socket.h"

namespace vexnet {

void* udp::data_msg_t::field(uint32_t index) {
    switch (index) {
    case 1: return &bytes;
    case 2: return &source;
    default: return base_msg_t::field(index);
    }
}

udp_socket_t::udp_socket_t() : logger_("udp_socket"), watcher_(new base::reactor_handler_t()) {
    owner_ = fiber::current();
    scheduler_ = fiber::current_scheduler();
    if (!owner_ || !scheduler_)
        logger_.explode("a UDP socket is made outside a fiber");
}

udp_socket_t::~udp_socket_t() {
    if (fd_ >= 0) {
        scheduler_->unwatch_fd(watcher_.get());
        ::close(fd_);
    }
    // No message may name this socket once it is gone.
    fiber::purge_mailbox(owner_.get(), udp::base_msg_t::type_id(), this);
}

void udp_socket_t::open(uint32_t family) {
    if (fd_ >= 0)
        return;
    is_ipv6_ = family == 1;
    fd_ = ::socket(is_ipv6_ ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        logger_.error("socket failed: errno %d (%s)", errno, strerror(errno));
        return;
    }
    watcher_->set_fd(fd_);
    scheduler_->watch_fd(
        watcher_.get(), base::reactor_t::flag_readable | base::reactor_t::flag_error,
        [this](uint32_t flags) { on_readable(flags); }, "");
}

bool udp_socket_t::send_to(const address_t& address, const void* data, uint32_t length) {
    ip_address_t ip;
    uint16_t port = 0;
    if (!split_ip_port_address(address, ip, port)) {
        logger_.error("send_to needs an IP address");
        return false;
    }
    open(ip.family == ip_v6 ? 1 : 0);
    if ((ip.family == ip_v6) != is_ipv6_) {
        logger_.error("send_to an address of the other family");
        return false;
    }
    sockaddr_storage sa;
    socklen_t n = to_sockaddr(ip, port, sa);
    if (::sendto(fd_, data, length, 0, reinterpret_cast<sockaddr*>(&sa), n) < 0) {
        logger_.error("sendto failed: errno %d (%s)", errno, strerror(errno));
        return false;
    }
    return true;
}

bool udp_socket_t::bind(const address_t& address) {
    ip_address_t ip;
    uint16_t port = 0;
    if (!split_ip_port_address(address, ip, port))
        ip = ip_address_t(ip_v4);
    open(ip.family == ip_v6 ? 1 : 0);
    sockaddr_storage sa;
    socklen_t n = to_sockaddr(ip, port, sa);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), n) != 0) {
        logger_.error("bind failed: errno %d (%s)", errno, strerror(errno));
        return false;
    }
    return true;
}

void udp_socket_t::on_readable(uint32_t flags) {
    if (!(flags & base::reactor_t::flag_readable))
        return;
    int pending = 0;
    if (ioctl(fd_, FIONREAD, &pending) != 0) {
        const int error = errno;
        logger_.error("FIONREAD failed: errno %d", error);
        fiber::post(owner_.get(), fiber::msg_ref_t(new udp::error_msg_t(
                                      this, result_t(result_category_errno, uint32_t(error)))));
        return;
    }
    // Linux reports the size of the first datagram: one per call. An
    // empty datagram is read too (it would keep the socket readable).
    std::vector<uint8_t> area(size_t(pending > 0 ? pending : 1));
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    ssize_t got = ::recvfrom(fd_, area.data(), area.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        logger_.error("recvfrom failed: errno %d", error);
        fiber::post(owner_.get(), fiber::msg_ref_t(new udp::error_msg_t(
                                      this, result_t(result_category_errno, uint32_t(error)))));
        return;
    }
    ip_address_t ip;
    uint16_t port = 0;
    if (!from_sockaddr(from, ip, port))
        logger_.error("datagram from an address of family %u", unsigned(from.ss_family));
    fiber::post(owner_.get(),
                fiber::msg_ref_t(new udp::data_msg_t(
                    this, base::shared_buffer_t::from_bytes(area.data(), uint32_t(got)),
                    make_ip_port_address(ip, port))));
}

bool udp_socket_t::set_group_membership(const address_t& group, int option) {
    ip_address_t ip;
    uint16_t port = 0;
    if (!split_ip_port_address(group, ip, port)) {
        logger_.error("a multicast group needs an IP address");
        return false;
    }
    std::vector<net_interface_t> interfaces;
    if (!enumerate_interfaces(interfaces)) {
        logger_.error("interfaces not listed: no group membership");
        return false;
    }
    open(ip.family == ip_v6 ? 1 : 0);
    group_req request{};
    to_sockaddr(ip, port, request.gr_group);
    bool any = false;
    // One call per interface address, as the list names them.
    for (const net_interface_t& i : interfaces) {
        request.gr_interface = i.index;
        if (setsockopt(fd_, is_ipv6_ ? IPPROTO_IPV6 : IPPROTO_IP, option, &request,
                       sizeof request) == 0)
            any = true;
        else
            logger_.error("group option %d on interface %u: errno %d (%s)", option, i.index, errno,
                          strerror(errno));
    }
    return any;
}

bool udp_socket_t::join_group(const address_t& group) {
    return set_group_membership(group, MCAST_JOIN_GROUP);
}

bool udp_socket_t::leave_group(const address_t& group) {
    return set_group_membership(group, MCAST_LEAVE_GROUP);
}

bool udp_socket_t::set_multicast_loop(bool on) {
    int v = on ? 1 : 0;
    if (setsockopt(fd_, is_ipv6_ ? IPPROTO_IPV6 : IPPROTO_IP,
                   is_ipv6_ ? IPV6_MULTICAST_LOOP : IP_MULTICAST_LOOP, &v, sizeof v) != 0) {
        logger_.error("multicast loop %d: errno %d (%s)", v, errno, strerror(errno));
        return false;
    }
    logger_.info("multicast loop %d", v);
    return true;
}

bool udp_socket_t::set_broadcast(bool on) {
    int v = on ? 1 : 0;
    if (setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) != 0) {
        logger_.error("broadcast %d: errno %d (%s), fd %d", v, errno, strerror(errno), fd_);
        return false;
    }
    logger_.info("broadcast %d", v);
    return true;
}

}  // namespace vexnet
