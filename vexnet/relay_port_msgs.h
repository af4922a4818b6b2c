// vexnet/relay_port_msgs.h: the port notices a relay link posts to the fibers
// of virtual sockets. Peer connections post classes of the same names
// with other fields; each family lives in its own namespace and receivers
// tell them apart by type test.
#pragma once

#include <cstdint>

#include "base/errors/result.h"
#include "fiber/msg.h"

namespace vexnet::relay_side {

// Field 0 the source (not counted), 1 the 64-bit request value: the low
// half the request token, the high half the requesting client id.
class vconn_accept_msg_t : public fiber::msg_impl_t<vconn_accept_msg_t, fiber::base_msg_t<void*>> {
public:
    static constexpr const char* class_name = "vconn_accept_msg_t";

    vconn_accept_msg_t(void* source, uint64_t request_value)
        : msg_impl_t(source), request(request_value) {}
    ~vconn_accept_msg_t() override;
    void* field(uint32_t index) override;

    uint32_t token() const { return uint32_t(request); }
    uint32_t client_id() const { return uint32_t(request >> 32); }

    uint64_t request;
};

// Field 0 the source, 1 the result_t that closed the port.
class vconn_close_msg_t : public fiber::msg_impl_t<vconn_close_msg_t, fiber::base_msg_t<void*>> {
public:
    static constexpr const char* class_name = "vconn_close_msg_t";

    vconn_close_msg_t(void* source, result_t outcome) : msg_impl_t(source), result(outcome) {}
    ~vconn_close_msg_t() override;
    void* field(uint32_t index) override;

    result_t result;
};

}  // namespace vexnet::relay_side
