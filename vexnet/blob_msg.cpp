#include "vexnet/blob_msg.h"

namespace vexnet {

blob_msg_t::blob_msg_t(void* source, const base::shared_buffer_t& b, uint16_t id, uint8_t ch)
    : msg_impl_t(source), bytes(b), stream_id(id), channel(ch) {}

blob_msg_t::~blob_msg_t() = default;

void* blob_msg_t::field(uint32_t index) {
    switch (index) {
    case 1: return &bytes;
    case 2: return &stream_id;
    case 3: return &channel;
    default: return msg_impl_t::field(index);
    }
}

}  // namespace vexnet
