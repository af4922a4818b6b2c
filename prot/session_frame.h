// prot/session_frame.h: the session frame, IPC packet 0x03: the envelope
// in which a session channel hands one session packet to its parent.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "prot/packet.h"

namespace prot {

// Wire form: payload (u32 length, then the inner packet's type byte and
// body), u8 send class, u8 frame flags, u32 channel, u32 value.
//
// The payload is shared, never copied on the way through: a frame decoded
// from a shared buffer views that buffer's block, and a record received
// elsewhere is handed over by reference. Its bytes must not change once
// the payload is set.
class session_frame_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x03;
    // Where the service sends an item a session's local process gives it
    // (`value`): to the peer, or to the controlled side's own backend.
    static constexpr uint32_t value_for_peer = 0;
    static constexpr uint32_t value_for_backend = 2;

    // Empty payload, all integers 0.
    session_frame_pkt_t();
    ~session_frame_pkt_t() override;

    void serialise(base::prot::data_writer_t& writer) const override;
    // A payload length above the bytes left fails the reader before
    // anything is allocated.
    void deserialise(base::prot::data_reader_t& reader) override;

    // The payload becomes `packet` written out (type byte first); the
    // byte count.
    uint32_t set_packet(const packet_t& packet);

    base::shared_buffer_t payload;
    uint8_t send_class = 0;
    // The service's supersede key for the payload; 0 from session channels.
    uint8_t frame_flags = 0;
    uint32_t channel = 0;
    uint32_t value = 0;
};

}  // namespace prot
