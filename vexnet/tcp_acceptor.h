// vexnet/tcp_acceptor.h: listens for direct TCP connections on the first
// free port of a range and hands every accepted socket to its owner.
#pragma once

#include <cstdint>

#include "base/log/log.h"
#include "fiber/fiber.h"
#include "vexnet/ip_address.h"
#include "vexnet/tcp_socket.h"

namespace vexnet {

// What an acceptor needs of its owner (the connection manager): the
// listen-port table and the hand-over of accepted connections. Called on
// the acceptor's scheduler thread.
class acceptor_owner_t {
public:
    virtual ~acceptor_owner_t();
    virtual void add_listen_port(uint16_t port, uint32_t selector, uint32_t scope,
                                 uint32_t family) = 0;
    virtual void remove_listen_port(uint16_t port, uint32_t selector, uint32_t family) = 0;
    // `socket` is still bound to the acceptor's fiber: the owner detaches
    // it before another fiber takes it.
    virtual void spawn_incoming(const tcp_socket_ref_t& socket, bool punched) = 0;
};

// Created inside a fiber: binds at once (so is_listening and port answer
// right after construction), records the port with scope 0, then accepts
// in a child fiber "tcp_acceptor" until stopped. Everything runs on that
// scheduler's thread.
class tcp_acceptor_t {
public:
    static constexpr uint32_t family_ipv4 = 0;
    static constexpr uint32_t family_ipv6 = 1;

    // Tries `first_port`, then each next higher port, `attempts` ports in
    // all (at least one; the range stops at 65535), each taken one with a
    // warning. `flag` 1 sets address reuse (SO_REUSEADDR, never port
    // reuse: a port held by another listener stays taken). Binds the any-address of the family, or its loopback address
    // with `loopback_only` (tests).
    tcp_acceptor_t(acceptor_owner_t* owner, uint16_t first_port, uint32_t attempts, uint32_t family,
                   uint32_t flag, bool loopback_only = false);
    tcp_acceptor_t(const tcp_acceptor_t&) = delete;
    tcp_acceptor_t& operator=(const tcp_acceptor_t&) = delete;
    // Stops.
    ~tcp_acceptor_t();

    bool is_listening() const { return listening_; }
    // The bound port; 0 when not listening.
    uint16_t port() const { return port_; }
    uint32_t family() const { return family_; }
    // Ends the fiber, closes the socket and removes the port from the
    // owner's table. Called on a fiber of the same scheduler.
    void stop();

private:
    void run();

    base::logger_t logger_;
    acceptor_owner_t* owner_;
    uint32_t family_;
    tcp_socket_ref_t listener_;
    fiber::fiber_ref_t fiber_;
    uint16_t port_ = 0;
    bool listening_ = false;
};

}  // namespace vexnet
