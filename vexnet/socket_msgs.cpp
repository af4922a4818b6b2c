#include "vexnet/socket_msgs.h"

#include "vexnet/byte_stream.h"
#include "vexnet/packet_stream.h"

namespace vexnet {

base_msg_t::base_msg_t(packet_stream_t* stream)
    : sender_(stream), stream_(stream), counted_(stream), hold_(stream) {}

base_msg_t::base_msg_t(byte_stream_t* stream)
    : sender_(stream), byte_stream_(stream), counted_(stream), hold_(counted_) {}

base_msg_t::~base_msg_t() = default;

void* base_msg_t::field(uint32_t index) {
    return index == 0 ? static_cast<void*>(&sender_) : nullptr;
}

void base_msg_t::drop_hold() { hold_.reset(); }

void base_msg_t::restore_hold() { hold_ = counted_; }

data_msg_t::data_msg_t(packet_stream_t* stream, const base::shared_buffer_t& bytes)
    : msg_impl_t(stream), bytes_(bytes) {}

data_msg_t::~data_msg_t() = default;

void* data_msg_t::field(uint32_t index) {
    return index == 1 ? static_cast<void*>(&bytes_) : base_msg_t::field(index);
}

frame_msg_t::~frame_msg_t() = default;

connect_msg_t::~connect_msg_t() = default;

close_msg_t::close_msg_t(packet_stream_t* stream, result_t result)
    : msg_impl_t(stream), result_(result) {}

close_msg_t::close_msg_t(byte_stream_t* stream, result_t result)
    : msg_impl_t(stream), result_(result) {}

close_msg_t::~close_msg_t() = default;

void* close_msg_t::field(uint32_t index) {
    return index == 1 ? static_cast<void*>(&result_) : base_msg_t::field(index);
}

error_msg_t::error_msg_t(packet_stream_t* stream, result_t result)
    : msg_impl_t(stream), result_(result) {}

error_msg_t::error_msg_t(byte_stream_t* stream, result_t result)
    : msg_impl_t(stream), result_(result) {}

error_msg_t::~error_msg_t() = default;

void* error_msg_t::field(uint32_t index) {
    return index == 1 ? static_cast<void*>(&result_) : base_msg_t::field(index);
}

readable_msg_t::~readable_msg_t() = default;
writable_msg_t::~writable_msg_t() = default;
accept_msg_t::~accept_msg_t() = default;
send_ntf_msg_t::~send_ntf_msg_t() = default;

}  // namespace vexnet
