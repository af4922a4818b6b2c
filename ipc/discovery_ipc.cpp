#include "ipc/discovery_ipc.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "ipc/ipc_packets.h"

namespace ipc {

const char* discovery_state_name(uint32_t state) {
    switch (state) {
    case discovery_running: return "running";
    case discovery_stopped: return "stopped";
    case discovery_starting: return "starting";
    default: return "unknown";
    }
}

discovery_ipc_peer_list_t::discovery_ipc_peer_list_t() : packet_t(make_type_word(type_code, 0)) {}
discovery_ipc_peer_list_t::discovery_ipc_peer_list_t(std::vector<abook::abook_entry_t> entries)
    : packet_t(make_type_word(type_code, 0)), peers(std::move(entries)) {}
discovery_ipc_peer_list_t::~discovery_ipc_peer_list_t() = default;

void discovery_ipc_peer_list_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(uint32_t(peers.size()));
    for (const abook::abook_entry_t& entry : peers)
        abook::discovery_record_write(entry, writer);
}

void discovery_ipc_peer_list_t::deserialise(base::prot::data_reader_t& reader) {
    uint32_t count = 0;
    reader.read_u32(count);
    if (!count_fits(reader, count, discovery_entry_min_bytes))
        return;
    peers.reserve(count);
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        peers.emplace_back();
        abook::discovery_peer_read(peers.back(), reader);
    }
}

discovery_ipc_state_t::discovery_ipc_state_t(uint32_t value)
    : packet_t(make_type_word(type_code, 0)), state(value) {}
discovery_ipc_state_t::~discovery_ipc_state_t() = default;

void discovery_ipc_state_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(uint8_t(state));
}

void discovery_ipc_state_t::deserialise(base::prot::data_reader_t& reader) {
    uint8_t value = 0;
    reader.read_u8(value);
    if (!reader.failed())
        state = value;
}

discovery_ipc_peer_t::discovery_ipc_peer_t() : packet_t(make_type_word(type_code, 0)) {}
discovery_ipc_peer_t::discovery_ipc_peer_t(const abook::abook_entry_t& entry)
    : packet_t(make_type_word(type_code, 0)), peer(entry) {}
discovery_ipc_peer_t::~discovery_ipc_peer_t() = default;

void discovery_ipc_peer_t::serialise(base::prot::data_writer_t& writer) const {
    abook::discovery_record_write(peer, writer);
}

void discovery_ipc_peer_t::deserialise(base::prot::data_reader_t& reader) {
    abook::discovery_peer_read(peer, reader);
}

}  // namespace ipc
