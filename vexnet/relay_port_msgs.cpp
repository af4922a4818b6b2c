#include "vexnet/relay_port_msgs.h"

namespace vexnet::relay_side {

vconn_accept_msg_t::~vconn_accept_msg_t() = default;

void* vconn_accept_msg_t::field(uint32_t index) {
    return index == 1 ? static_cast<void*>(&request) : base_msg_t::field(index);
}

vconn_close_msg_t::~vconn_close_msg_t() = default;

void* vconn_close_msg_t::field(uint32_t index) {
    return index == 1 ? static_cast<void*>(&result) : base_msg_t::field(index);
}

}  // namespace vexnet::relay_side
