// vexnet/stream_socket.cpp: default bodies of the stream-socket interface.
#include "vexnet/stream_socket.h"

#include "vexnet/address.h"

namespace vexnet {

text_source_t::~text_source_t() = default;

stream_socket_t::stream_socket_t() = default;
stream_socket_t::~stream_socket_t() = default;

address_t stream_socket_t::local_address() const {
    return address_t();
}

address_t stream_socket_t::peer_address() const {
    return address_t();
}

void stream_socket_t::configure(uint32_t option, uint64_t value) {}

base::string_t stream_socket_t::description() const {
    return text_source_ ? text_source_->text() : base::string_t();
}

void stream_socket_t::set_text_source(text_source_t* source) {
    text_source_ = source;
}

}  // namespace vexnet
