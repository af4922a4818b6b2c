// abook/roster_notice.h: the service's roster notice to GUI processes (IPC
// 0x37): the relay server's notification handed on, so that a front end
// reloads its address books when the server reports them changed.
#pragma once

#include <cstdint>
#include <vector>

#include "base/prot/byte_buffer.h"
#include "prot/packet.h"

namespace vexnet {
class relay_pkt_2e_t;
}

namespace abook {

// u16 kind, u64 value; kind 1 adds a u32 count and that many u64 address
// book ids, kind 2 a u32 length and an embedded packet (its type byte,
// then its body); other kinds end after `value`.
class roster_notice_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x37;
    static constexpr uint32_t kind_ids = 1;
    static constexpr uint32_t kind_packet = 2;

    roster_notice_pkt_t();
    // From the relay's server notification: the kind and value, the ids of
    // kind 1, and for kind 2 the attached packet as the packet writer
    // produces it (nothing when none is attached).
    explicit roster_notice_pkt_t(const vexnet::relay_pkt_2e_t& source);
    ~roster_notice_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    // A count or length beyond the bytes left fails the reader before
    // anything is allocated for it.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t kind = 0;  // 16 bits on the wire
    uint64_t value = 0;
    std::vector<uint64_t> ids;
    base::prot::byte_buffer_t embedded;
};

}  // namespace abook
