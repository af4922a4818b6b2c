// vexnet/conn_msgs.h: the messages through which a client connection
// talks with its own fiber, with fibers waiting on its requests, with the
// owners of virtual ports and with its observers. Their names repeat those
// of the packet-stream messages (vexnet/socket_msgs.h); receivers tell the
// families apart by type test and source.
#pragma once

#include <cstdint>

#include "base/errors/result.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "fiber/msg.h"
#include "prot/packet.h"

namespace fiber {
class fiber_t;
}

namespace vexnet {

class client_conn_t;

namespace conn {

// Posted to the connection's own fiber while it is connected.

// Field 0: signed 32-bit stream id; 1: the bytes.
class send_blob_msg_t : public fiber::msg_impl_t<send_blob_msg_t> {
public:
    static constexpr const char* class_name = "send_blob_msg_t";
    send_blob_msg_t(int32_t stream_id, const base::shared_buffer_t& bytes);
    ~send_blob_msg_t() override;
    void* field(uint32_t index) override;

    int32_t stream_id;
    base::shared_buffer_t bytes;
};

// Field 0: the packet.
class send_packet_msg_t : public fiber::msg_impl_t<send_packet_msg_t> {
public:
    static constexpr const char* class_name = "send_packet_msg_t";
    explicit send_packet_msg_t(const prot::packet_ref_t& packet);
    ~send_packet_msg_t() override;
    void* field(uint32_t index) override;

    prot::packet_ref_t packet;
};

// Field 0: the packet; 1: the bytes sent behind it.
class send_prefixed_packet_msg_t : public fiber::msg_impl_t<send_prefixed_packet_msg_t> {
public:
    static constexpr const char* class_name = "send_prefixed_packet_msg_t";
    send_prefixed_packet_msg_t(const prot::packet_ref_t& packet,
                               const base::shared_buffer_t& bytes);
    ~send_prefixed_packet_msg_t() override;
    void* field(uint32_t index) override;

    prot::packet_ref_t packet;
    base::shared_buffer_t bytes;
};

// Field 0: the fiber that has requests queued.
class request_send_msg_t : public fiber::msg_impl_t<request_send_msg_t> {
public:
    static constexpr const char* class_name = "request_send_msg_t";
    explicit request_send_msg_t(fiber::fiber_t* requester);
    ~request_send_msg_t() override;
    void* field(uint32_t index) override;

    base::ref_ptr_t<fiber::fiber_t> requester;
};

class queued_packet_posted_msg_t : public fiber::msg_impl_t<queued_packet_posted_msg_t> {
public:
    static constexpr const char* class_name = "queued_packet_posted_msg_t";
};

class request_posted_msg_t : public fiber::msg_impl_t<request_posted_msg_t> {
public:
    static constexpr const char* class_name = "request_posted_msg_t";
};

// To the fiber waiting on a request. Field 0: the connection (not
// counted); 1: the request id; 2: the response packet.
class request_success_msg_t : public fiber::msg_impl_t<request_success_msg_t> {
public:
    static constexpr const char* class_name = "request_success_msg_t";
    request_success_msg_t(client_conn_t* connection, uint32_t request_id,
                          const prot::packet_ref_t& response);
    ~request_success_msg_t() override;
    void* field(uint32_t index) override;

    client_conn_t* connection;
    uint32_t request_id;
    prot::packet_ref_t response;
};

// The request_success_msg_t that `message` is when its answer has packet
// type `type`; null for another message or another answer.
const request_success_msg_t* answer_of_type(const fiber::msg_ref_t& message, uint8_t type);

// Field 0: the connection; 1: the request id; 2: the outcome.
class request_error_msg_t : public fiber::msg_impl_t<request_error_msg_t> {
public:
    static constexpr const char* class_name = "request_error_msg_t";
    request_error_msg_t(client_conn_t* connection, uint32_t request_id, result_t result);
    ~request_error_msg_t() override;
    void* field(uint32_t index) override;

    client_conn_t* connection;
    uint32_t request_id;
    result_t result;
};

// Base of the notifications a connection posts to other fibers. Field 0:
// the connection (a plain pointer: the message does not keep it alive).
class base_msg_t : public fiber::msg_impl_t<base_msg_t, fiber::base_msg_t<client_conn_t*>> {
public:
    static constexpr const char* class_name = "base_msg_t";
    using msg_impl_t::msg_impl_t;
    ~base_msg_t() override;

    client_conn_t* connection() const { return value; }
};

class connect_msg_t : public fiber::msg_impl_t<connect_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "connect_msg_t";
    using msg_impl_t::msg_impl_t;
    ~connect_msg_t() override;
};

// Field 1: the reason. Closed (state 3).
class close_msg_t : public fiber::msg_impl_t<close_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "close_msg_t";
    close_msg_t(client_conn_t* connection, result_t reason);
    ~close_msg_t() override;
    void* field(uint32_t index) override;

    result_t reason;
};

// Field 1: the reason. Ended disconnected (state 2) instead of closed.
class disconnect_msg_t : public fiber::msg_impl_t<disconnect_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "disconnect_msg_t";
    disconnect_msg_t(client_conn_t* connection, result_t reason);
    ~disconnect_msg_t() override;
    void* field(uint32_t index) override;

    result_t reason;
};

// To the owner of a virtual port. Field 1: the port; 2: the bytes.
class recv_msg_t : public fiber::msg_impl_t<recv_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "recv_msg_t";
    recv_msg_t(client_conn_t* connection, uint16_t port, const base::shared_buffer_t& bytes);
    ~recv_msg_t() override;
    void* field(uint32_t index) override;

    uint16_t port;
    base::shared_buffer_t bytes;
};

// Sending is possible again.
class send_ntf_msg_t : public fiber::msg_impl_t<send_ntf_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "send_ntf_msg_t";
    using msg_impl_t::msg_impl_t;
    ~send_ntf_msg_t() override;
};

}  // namespace conn
}  // namespace vexnet
