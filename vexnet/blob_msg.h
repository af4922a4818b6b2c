// vexnet/blob_msg.h: raw bytes for a fiber: a record without a decoder,
// or the bytes of a virtual port carried on a link.
#pragma once

#include <cstdint>

#include "base/shared_buffer.h"
#include "fiber/msg.h"

namespace vexnet {

// Field 0 the source (not counted: compare it with the object you hold),
// 1 the bytes, 2 the 16-bit stream id, 3 the 8-bit channel.
class blob_msg_t : public fiber::msg_impl_t<blob_msg_t, fiber::base_msg_t<void*>> {
public:
    static constexpr const char* class_name = "blob_msg_t";

    blob_msg_t(void* source, const base::shared_buffer_t& bytes, uint16_t stream_id, uint8_t channel)
        : msg_impl_t(source), bytes(bytes), stream_id(stream_id), channel(channel) {}
    ~blob_msg_t() override;
    void* field(uint32_t index) override;

    void* source() const { return value; }

    base::shared_buffer_t bytes;
    uint16_t stream_id;
    uint8_t channel;
};

}  // namespace vexnet
