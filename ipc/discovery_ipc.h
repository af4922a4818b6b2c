// ipc/discovery_ipc.h: the local-discovery packets between the front ends
// and the service. To the service: start (0x3b), stop (0x3f) and the list
// request (0x40), all without a body. To the front ends that asked: the
// peer list (0x41, u32 count and the entries), the engine's state (0x46,
// one byte) and one changed peer (0x4d, one entry). Entries use the
// discovery record encoding of abook_entry_t.
#pragma once

#include <cstdint>
#include <vector>

#include "abook/abook_entry.h"
#include "prot/packet.h"

namespace ipc {

// Engine states as they travel in 0x46.
enum discovery_state_t : uint32_t {
    discovery_running = 0,
    discovery_stopped = 1,
    discovery_starting = 2,
};
// "running", "stopped", "starting" or "unknown".
const char* discovery_state_name(uint32_t state);

// The smallest encoded entry: every text empty, no picture.
inline constexpr uint32_t discovery_entry_min_bytes = 41;

template <uint8_t Code>
class discovery_ipc_empty_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = Code;
    discovery_ipc_empty_t() : packet_t(make_type_word(Code, 0)) {}
    void serialise(base::prot::data_writer_t&) const override {}
};

class discovery_ipc_start_t : public discovery_ipc_empty_t<0x3b> {};
class discovery_ipc_stop_t : public discovery_ipc_empty_t<0x3f> {};
class discovery_ipc_list_request_t : public discovery_ipc_empty_t<0x40> {};

class discovery_ipc_peer_list_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x41;
    discovery_ipc_peer_list_t();
    explicit discovery_ipc_peer_list_t(std::vector<abook::abook_entry_t> entries);
    ~discovery_ipc_peer_list_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    // A count the remaining bytes cannot hold fails the reader and leaves
    // the list empty, before anything is allocated.
    void deserialise(base::prot::data_reader_t& reader) override;

    std::vector<abook::abook_entry_t> peers;
};

class discovery_ipc_state_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x46;
    explicit discovery_ipc_state_t(uint32_t value = discovery_stopped);
    ~discovery_ipc_state_t() override;
    // The low byte of the state.
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t state;
};

class discovery_ipc_peer_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x4d;
    discovery_ipc_peer_t();
    explicit discovery_ipc_peer_t(const abook::abook_entry_t& entry);
    ~discovery_ipc_peer_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    abook::abook_entry_t peer;
};

}  // namespace ipc
