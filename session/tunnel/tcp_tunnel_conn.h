// session/tunnel/tcp_tunnel_conn.h: the data side of TCP tunnels: the
// messages a channel hands its role fibers, the table of live connections
// of one role, the two roles and the pump of one tunnelled connection.
// Everything runs on the scheduler thread of the session fiber.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "session/tunnel/tcp_tunnel_set.h"

namespace vexnet {
class tcp_socket_t;
}

namespace tunnel {

class tcp_tunnel_channel_t;

namespace tcp_tunnel {

// Field 0 of every tunnel message: the connection id (0: every one).
class base_msg_t : public fiber::msg_impl_t<base_msg_t, fiber::base_msg_t<uint64_t>> {
public:
    static constexpr const char* class_name = "tcp_tunnel::base_msg_t";
    using msg_impl_t::msg_impl_t;
    uint64_t id() const { return value; }
};

class connect_msg_t : public fiber::msg_impl_t<connect_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "tcp_tunnel::connect_msg_t";
    connect_msg_t(uint64_t id, base::string_t h, uint16_t p)
        : msg_impl_t(id), host(std::move(h)), port(p) {}
    void* field(uint32_t index) override;
    base::string_t host;
    uint16_t port;
};

class data_msg_t : public fiber::msg_impl_t<data_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "tcp_tunnel::data_msg_t";
    data_msg_t(uint64_t id, uint32_t seq, base::shared_buffer_t bytes)
        : msg_impl_t(id), sequence(seq), data(std::move(bytes)) {}
    void* field(uint32_t index) override;
    uint32_t sequence;
    base::shared_buffer_t data;
};

class close_msg_t : public fiber::msg_impl_t<close_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "tcp_tunnel::close_msg_t";
    using msg_impl_t::msg_impl_t;
};

class overflow_msg_t : public fiber::msg_impl_t<overflow_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "tcp_tunnel::overflow_msg_t";
    overflow_msg_t(uint64_t id, bool allowed) : msg_impl_t(id), reading_allowed(allowed) {}
    void* field(uint32_t index) override;
    uint8_t reading_allowed;
};

// A new message of the same class and fields (a data message shares the
// bytes); none for any other class.
fiber::msg_ref_t clone_msg(const fiber::msg_t& message);

}  // namespace tcp_tunnel

// The live connections of one role, by id. An entry leaves when its fiber
// ends, so the table only ever holds running connections.
class tcp_tunnel_conn_table_t {
public:
    // Beyond this many live connections a role refuses new ones: a peer
    // must not make a service hold unbounded sockets and fibers.
    static constexpr uint32_t max_live = 1024;

    ~tcp_tunnel_conn_table_t();
    // A tunnel message with id != 0 goes (as a copy) to its connection:
    // true when there is one. Id 0 goes to every connection; false.
    bool route(const fiber::msg_t& message);
    // False (nothing changed) when the id is taken or the table is full;
    // else the caller's fiber watches the connection's end.
    bool insert(uint64_t id, const fiber::fiber_ref_t& fiber);
    bool contains(uint64_t id) const { return entries_.count(id) != 0; }
    bool full() const { return entries_.size() >= max_live; }
    // A watched connection ended: its entry goes. False for another message.
    bool on_ended(const fiber::msg_t& message);
    uint32_t size() const { return uint32_t(entries_.size()); }
    // Joins every connection, one after the other, and forgets them.
    void join_all();

private:
    std::unordered_map<uint64_t, fiber::fiber_ref_t> entries_;
};

// Starts the role fiber (a child of the current fiber) with its own copy
// of `set`; the channel keeps the reference.
fiber::fiber_ref_t start_server(tcp_tunnel_channel_t& channel, const tcp_tunnel_set_t& set);
fiber::fiber_ref_t start_client(tcp_tunnel_channel_t& channel, const tcp_tunnel_set_t& set);

// Runs one connection between `socket` and the peer until it ends.
void tcp_tunnel_pump(tcp_tunnel_channel_t& channel, vexnet::tcp_socket_t& socket, uint64_t id);

}  // namespace tunnel
