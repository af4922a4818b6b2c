// vexnet/stream_socket.cpp: default bodies of the stream-socket interface.
#include "vexnet/stream_socket.h"

#include "vexnet/address.h"

namespace vexnet {

address_t make_ip_port_address(const ip_address_t& ip, uint16_t port) {
    return address_t::from_ip(ip, port);
}

bool split_ip_port_address(const address_t& address, ip_address_t& ip, uint16_t& port) {
    if (address.kind() != address_ip || !address.has_ports())
        return false;
    ip = address.ip();
    port = address.first_port();
    return true;
}

text_source_t::~text_source_t() = default;

stream_socket_t::stream_socket_t() = default;
stream_socket_t::~stream_socket_t() = default;

address_t stream_socket_t::local_address() const { return address_t(); }

address_t stream_socket_t::peer_address() const { return address_t(); }

bool stream_socket_t::local_address(ip_address_t& ip, uint16_t& port) const {
    return split_ip_port_address(local_address(), ip, port);
}

bool stream_socket_t::remote_address(ip_address_t& ip, uint16_t& port) const {
    return split_ip_port_address(peer_address(), ip, port);
}

void stream_socket_t::configure(uint32_t option, uint64_t value) {}

base::string_t stream_socket_t::description() const {
    return text_source_ ? text_source_->text() : base::string_t();
}

void stream_socket_t::set_text_source(text_source_t* source) { text_source_ = source; }

}  // namespace vexnet
