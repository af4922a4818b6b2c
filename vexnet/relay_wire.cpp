#include "vexnet/relay_wire.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace vexnet {
namespace {

constexpr uint32_t ipv4_entry_bytes = 1 + 4 + 2;
constexpr uint32_t ipv6_entry_bytes = 1 + 16 + 2;

uint32_t count_family(const candidate_list_t& list, uint8_t family) {
    uint32_t n = 0;
    for (const candidate_t& c : list)
        n += c.address.family == family;
    return n;
}

// A u32 count whose entries (each at least `entry_bytes`) fit the bytes
// left; else the reader fails and 0 is returned.
uint32_t read_count(base::prot::data_reader_t& reader, uint32_t entry_bytes) {
    uint32_t count = 0;
    reader.read_u32(count);
    if (reader.failed())
        return 0;
    if (uint64_t(count) * entry_bytes > reader.remaining()) {
        reader.on_overflow();
        return 0;
    }
    return count;
}

void read_short_text(base::prot::data_reader_t& reader, base::string_t& out) {
    uint8_t n = 0;
    reader.read_u8(n);
    reader.read_text(out, n);
}

}  // namespace

void write_ipv4_candidates(base::prot::data_writer_t& writer, const candidate_list_t& list) {
    writer.write_u32(count_family(list, ip_v4));
    for (const candidate_t& c : list) {
        if (!c.address.is_ipv4())
            continue;
        writer.write_u8(uint8_t(c.kind));
        writer.write_u32(c.address.ipv4().to_host_u32());
        writer.write_u16(c.port);
    }
}

void write_ipv6_candidates(base::prot::data_writer_t& writer, const candidate_list_t& list) {
    writer.write_u32(count_family(list, ip_v6));
    for (const candidate_t& c : list) {
        if (!c.address.is_ipv6())
            continue;
        writer.write_u8(uint8_t(c.kind));
        writer.write_bytes(c.address.bytes, 16);
        writer.write_u16(c.port);
    }
}

void read_ipv4_candidates(base::prot::data_reader_t& reader, candidate_list_t& list) {
    const uint32_t count = read_count(reader, ipv4_entry_bytes);
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        uint8_t kind = 0;
        uint32_t v4 = 0;
        candidate_t c;
        reader.read_u8(kind);
        reader.read_u32(v4);
        reader.read_u16(c.port);
        c.kind = kind;
        c.address = ip_address_t::from_ipv4(ipv4_t::from_host_u32(v4));
        list.push_back(c);
    }
}

void read_ipv6_candidates(base::prot::data_reader_t& reader, candidate_list_t& list) {
    const uint32_t count = read_count(reader, ipv6_entry_bytes);
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        uint8_t kind = 0;
        uint8_t bytes[16] = {};
        candidate_t c;
        reader.read_u8(kind);
        reader.read_bytes(bytes, 16);
        reader.read_u16(c.port);
        c.kind = kind;
        c.address = ip_address_t::v6(bytes);
        list.push_back(c);
    }
}

void relay_group_t::read(base::prot::data_reader_t& reader) {
    read_short_text(reader, name);
    uint8_t hosts_count = 0;
    reader.read_u8(hosts_count);
    for (uint32_t i = 0; i < hosts_count && !reader.failed(); ++i) {
        relay_host_t host;
        base::string_t text;
        reader.read_u32(host.flags);
        read_short_text(reader, text);
        host.address = address_t::from_host(text);
        uint8_t ports = 0;
        reader.read_u8(ports);
        for (uint32_t p = 0; p < ports && !reader.failed(); ++p) {
            uint16_t port = 0;
            reader.read_u16(port);
            if (!reader.failed())
                (void)host.address.add_port(port);  // a ninth port is dropped
        }
        if (!reader.failed())
            hosts.push_back(host);
    }
}

void relay_group_t::write(base::prot::data_writer_t& writer) const {
    writer.write_sized_string(name, 8);
    writer.write_u8(uint8_t(hosts.size()));
    for (const relay_host_t& host : hosts) {
        writer.write_u32(host.flags);
        writer.write_sized_string(host.address.text(), 8);
        writer.write_u8(uint8_t(host.address.port_count_of()));
        for (uint32_t p = 0; p < host.address.port_count_of(); ++p)
            writer.write_u16(host.address.port(p));
    }
}

}  // namespace vexnet
