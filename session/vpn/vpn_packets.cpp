#include "session/vpn/vpn_packets.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace vpn {

using vexnet::ip_address_t;

namespace {

// An IPv4 field: the four bytes in network order, 0 for any other family.
void write_v4(base::prot::data_writer_t& writer, const ip_address_t& address) {
    writer.write_u32(address.is_ipv4() ? address.ipv4().to_host_u32() : 0);
}

void read_v4(base::prot::data_reader_t& reader, ip_address_t& address) {
    uint32_t value = 0;
    reader.read_u32(value);
    if (!reader.failed())
        address = ip_address_t::from_ipv4(vexnet::ipv4_t::from_host_u32(value));
}

void write_v6(base::prot::data_writer_t& writer, const ip_address_t& address) {
    writer.write_bytes(address.bytes, 16);
}

void read_v6(base::prot::data_reader_t& reader, ip_address_t& address) {
    uint8_t bytes[16] = {};
    reader.read_bytes(bytes, 16);
    if (!reader.failed())
        address = ip_address_t::v6(bytes);
}

// The IPv6 block is optional: read only when bytes are left.
bool v6_block_follows(base::prot::data_reader_t& reader) {
    if (reader.failed() || reader.remaining() == 0)
        return false;
    uint32_t flags = 0;
    reader.read_u32(flags);
    return !reader.failed() && (flags & 1);
}

}  // namespace

vpn_ctrl_pkt_t::vpn_ctrl_pkt_t() : packet_t(make_type_word(type_code, 0)) {}

vpn_ctrl_pkt_t::vpn_ctrl_pkt_t(uint32_t kind_) : vpn_ctrl_pkt_t() { kind = kind_; }

vpn_ctrl_pkt_t::vpn_ctrl_pkt_t(uint32_t kind_, const ip_address_t& a)
    : vpn_ctrl_pkt_t(kind_, a, ip_address_t(a.family)) {}

vpn_ctrl_pkt_t::vpn_ctrl_pkt_t(uint32_t kind_, const ip_address_t& a, const ip_address_t& b)
    : vpn_ctrl_pkt_t() {
    kind = kind_;
    address_a = a;
    address_b = b;
}

vpn_ctrl_pkt_t::vpn_ctrl_pkt_t(uint8_t value_, bool flag_) : vpn_ctrl_pkt_t() {
    kind = kind_error;
    value = value_;
    flag = flag_;
}

void vpn_ctrl_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u8(uint8_t(kind));
    switch (kind) {
    case kind_offer:
    case kind_counter: write_v4(writer, address_a); break;
    case kind_open:
        write_v4(writer, address_a);
        write_v4(writer, address_a);
        write_v4(writer, address_b);
        break;
    case kind_error:
        writer.write_u8(value);
        writer.write_bool(flag);
        break;
    default: break;
    }
    if (address_a.is_ipv6() && address_b.is_ipv6()) {
        writer.write_u32(1);
        write_v6(writer, address_a);
        write_v6(writer, address_b);
    } else {
        writer.write_u32(0);
    }
}

void vpn_ctrl_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    (void)read_revision(reader, false);
    uint8_t kind_byte = 0;
    reader.read_u8(kind_byte);
    kind = kind_byte;
    switch (kind) {
    case kind_offer:
    case kind_counter: read_v4(reader, address_a); break;
    case kind_open: {
        ip_address_t first;
        read_v4(reader, first);
        read_v4(reader, address_a);
        read_v4(reader, address_b);
        break;
    }
    case kind_error:
        reader.read_u8(value);
        reader.read_bool(flag);
        break;
    default: break;
    }
    if (v6_block_follows(reader)) {
        read_v6(reader, address_a);
        read_v6(reader, address_b);
    }
}

vpn_data_pkt_t::vpn_data_pkt_t() : packet_t(make_type_word(type_code, 0)) {}

vpn_data_pkt_t::vpn_data_pkt_t(const base::shared_buffer_t& data_, uint32_t sequence_)
    : vpn_data_pkt_t() {
    data = data_;
    sequence = sequence_;
}

void vpn_data_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(sequence);
    writer.write_shared_buffer(data);
}

void vpn_data_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    (void)read_revision(reader, false);
    reader.read_u32(sequence);
    reader.read_shared_buffer(data);
}

vpn_addr_pkt_t::vpn_addr_pkt_t() : packet_t(make_type_word(type_code, 0)) {}

vpn_addr_pkt_t::vpn_addr_pkt_t(const ip_address_t& x, const ip_address_t& mask) : vpn_addr_pkt_t() {
    one_address = true;
    address1 = x;
    netmask = mask;
    address3 = ip_address_t(x.family);
    address4 = ip_address_t(x.family);
}

vpn_addr_pkt_t::vpn_addr_pkt_t(const ip_address_t& y, const ip_address_t& z,
                               const ip_address_t& mask)
    : vpn_addr_pkt_t() {
    one_address = false;
    address1 = ip_address_t(y.family);
    netmask = mask;
    address3 = y;
    address4 = z;
}

void vpn_addr_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_bool(one_address);
    if (one_address) {
        write_v4(writer, address1);
    } else {
        write_v4(writer, address3);
        write_v4(writer, address4);
    }
    write_v4(writer, netmask);
    if (address1.is_ipv6() && netmask.is_ipv6() && address3.is_ipv6() && address4.is_ipv6()) {
        writer.write_u32(1);
        for (const ip_address_t* a : {&address1, &netmask, &address3, &address4})
            write_v6(writer, *a);
    } else {
        writer.write_u32(0);
    }
}

void vpn_addr_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    (void)read_revision(reader, false);
    reader.read_bool(one_address);
    if (one_address) {
        read_v4(reader, address1);
    } else {
        read_v4(reader, address3);
        read_v4(reader, address4);
    }
    read_v4(reader, netmask);
    if (v6_block_follows(reader))
        for (ip_address_t* a : {&address1, &netmask, &address3, &address4})
            read_v6(reader, *a);
}

}  // namespace vpn
