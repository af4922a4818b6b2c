#include "service/handoff/discovery_packets.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "ipc/ipc_packets.h"

namespace service {

namespace {
// Client ID and two empty texts.
constexpr uint32_t smallest_peer_bytes = 12;
}  // namespace

ipc_pkt_41_t::ipc_pkt_41_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_41_t::ipc_pkt_41_t(std::vector<discovery::peer_record_t> list)
    : packet_t(make_type_word(type_code, 0)), peers(std::move(list)) {}
ipc_pkt_41_t::~ipc_pkt_41_t() = default;

void ipc_pkt_41_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(uint32_t(peers.size()));
    for (const discovery::peer_record_t& p : peers) {
        writer.write_u32(p.client_id);
        writer.write_string(p.name);
        writer.write_string(p.address);
    }
}

void ipc_pkt_41_t::deserialise(base::prot::data_reader_t& reader) {
    uint32_t count = 0;
    reader.read_u32(count);
    if (!ipc::count_fits(reader, count, smallest_peer_bytes))
        return;
    peers.resize(count);
    for (discovery::peer_record_t& p : peers) {
        reader.read_u32(p.client_id);
        reader.read_sized_string(p.name);
        reader.read_sized_string(p.address);
    }
}

ipc_pkt_46_t::ipc_pkt_46_t(uint32_t value)
    : packet_t(make_type_word(type_code, 0)), status(value) {}
ipc_pkt_46_t::~ipc_pkt_46_t() = default;
void ipc_pkt_46_t::serialise(base::prot::data_writer_t& writer) const { writer.write_u32(status); }
void ipc_pkt_46_t::deserialise(base::prot::data_reader_t& reader) { reader.read_u32(status); }

ipc_pkt_4d_t::ipc_pkt_4d_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_4d_t::ipc_pkt_4d_t(const base::shared_buffer_t& bytes)
    : packet_t(make_type_word(type_code, 0)), data(bytes) {}
ipc_pkt_4d_t::~ipc_pkt_4d_t() = default;
void ipc_pkt_4d_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_shared_buffer(data);
}
void ipc_pkt_4d_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_shared_buffer(data);
}

}  // namespace service
