// service/handoff/discovery_packets.h: what the hub sends the front ends of the
// desktop sessions that asked for local discovery: the peer list (IPC
// 0x41), the discovery status (0x46) and a data update (0x4d).
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "discovery/discovery.h"
#include "prot/packet.h"

namespace service {

// 0x41, hub to the front ends that asked for local discovery: the peers found
// on the local network. u32 count, then per peer u32 client ID, name and
// address (u32 length and UTF-8 each). A count beyond the bytes left fails
// the reader before anything is allocated.
class ipc_pkt_41_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x41;
    ipc_pkt_41_t();
    explicit ipc_pkt_41_t(std::vector<discovery::peer_record_t> list);
    ~ipc_pkt_41_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    std::vector<discovery::peer_record_t> peers;
};

// 0x46, hub to the front ends that asked for local discovery: whether
// discovery runs. u32 status.
class ipc_pkt_46_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x46;
    explicit ipc_pkt_46_t(uint32_t value = 0);
    ~ipc_pkt_46_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t status;
};

// 0x4d, hub to the front ends that asked for local discovery: a data
// update, as a sized byte block.
class ipc_pkt_4d_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x4d;
    ipc_pkt_4d_t();
    explicit ipc_pkt_4d_t(const base::shared_buffer_t& bytes);
    ~ipc_pkt_4d_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::shared_buffer_t data;
};

}  // namespace service
