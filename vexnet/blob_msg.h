// vexnet/blob_msg.h: raw bytes handed to a fiber: a send-queue record
// that no handler decoded, or the bytes of a virtual port.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "fiber/msg.h"

namespace vexnet {

// Field 0: the source (a send queue or a connection's packet channel; not
// counted, for comparison only); 1: the bytes (a record's type byte and
// body); 2: the stream id (0 for records, the port for port bytes); 3: the
// send-queue channel (0 for port bytes).
class blob_msg_t : public fiber::msg_impl_t<blob_msg_t, fiber::base_msg_t<void*>> {
public:
    static constexpr const char* class_name = "blob_msg_t";

    blob_msg_t(void* source, const base::shared_buffer_t& bytes, uint16_t stream_id,
               uint8_t channel);
    ~blob_msg_t() override;
    void* field(uint32_t index) override;

    void* source() const { return value; }

    base::shared_buffer_t bytes;
    uint16_t stream_id;
    uint8_t channel;
};

}  // namespace vexnet
