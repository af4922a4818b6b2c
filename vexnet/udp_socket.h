// vexnet/udp_socket.h: the datagram socket of one fiber: every datagram
// received arrives in that fiber's mailbox as a message.
#pragma once

#include <cstdint>
#include <memory>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "vexnet/address.h"

namespace base {
class reactor_handler_t;
}
namespace fiber {
class scheduler_t;
}

namespace vexnet {

class udp_socket_t;

// The socket's own message family (stream sockets have classes of the
// same names in vexnet; these are told apart by type test).
namespace udp {

// Field 0: the socket (not counted: the socket removes its messages from
// the owner's mailbox when it is destroyed).
class base_msg_t : public fiber::msg_impl_t<base_msg_t, fiber::base_msg_t<udp_socket_t*>> {
public:
    static constexpr const char* class_name = "base_msg_t";
    using msg_impl_t::msg_impl_t;
};

// Field 1: the result_t of a failed read.
class error_msg_t : public fiber::msg_impl_t<error_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "error_msg_t";
    error_msg_t(udp_socket_t* socket, result_t outcome) : msg_impl_t(socket), result(outcome) {}
    void* field(uint32_t index) override {
        return index == 1 ? static_cast<void*>(&result) : base_msg_t::field(index);
    }
    result_t result;
};

// Field 1: the datagram's bytes; field 2: the sender (an IP address with
// its port).
class data_msg_t : public fiber::msg_impl_t<data_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "data_msg_t";
    data_msg_t(udp_socket_t* socket, const base::shared_buffer_t& datagram, const address_t& sender)
        : msg_impl_t(socket), bytes(datagram), source(sender) {}
    void* field(uint32_t index) override;
    base::shared_buffer_t bytes;
    address_t source;
};

}  // namespace udp

// Constructed on its owner fiber (level explode outside one) and used and
// destroyed there. The first send_to or bind fixes the family.
class udp_socket_t {
public:
    udp_socket_t();
    udp_socket_t(const udp_socket_t&) = delete;
    udp_socket_t& operator=(const udp_socket_t&) = delete;
    ~udp_socket_t();

    // 0 IPv4, 1 IPv6; only the first call does anything.
    void open(uint32_t family);
    // `address` must hold an IP address and port; false (logged) when it
    // does not, when the family differs from the socket's, or when sendto fails.
    [[nodiscard]] bool send_to(const address_t& address, const void* data, uint32_t length);
    [[nodiscard]] bool bind(const address_t& address);
    // Joins or leaves the group on every interface; true when one accepted.
    [[nodiscard]] bool join_group(const address_t& group);
    [[nodiscard]] bool leave_group(const address_t& group);
    [[nodiscard]] bool set_multicast_loop(bool on);
    [[nodiscard]] bool set_broadcast(bool on);
    void set_log_enabled(bool on) { logger_.set_enabled(on); }

    int fd() const { return fd_; }
    bool is_ipv6() const { return is_ipv6_; }

private:
    void on_readable(uint32_t flags);
    bool set_group_membership(const address_t& group, int option);

    base::logger_t logger_;
    fiber::fiber_ref_t owner_;
    fiber::scheduler_t* scheduler_ = nullptr;
    std::unique_ptr<base::reactor_handler_t> watcher_;
    int fd_ = -1;
    bool is_ipv6_ = false;
};

}  // namespace vexnet
