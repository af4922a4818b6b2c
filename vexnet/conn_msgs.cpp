#include "vexnet/conn_msgs.h"

#include "fiber/fiber.h"

namespace vexnet::conn {

send_blob_msg_t::send_blob_msg_t(int32_t id, const base::shared_buffer_t& b)
    : stream_id(id), bytes(b) {}
send_blob_msg_t::~send_blob_msg_t() = default;

void* send_blob_msg_t::field(uint32_t index) {
    return index == 0   ? static_cast<void*>(&stream_id)
           : index == 1 ? static_cast<void*>(&bytes)
                        : nullptr;
}

send_packet_msg_t::send_packet_msg_t(const prot::packet_ref_t& p) : packet(p) {}
send_packet_msg_t::~send_packet_msg_t() = default;

void* send_packet_msg_t::field(uint32_t index) { return index == 0 ? &packet : nullptr; }

send_prefixed_packet_msg_t::send_prefixed_packet_msg_t(const prot::packet_ref_t& p,
                                                       const base::shared_buffer_t& b)
    : packet(p), bytes(b) {}
send_prefixed_packet_msg_t::~send_prefixed_packet_msg_t() = default;

void* send_prefixed_packet_msg_t::field(uint32_t index) {
    return index == 0   ? static_cast<void*>(&packet)
           : index == 1 ? static_cast<void*>(&bytes)
                        : nullptr;
}

request_send_msg_t::request_send_msg_t(fiber::fiber_t* f) : requester(f) {}
request_send_msg_t::~request_send_msg_t() = default;

void* request_send_msg_t::field(uint32_t index) { return index == 0 ? &requester : nullptr; }

request_success_msg_t::request_success_msg_t(client_conn_t* c, uint32_t id,
                                             const prot::packet_ref_t& r)
    : connection(c), request_id(id), response(r) {}
request_success_msg_t::~request_success_msg_t() = default;

const request_success_msg_t* answer_of_type(const fiber::msg_ref_t& message, uint8_t type) {
    auto* answer = fiber::msg_as<request_success_msg_t>(message);
    return answer && answer->response && answer->response->type_code() == type ? answer : nullptr;
}

void* request_success_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return &connection;
    case 1: return &request_id;
    case 2: return &response;
    default: return nullptr;
    }
}

request_error_msg_t::request_error_msg_t(client_conn_t* c, uint32_t id, result_t r)
    : connection(c), request_id(id), result(r) {}
request_error_msg_t::~request_error_msg_t() = default;

void* request_error_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return &connection;
    case 1: return &request_id;
    case 2: return &result;
    default: return nullptr;
    }
}

base_msg_t::~base_msg_t() = default;
connect_msg_t::~connect_msg_t() = default;

close_msg_t::close_msg_t(client_conn_t* c, result_t r) : msg_impl_t(c), reason(r) {}
close_msg_t::~close_msg_t() = default;

void* close_msg_t::field(uint32_t index) { return index == 1 ? &reason : msg_impl_t::field(index); }

disconnect_msg_t::disconnect_msg_t(client_conn_t* c, result_t r) : msg_impl_t(c), reason(r) {}
disconnect_msg_t::~disconnect_msg_t() = default;

void* disconnect_msg_t::field(uint32_t index) {
    return index == 1 ? &reason : msg_impl_t::field(index);
}

recv_msg_t::recv_msg_t(client_conn_t* c, uint16_t p, const base::shared_buffer_t& b)
    : msg_impl_t(c), port(p), bytes(b) {}
recv_msg_t::~recv_msg_t() = default;

void* recv_msg_t::field(uint32_t index) {
    switch (index) {
    case 1: return &port;
    case 2: return &bytes;
    default: return msg_impl_t::field(index);
    }
}

send_ntf_msg_t::~send_ntf_msg_t() = default;

}  // namespace vexnet::conn
