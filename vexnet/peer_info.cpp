#include "vexnet/peer_info.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/encoding.h"

namespace vexnet {
namespace {

// u32 kind, family byte, 4 address bytes, u16 port: the smallest candidate.
constexpr uint32_t min_candidate_bytes = 11;

}  // namespace

relay_location_t::relay_location_t() { candidates.reserve(5); }

void relay_location_t::write(base::prot::data_writer_t& writer) const {
    writer.write_string(name);
    writer.write_u32(uint32_t(candidates.size()));
    for (const ip_endpoint_t& c : candidates)
        c.write(writer);
}

void relay_location_t::read(base::prot::data_reader_t& reader) {
    reader.read_sized_string(name);
    uint32_t count = 0;
    reader.read_u32(count);
    if (reader.failed() || uint64_t(count) * min_candidate_bytes > reader.remaining()) {
        reader.on_overflow();
        return;
    }
    candidates.clear();
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        ip_endpoint_t c;
        c.read(reader);
        candidates.push_back(c);
    }
}

peer_info_t::peer_info_t() = default;
peer_info_t::~peer_info_t() = default;

void peer_info_t::write(base::prot::data_writer_t& writer) const {
    const ip_address_t ip = address.to_ip();
    uint32_t out_flags = flags;
    // The reader takes the 16 IPv6 bytes by this bit alone: it must agree
    // with what follows.
    if (flags & flag_online)
        out_flags = ip.is_ipv6() ? out_flags | flag_ipv6 : out_flags & ~flag_ipv6;
    writer.write_u32(out_flags);
    writer.write_u32(client_id);
    writer.write_string(name);
    writer.write_shared_buffer(fingerprint);
    if (!(flags & flag_online))
        return;
    relay_info.write(writer);
    const uint16_t port = address.first_port();
    if (ip.is_ipv6()) {
        writer.write_u32(0);
        writer.write_u16(port);
        writer.write_bytes(ip.bytes, 16);
    } else {
        writer.write_u32(ip.ipv4().to_host_u32());
        writer.write_u16(port);
    }
}

void peer_info_t::read(base::prot::data_reader_t& reader) {
    reader.read_u32(flags);
    reader.read_u32(client_id);
    reader.read_sized_string(name);
    reader.read_shared_buffer(fingerprint);
    if (!(flags & flag_online))
        return;
    relay_info.read(reader);
    uint32_t v4 = 0;
    uint16_t port = 0;
    reader.read_u32(v4);
    reader.read_u16(port);
    address = address_t::from_ip(ip_address_t::from_ipv4(ipv4_t::from_host_u32(v4)), port);
    if (flags & flag_ipv6) {
        uint8_t b[16] = {};
        reader.read_bytes(b, 16);
        address.set_ip(ip_address_t::v6(b));
    }
}

base::string_t peer_info_t::to_string() const {
    const base::string_t named =
        name.empty() ? base::string_t() : base::string_t::format(" (%s)", name.c_str());
    const base::string_t fpr =
        fingerprint.has_storage() ? base::to_hex(fingerprint) : base::string_t("--");
    return base::string_t::format("%u%s (FPR: %.12s)", client_id, named.c_str(), fpr.c_str());
}

}  // namespace vexnet
