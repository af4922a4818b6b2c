#include "session/tunnel/tcp_tunnel_packets.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace tunnel {

namespace {

// An entry of a map in the set packet: a host-name address with no client
// ID and one port.
constexpr uint8_t host_name_kind = 4;

void write_packet_map(base::prot::data_writer_t& writer, const tcp_tunnel_port_map_t& map) {
    writer.write_u32(uint32_t(map.size()));
    for (const auto& [port, target] : map) {
        writer.write_u16(port);
        writer.write_u8(host_name_kind);
        writer.write_string(target.host);
        writer.write_u32(0);
        writer.write_u8(1);
        writer.write_u16(target.port);
    }
}

// Exactly one port per entry, whatever its port count says.
void read_packet_map(base::prot::data_reader_t& reader, tcp_tunnel_port_map_t& map) {
    map.clear();
    uint32_t count = 0;
    reader.read_u32(count);
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        uint16_t port = 0;
        uint8_t ignored8 = 0;
        uint32_t ignored32 = 0;
        tcp_tunnel_target_t target;
        reader.read_u16(port);
        reader.read_u8(ignored8);
        reader.read_sized_string(target.host);
        reader.read_u32(ignored32);
        reader.read_u8(ignored8);
        reader.read_u16(target.port);
        if (reader.failed())
            break;
        map[port] = std::move(target);
    }
}

}  // namespace

tcp_tun_connect_pkt_t::tcp_tun_connect_pkt_t() : packet_t(make_type_word(type_code, 0)) {}

tcp_tun_connect_pkt_t::tcp_tun_connect_pkt_t(base::string_t host_, uint16_t port_,
                                             uint64_t connection_id_)
    : tcp_tun_connect_pkt_t() {
    host = std::move(host_);
    port = port_;
    connection_id = connection_id_;
}

tcp_tun_connect_pkt_t::tcp_tun_connect_pkt_t(uint16_t port_, uint64_t connection_id_)
    : tcp_tun_connect_pkt_t(base::string_t(), port_, connection_id_) {}

tcp_tun_connect_pkt_t::tcp_tun_connect_pkt_t(tcp_tunnel_target_t target, uint64_t connection_id_)
    : tcp_tun_connect_pkt_t(std::move(target.host), target.port, connection_id_) {}

void tcp_tun_connect_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_string(host);
    writer.write_u16(port);
    writer.write_u64(connection_id);
}

void tcp_tun_connect_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    (void)read_revision(reader, false);
    reader.read_sized_string(host);
    reader.read_u16(port);
    reader.read_u64(connection_id);
}

tcp_tun_data_pkt_t::tcp_tun_data_pkt_t() : packet_t(make_type_word(type_code, 0)) {}

tcp_tun_data_pkt_t::tcp_tun_data_pkt_t(uint64_t connection_id_, const base::shared_buffer_t& data_,
                                       uint32_t sequence_)
    : tcp_tun_data_pkt_t() {
    connection_id = connection_id_;
    data = data_;
    sequence = sequence_;
}

void tcp_tun_data_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(sequence);
    writer.write_u64(connection_id);
    writer.write_shared_buffer(data);
}

void tcp_tun_data_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    (void)read_revision(reader, false);
    reader.read_u32(sequence);
    reader.read_u64(connection_id);
    reader.read_shared_slice(data);
}

tcp_tun_close_pkt_t::tcp_tun_close_pkt_t() : packet_t(make_type_word(type_code, 0)) {}

tcp_tun_close_pkt_t::tcp_tun_close_pkt_t(uint64_t connection_id_) : tcp_tun_close_pkt_t() {
    connection_id = connection_id_;
}

void tcp_tun_close_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u64(connection_id);
}

void tcp_tun_close_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    (void)read_revision(reader, false);
    reader.read_u64(connection_id);
}

tcp_tun_set_pkt_t::tcp_tun_set_pkt_t() : packet_t(make_type_word(type_code, 0)) {}

tcp_tun_set_pkt_t::tcp_tun_set_pkt_t(uint32_t kind_, const tcp_tunnel_set_t& set_)
    : tcp_tun_set_pkt_t() {
    kind = kind_;
    set = set_;
}

void tcp_tun_set_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u8(uint8_t(kind));
    write_packet_map(writer, set.connect_map());
    write_packet_map(writer, set.listen_map());
}

void tcp_tun_set_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    (void)read_revision(reader, false);
    set = tcp_tunnel_set_t();
    uint8_t kind_byte = 0;
    reader.read_u8(kind_byte);
    kind = kind_byte;
    read_packet_map(reader, set.listen_map());
    read_packet_map(reader, set.connect_map());
}

const char* tcp_tun_set_pkt_t::kind_name() const {
    switch (kind) {
    case kind_request: return "request";
    case kind_acknowledge: return "acknowledge";
    default: return "unknown";
    }
}

}  // namespace tunnel
