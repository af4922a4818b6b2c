#include "vexnet/tcp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/threads/reactor.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "vexnet/address.h"
#include "vexnet/dns_resolver.h"
#include "vexnet/sockaddr.h"
#include "vexnet/socket_msgs.h"

namespace vexnet {

namespace {

constexpr uint32_t flag_readable = base::reactor_t::flag_readable;
constexpr uint32_t flag_writable = base::reactor_t::flag_writable;
constexpr uint32_t flag_error = base::reactor_t::flag_error;

result_t errno_result(int error) {
    return result_t::make_category(result_category_errno, uint32_t(error));
}

// Whether `fd` is ready for `events` right now (an error or hang-up counts:
// the caller's next call reports it).
bool ready_now(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
}

uint32_t whole_seconds(uint32_t ms) { return std::max<uint32_t>(1, (ms + 999) / 1000); }

}  // namespace

tcp_socket_t::tcp_socket_t() : handle_(new base::reactor_handler_t()) {}

tcp_socket_t::~tcp_socket_t() { close(); }

// ---- options ----

void tcp_socket_t::set_reuse(bool on) {
    options_.reuse = on;
    if (fd_ >= 0)
        apply_reuse();
}

void tcp_socket_t::set_reuse_address(bool on) {
    options_.reuse_address = on;
    if (fd_ >= 0)
        apply_reuse();
}

void tcp_socket_t::set_no_delay(bool on) {
    options_.no_delay = on;
    if (fd_ >= 0)
        apply_options();
}

void tcp_socket_t::set_keep_alive(bool on, uint32_t idle_ms, uint32_t interval_ms) {
    options_.keep_alive = on;
    options_.idle_ms = idle_ms;
    options_.interval_ms = interval_ms;
    if (fd_ >= 0)
        apply_options();
}

void tcp_socket_t::set_send_buffer(uint32_t bytes) {
    options_.send_buffer = bytes;
    if (fd_ >= 0)
        apply_options();
}

void tcp_socket_t::configure(uint32_t, uint64_t value) {
    set_send_buffer(uint32_t(std::min<uint64_t>(value, INT32_MAX)));
}

void tcp_socket_t::apply_reuse() {
    int v = options_.reuse || options_.reuse_address ? 1 : 0;
    if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) != 0)
        stream_logger_.warning("SO_REUSEADDR failed: errno %d", errno);
    v = options_.reuse ? 1 : 0;
    if (setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &v, sizeof v) != 0)
        stream_logger_.warning("SO_REUSEPORT failed: errno %d", errno);
}

void tcp_socket_t::apply_options() {
    int v = options_.no_delay ? 1 : 0;
    if (setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0)
        stream_logger_.warning("TCP_NODELAY failed: errno %d", errno);
    v = options_.keep_alive ? 1 : 0;
    if (setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v) != 0)
        stream_logger_.warning("SO_KEEPALIVE failed: errno %d", errno);
    if (options_.keep_alive) {
        int idle = int(whole_seconds(options_.idle_ms));
        int interval = int(whole_seconds(options_.interval_ms));
        int count = keep_alive_probes;
        if (setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
            setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
            setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0)
            stream_logger_.warning("keep-alive timing failed: errno %d", errno);
    }
    if (options_.send_buffer) {
        int size = int(std::min<uint32_t>(options_.send_buffer, INT32_MAX));
        if (setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
            stream_logger_.warning("SO_SNDBUF failed: errno %d", errno);
    }
}

// ---- descriptor and watch ----

void tcp_socket_t::adopt(int fd) {
    fd_ = fd;
    failure_ = result_t();
    end_reported_ = false;
    bytes_sent_ = bytes_received_ = 0;
    apply_options();
    handle_->set_fd(fd_);
    fiber::scheduler_t* s = scheduler();
    if (s) {
        s->watch_fd(
            handle_.get(), 0, [this](uint32_t flags) { on_ready(flags); }, "tcp_socket");
        watched_ = true;
    }
    update_watch();
}

void tcp_socket_t::close() {
    if (fd_ < 0)
        return;
    if (watched_) {
        scheduler()->unwatch_fd(handle_.get());
        watched_ = false;
    }
    ::close(fd_);
    fd_ = -1;
    handle_->set_fd(-1);
    want_read_ = want_write_ = want_accept_ = false;
    listening_ = false;
}

int tcp_socket_t::release_descriptor() {
    const int fd = fd_;
    if (fd < 0)
        return -1;
    if (watched_) {
        scheduler()->unwatch_fd(handle_.get());
        watched_ = false;
    }
    fd_ = -1;
    handle_->set_fd(-1);
    want_read_ = want_write_ = want_accept_ = false;
    listening_ = false;
    return fd;
}

void tcp_socket_t::adopt_descriptor(int fd) {
    close();
    if (fd >= 0)
        adopt(fd);
}

void tcp_socket_t::update_watch() {
    if (!watched_)
        return;
    uint32_t flags = 0;
    if (want_read_ || want_accept_)
        flags |= flag_readable;
    if (want_write_)
        flags |= flag_writable;
    scheduler()->modify_fd(handle_.get(), flags, fiber::fd_modify_t::replace);
}

void tcp_socket_t::on_ready(uint32_t flags) {
    // Keeps this socket alive while it posts (a message may be the last
    // thing that holds it once delivered).
    base::ref_ptr_t<tcp_socket_t> hold(this);
    if (want_accept_ && (flags & (flag_readable | flag_error))) {
        want_accept_ = false;
        post_notification(fiber::msg_ref_t(new accept_msg_t(this)));
    }
    if (want_read_ && (flags & (flag_readable | flag_error))) {
        want_read_ = false;
        post_notification(fiber::msg_ref_t(new readable_msg_t(this)));
    }
    if (want_write_ && (flags & (flag_writable | flag_error))) {
        want_write_ = false;
        post_notification(fiber::msg_ref_t(new writable_msg_t(this)));
    }
    update_watch();
}

void tcp_socket_t::notify_readable() { request(want_read_, POLLIN); }

void tcp_socket_t::notify_writable() { request(want_write_, POLLOUT); }

void tcp_socket_t::request(bool& wanted, short events) {
    if (wanted)
        return;
    // A socket without connection or with a failure answers at once: the
    // caller's next call reports why.
    if (fd_ < 0 || failure_.category() || failure_.code() || ready_now(fd_, events)) {
        post_notification(events == POLLIN ? fiber::msg_ref_t(new readable_msg_t(this))
                                           : fiber::msg_ref_t(new writable_msg_t(this)));
        return;
    }
    wanted = true;
    update_watch();
}

result_t tcp_socket_t::fail(result_t result) {
    failure_ = result;
    if (!end_reported_) {
        end_reported_ = true;
        if (result == result_closed)
            post_notification(fiber::msg_ref_t(new close_msg_t(this, result)));
        else
            post_notification(fiber::msg_ref_t(new error_msg_t(this, result)));
    }
    return result;
}

// ---- connecting ----

result_t tcp_socket_t::connect_host(const base::string_t& host, uint16_t port,
                                    const deadline_t& deadline) {
    ip_address_t v4(ip_v4);
    ip_address_t v6(ip_v6);
    in6_addr a6{};
    if (inet_pton(AF_INET, host.c_str(), v4.bytes) == 1)
        return connect_address(v4, ip_address_t(ip_v6), port, deadline);
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1)
        return connect_address(ip_address_t(ip_v4), ip_address_t::v6(a6.s6_addr), port, deadline);
    if (host.empty())
        return result_invalid_address;
    result_t r = resolve_host(host, v4, v6);
    if (r == result_quit)
        return r;
    if (!r.succeeded()) {
        stream_logger_.warning("cannot resolve '%s': %s", host.c_str(), r.to_name().c_str());
        return result_invalid_address;
    }
    return connect_address(v4, v6, port, deadline);
}

result_t tcp_socket_t::connect_address(const ip_address_t& v4, const ip_address_t& v6,
                                       uint16_t port, const deadline_t& deadline) {
    target_v4_ = v4;
    target_v6_ = v6;
    target_port_ = port;
    has_target_ = true;
    const bool try_v4 = !v4.is_unspecified();
    const bool try_v6 = !v6.is_unspecified();
    if (!try_v4 && !try_v6)
        return result_invalid_address;
    result_t r = result_invalid_address;
    if (try_v4) {
        r = connect_one(ip_address_t(v4), port, deadline);
        if (r.succeeded() || r == result_quit)
            return r;
    }
    if (try_v6) {
        ip_address_t six = v6;
        six.family = ip_v6;
        r = connect_one(six, port, deadline);
    }
    return r;
}

result_t tcp_socket_t::reconnect(const deadline_t& deadline) {
    if (!has_target_)
        return result_invalid_state;
    close();
    return connect_address(target_v4_, target_v6_, target_port_, deadline);
}

result_t tcp_socket_t::connect_one(const ip_address_t& ip, uint16_t port,
                                   const deadline_t& deadline) {
    close();
    if (deadline.expired())
        return result_timeout;
    sockaddr_storage sa;
    socklen_t length = to_sockaddr(ip, port, sa);
    int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno_result(errno);
    adopt(fd);
    // Before the connect binds its port: a later socket may share it.
    if (options_.reuse || options_.reuse_address)
        apply_reuse();
    if (options_.local_port != 0) {
        sockaddr_storage local;
        const socklen_t local_length =
            to_sockaddr(ip_address_t(ip.is_ipv4() ? ip_v4 : ip_v6), options_.local_port, local);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), local_length) != 0) {
            const int error = errno;
            close();
            return errno_result(error);
        }
    }
    int rc;
    do
        rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), length);
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EINPROGRESS) {
        int error = errno;
        close();
        return errno_result(error);
    }
    if (rc != 0) {
        fiber::msg_stash_t stash;
        want_write_ = true;
        update_watch();
        result_t r = wait_for_stream_msg(this, writable_msg_t::type_id(), deadline, stash);
        if (!r.succeeded()) {
            close();
            return r;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error) {
            close();
            return errno_result(error);
        }
    }
    return result_success;
}

// ---- listening ----

result_t tcp_socket_t::listen(const ip_address_t& ip, uint16_t port) {
    close();
    sockaddr_storage sa;
    socklen_t length = to_sockaddr(ip, port, sa);
    int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno_result(errno);
    fd_ = fd;
    apply_reuse();
    if (sa.ss_family == AF_INET6) {
        int only = 1;
        if (setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0)
            stream_logger_.warning("IPV6_V6ONLY failed: errno %d", errno);
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), length) != 0 ||
        ::listen(fd_, int(listen_backlog)) != 0) {
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        return errno_result(error);
    }
    fd_ = -1;
    adopt(fd);
    listening_ = true;
    want_accept_ = true;
    update_watch();
    return result_success;
}

result_t tcp_socket_t::accept(tcp_socket_t& listener) {
    if (listener.fd_ < 0 || !listener.listening_)
        return result_invalid_state;
    int fd;
    do
        fd = ::accept4(listener.fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    int error = errno;
    if (fd < 0 && out_of_descriptors(errno_result(error)))
        return errno_result(error);  // quiet until resume_accepting
    // The listener reports the next waiting connection again.
    listener.want_accept_ = true;
    listener.update_watch();
    if (fd < 0)
        return errno_result(error);
    close();
    adopt(fd);
    return result_success;
}

void tcp_socket_t::resume_accepting() {
    if (fd_ < 0 || !listening_ || want_accept_)
        return;
    want_accept_ = true;
    update_watch();
}

bool tcp_socket_t::out_of_descriptors(const result_t& result) {
    if (result.category() != result_category_errno)
        return false;
    const uint32_t e = result.code();
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

bool tcp_socket_t::shed_one(tcp_socket_t& listener, int& spare) {
    if (listener.fd_ < 0 || !listener.listening_)
        return false;
    if (spare >= 0) {
        ::close(spare);
        spare = -1;
    }
    int fd;
    do
        fd = ::accept4(listener.fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        ::close(fd);
    spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0;
}

// ---- data ----

result_t tcp_socket_t::send_some(const void* data, uint32_t length, uint32_t& written) {
    written = 0;
    if (failure_.category() || failure_.code())
        return failure_;
    if (fd_ < 0 || listening_)
        return result_invalid_state;
    if (!length)
        return result_success;
    for (;;) {
        ssize_t n = ::send(fd_, data, length, MSG_NOSIGNAL);
        if (n >= 0) {
            written = uint32_t(n);
            bytes_sent_ += uint64_t(n);
            return result_success;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return result_success;
        return fail(errno_result(errno));
    }
}

result_t tcp_socket_t::recv_some(void* buffer, uint32_t length, uint32_t& read) {
    read = 0;
    if (failure_.category() || failure_.code())
        return failure_;
    if (fd_ < 0 || listening_)
        return result_invalid_state;
    if (!length)
        return result_success;
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, length, 0);
        if (n > 0) {
            read = uint32_t(n);
            bytes_received_ += uint64_t(n);
            return result_success;
        }
        if (n == 0)
            return fail(result_closed);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return result_success;
        return fail(errno_result(errno));
    }
}

bool tcp_socket_t::request_send_notification() {
    notify_writable();
    return true;
}

uint32_t tcp_socket_t::write(const void* bytes, uint32_t length) {
    uint32_t n = 0;
    return send_some(bytes, length, n).succeeded() ? n : 0;
}

uint32_t tcp_socket_t::read(void* buffer, uint32_t length) {
    uint32_t n = 0;
    return recv_some(buffer, length, n).succeeded() ? n : 0;
}

// ---- addresses ----

bool tcp_socket_t::local_ip(ip_address_t& ip, uint16_t& port) const {
    sockaddr_storage sa{};
    socklen_t size = sizeof sa;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &size) != 0 ||
        !from_sockaddr(sa, ip, port)) {
        stream_logger_.warning("no local address (fd %d, errno %d)", fd_, fd_ < 0 ? 0 : errno);
        return false;
    }
    return true;
}

bool tcp_socket_t::peer_ip(ip_address_t& ip, uint16_t& port) const {
    sockaddr_storage sa{};
    socklen_t size = sizeof sa;
    if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &size) != 0 ||
        !from_sockaddr(sa, ip, port)) {
        stream_logger_.warning("no peer address (fd %d, errno %d)", fd_, fd_ < 0 ? 0 : errno);
        return false;
    }
    return true;
}

address_t tcp_socket_t::local_address() const {
    ip_address_t ip;
    uint16_t port = 0;
    return local_ip(ip, port) ? make_ip_port_address(ip, port) : address_t();
}

address_t tcp_socket_t::peer_address() const {
    ip_address_t ip;
    uint16_t port = 0;
    return peer_ip(ip, port) ? make_ip_port_address(ip, port) : address_t();
}

address_t remote_address_of(const stream_socket_t& socket) { return socket.peer_address(); }

}  // namespace vexnet
