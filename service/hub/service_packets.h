// service/hub/service_packets.h: two local IPC packets that pass through the
// service hub: 0x55, with which the tray reports the process of a tunnel
// script it started, and 0x37, a relay server notification handed on to a
// local process.
#pragma once

#include <cstdint>
#include <vector>

#include "base/prot/byte_buffer.h"
#include "base/system/process.h"
#include "ipc/script_packets.h"
#include "prot/packet.h"

namespace vexnet {
class relay_pkt_2e_t;
}

namespace service {

// 0x55, tray to service: the process of a tunnel script it started.
using ipc_pkt_55_t = ipc::script_launch_result_pkt_t;

// 0x37, service to a local process: u16 kind, u64 value; kind 1 adds a u32
// count and that many u64 numbers, kind 2 a u32 length and an embedded
// packet (its type byte, then its body); other kinds end after `value`.
class ipc_pkt_37_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x37;
    static constexpr uint16_t kind_numbers = 1;
    static constexpr uint16_t kind_packet = 2;

    ipc_pkt_37_t();
    // From the relay's server notification: the kind and value, the
    // numbers of kind 1, and for kind 2 the attached packet as the packet
    // writer produces it (nothing when none is attached).
    explicit ipc_pkt_37_t(const vexnet::relay_pkt_2e_t& source);
    ~ipc_pkt_37_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    // A count or length beyond the bytes left fails the reader before
    // anything is allocated for it.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint16_t kind = 0;
    uint64_t value = 0;
    std::vector<uint64_t> numbers;
    base::prot::byte_buffer_t payload;
};

}  // namespace service
