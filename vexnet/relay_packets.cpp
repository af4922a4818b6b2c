#include "vexnet/relay_packets.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "vexnet/relay_msgs.h"

namespace vexnet {

relay_pkt_0c_t::relay_pkt_0c_t() : packet_t(make_type_word(type_code, 0)) {}
relay_pkt_0c_t::~relay_pkt_0c_t() = default;

void relay_pkt_0c_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
}

void relay_pkt_0c_t::deserialise(base::prot::data_reader_t& reader) {
    read_revision(reader, true);
}

relay_pkt_0d_t::relay_pkt_0d_t() : packet_t(make_type_word(type_code, 0)) {}
relay_pkt_0d_t::relay_pkt_0d_t(uint16_t id) : relay_pkt_0d_t() {
    stream_id = id;
}
relay_pkt_0d_t::~relay_pkt_0d_t() = default;

void relay_pkt_0d_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u16(stream_id);
}

void relay_pkt_0d_t::deserialise(base::prot::data_reader_t& reader) {
    read_revision(reader, true);
    reader.read_u16(stream_id);
}

relay_pkt_29_t::relay_pkt_29_t() : packet_t(make_type_word(type_code, 0)) {}
relay_pkt_29_t::relay_pkt_29_t(uint16_t id) : relay_pkt_29_t() {
    stream_id = id;
}
relay_pkt_29_t::~relay_pkt_29_t() = default;

void relay_pkt_29_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u16(stream_id);
    writer.write_u16(reserved);
}

void relay_pkt_29_t::deserialise(base::prot::data_reader_t& reader) {
    read_revision(reader, true);
    reader.read_u16(stream_id);
    reader.read_u16(reserved);
}

void register_relay_packets(relay_packet_table_t& table) {
    register_relay_packet<relay_pkt_0c_t>(table);
    register_relay_packet<relay_pkt_0d_t>(table);
}

}  // namespace vexnet
