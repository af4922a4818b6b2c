// vexnet/tcp_socket.h: a non-blocking TCP socket that reports readiness
// to its owner fiber as messages: connecting within a deadline, listening
// and accepting, and the socket options the links use.
#pragma once

#include <cstdint>
#include <memory>

#include "base/errors/result.h"
#include "base/text/string.h"
#include "vexnet/byte_stream.h"
#include "vexnet/ip_address.h"
#include "vexnet/stream_socket.h"

namespace base {
class reactor_handler_t;
}

namespace vexnet {

class address_t;

// Created and used on one fiber (see byte_stream_t). Holds no descriptor
// until connect, listen or accept. Options may be set before: they are
// kept and applied to every descriptor the socket gets; failures to set
// one are only logged.
//
// Messages: readable_msg_t / writable_msg_t per request; accept_msg_t on
// a listening socket whenever a connection waits (again after each
// accept); close_msg_t {result_closed} once when the peer ends the
// stream, or error_msg_t {6, errno} once when it fails. Every read and
// write after either returns that result again.
class tcp_socket_t : public byte_stream_t, public stream_socket_t {
public:
    // The accept queue a listener asks for: the system's own (SOMAXCONN;
    // the kernel caps it at net.core.somaxconn), so that a flood of
    // connections nobody finishes does not crowd out honest ones.
    static constexpr uint32_t listen_backlog = 4096;
    static constexpr int keep_alive_probes = 10;

    tcp_socket_t();
    // Closes.
    ~tcp_socket_t() override;

    // SO_REUSEADDR and SO_REUSEPORT.
    void set_reuse(bool on);
    // SO_REUSEADDR alone: a listener may bind again while the links of
    // its previous run linger in TIME_WAIT, but no second listener may
    // share the port.
    void set_reuse_address(bool on);
    // The local port the next connect binds first (0: any); with set_reuse
    // it may be a port another socket of this process uses.
    void set_local_port(uint16_t port) { options_.local_port = port; }
    // TCP_NODELAY.
    void set_no_delay(bool on);
    // SO_KEEPALIVE with the idle time and probe interval rounded up to
    // whole seconds (at least 1) and keep_alive_probes probes.
    void set_keep_alive(bool on, uint32_t idle_ms, uint32_t interval_ms);
    // SO_SNDBUF (the kernel doubles it); 0 keeps the kernel's default.
    void set_send_buffer(uint32_t bytes);
    void configure(uint32_t option, uint64_t value) override;  // send buffer size

    // Connects to the host's IPv4 address, else its IPv6 address, within
    // the deadline. IP literals are taken as they are; names go through
    // resolve_host (result_invalid_address when it finds nothing,
    // result_quit when the fiber must quit meanwhile).
    [[nodiscard]] result_t connect_host(const base::string_t& host, uint16_t port,
                                        const deadline_t& deadline);
    [[nodiscard]] result_t connect(const base::string_t& host, uint16_t port,
                                   const deadline_t& deadline) {
        return connect_host(host, port, deadline);
    }
    // Tries `v4`, then `v6` when that failed or there is none (an
    // unspecified address is none), within the one deadline. Neither:
    // result_invalid_address. Failures: {6, errno}, result_timeout,
    // result_quit. The addresses and port are remembered for reconnect.
    [[nodiscard]] result_t connect_address(const ip_address_t& v4, const ip_address_t& v6,
                                           uint16_t port, const deadline_t& deadline);
    // Closes and connects again to the remembered addresses;
    // result_invalid_state when there are none.
    [[nodiscard]] result_t reconnect(const deadline_t& deadline) override;

    // Binds `ip`:`port` (port 0: any) with a backlog of listen_backlog and
    // starts posting accept_msg_t. An IPv6 socket takes IPv6 only, so an
    // IPv4 and an IPv6 listener can share one port.
    [[nodiscard]] result_t listen(const ip_address_t& ip, uint16_t port);
    // Takes one waiting connection of `listener` into this socket (which
    // must hold none); {6, EAGAIN} when none waits. When the process or
    // the system is out of descriptors (out_of_descriptors) the listener
    // posts no further accept_msg_t until resume_accepting: the waiting
    // connection would report itself again at once, and the accepting
    // fiber would spin.
    [[nodiscard]] result_t accept(tcp_socket_t& listener);
    // A listener posts accept_msg_t again after an accept that ran out of
    // descriptors.
    void resume_accepting();
    // Whether an accept's result means no descriptor (or the kernel memory
    // for one) was left: EMFILE, ENFILE, ENOBUFS, ENOMEM.
    static bool out_of_descriptors(const result_t& result);
    // Takes the first waiting connection of `listener` and closes it at
    // once with the spare descriptor `spare` (an open descriptor the
    // caller keeps for this; it is reopened on /dev/null afterwards, -1
    // when that fails). So a client waiting in the queue of a process out
    // of descriptors hears a close instead of hanging. True when one was
    // taken.
    static bool shed_one(tcp_socket_t& listener, int& spare);
    // Ends the connection; nothing is posted. The options stay.
    void close();
    // Hands an accepted connection to a socket of another scheduler:
    // release_descriptor ends this socket's watch and gives up the
    // descriptor without closing it (-1 when it holds none);
    // adopt_descriptor, on the other socket's scheduler, takes it as that
    // socket's connection (any connection it held is closed first).
    int release_descriptor();
    void adopt_descriptor(int fd);

    bool is_open() const { return fd_ >= 0; }
    bool is_listening() const { return listening_; }
    int fd() const { return fd_; }

    // byte_stream_t
    [[nodiscard]] result_t send_some(const void* data, uint32_t length, uint32_t& written) override;
    [[nodiscard]] result_t recv_some(void* buffer, uint32_t length, uint32_t& read) override;
    void notify_writable() override;
    void notify_readable() override;
    uint64_t bytes_sent() const override { return bytes_sent_; }
    uint64_t bytes_received() const override { return bytes_received_; }
    byte_stream_t* bottom() override { return this; }

    // stream_socket_t: kind 3 with the IP and the port, kind 0 when the
    // descriptor has no such address (a warning line says why).
    address_t local_address() const override;
    address_t peer_address() const override;
    using stream_socket_t::local_address;
    using stream_socket_t::remote_address;
    // getsockname / getpeername; false with a warning line on failure.
    bool local_ip(ip_address_t& ip, uint16_t& port) const;
    bool peer_ip(ip_address_t& ip, uint16_t& port) const;

protected:
    // stream_socket_t over the byte-stream calls (a failure counts 0).
    bool request_send_notification() override;
    uint32_t write(const void* bytes, uint32_t length) override;
    uint32_t read(void* buffer, uint32_t length) override;

private:
    struct options_t {
        bool reuse = false;
        bool reuse_address = false;
        bool no_delay = false;
        bool keep_alive = false;
        uint32_t idle_ms = 0;
        uint32_t interval_ms = 0;
        uint32_t send_buffer = 0;
        uint16_t local_port = 0;
    };

    [[nodiscard]] result_t connect_one(const ip_address_t& ip, uint16_t port,
                                       const deadline_t& deadline);
    // Takes `fd` as this socket's descriptor and watches it.
    void adopt(int fd);
    void apply_options();
    void apply_reuse();
    // Requested flags changed: the watch follows them.
    void update_watch();
    void on_ready(uint32_t flags);
    // One readiness request (`events` POLLIN or POLLOUT).
    void request(bool& wanted, short events);
    // A failure of the connection: kept, reported once.
    result_t fail(result_t result);

    options_t options_;
    int fd_ = -1;
    std::unique_ptr<base::reactor_handler_t> handle_;
    bool watched_ = false;
    bool want_read_ = false;
    bool want_write_ = false;
    bool want_accept_ = false;
    bool listening_ = false;
    result_t failure_;
    bool end_reported_ = false;
    uint64_t bytes_sent_ = 0;
    uint64_t bytes_received_ = 0;
    bool has_target_ = false;
    ip_address_t target_v4_;
    ip_address_t target_v6_{ip_v6};
    uint16_t target_port_ = 0;
};

using tcp_socket_ref_t = base::ref_ptr_t<tcp_socket_t>;

// The peer address of a stream socket (kind 3), invalid when unknown.
address_t remote_address_of(const stream_socket_t& socket);

}  // namespace vexnet
