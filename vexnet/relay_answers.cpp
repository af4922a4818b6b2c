#include "vexnet/relay_answers.h"

#include "base/prot/data_reader.h"
#include "base/system/sysinfo.h"
#include "prot/dispatch.h"
#include "vexnet/relay_tunnel.h"

namespace vexnet {

base::string_t version_entry_t::to_string() const {
    return base::string_t::format("%s (%i.%i.%i)", base::os_kind_name(platform), int(major),
                                  int(minor), int(patch));
}

relay_pkt_02_t::relay_pkt_02_t() : packet_t(make_type_word(type_code, 0)) {
    woa_devices.reserve(5);
}

relay_pkt_02_t::~relay_pkt_02_t() = default;

void relay_pkt_02_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u16(group_flags);
    if (group_flags & group_identity) {
        reader.read_u32(client_id);
        reader.read_sized_string(alias);
    }
    if (group_flags & group_version) {
        version_entry_t e;
        e.platform = 1;
        reader.read_u16(e.major);
        reader.read_u16(e.minor);
        reader.read_u16(e.patch);
        versions.push_back(e);
    }
    if (group_flags & group_address) {
        uint32_t v4 = 0;
        uint16_t port = 0;
        reader.read_u32(v4);
        reader.read_u16(port);
        public_address =
            address_t::from_ip(ip_address_t::from_ipv4(ipv4_t::from_host_u32(v4)), port);
    }
    if (group_flags & group_relay_name) {
        uint8_t n = 0;
        reader.read_u8(n);
        reader.read_text(relay_name, n);
    }
    if (group_flags & group_woa) {
        uint32_t count = 0;
        reader.read_u32(count);
        if (reader.failed() || uint64_t(count) * 16 > reader.remaining()) {
            reader.on_overflow();
            return;
        }
        for (uint32_t i = 0; i < count; ++i) {
            std::array<uint8_t, 16> id{};
            reader.read_bytes(id.data(), 16);
            woa_devices.push_back(id);
        }
    }
    if (group_flags & group_versions) {
        versions.clear();
        uint8_t count = 0;
        reader.read_u8(count);
        for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
            uint16_t platform = 0;
            version_entry_t e;
            reader.read_u16(platform);
            reader.read_u16(e.major);
            reader.read_u16(e.minor);
            reader.read_u16(e.patch);
            e.platform = platform;
            versions.push_back(e);
        }
    }
    if (group_flags & group_network)
        reader.read_sized_string(network_id);
    if (network_id.empty())
        network_id = empty_network_id;
    if (group_flags & group_ipv6) {
        uint8_t b[16] = {};
        reader.read_bytes(b, 16);
        public_address.set_ip(ip_address_t::v6(b));
    }
}

version_entry_t relay_pkt_02_t::find_for_platform(uint32_t platform) const {
    for (const version_entry_t& e : versions)
        if (e.platform == platform)
            return e;
    return version_entry_t();
}

version_entry_t relay_pkt_02_t::find_own() const { return find_for_platform(base::os_kind()); }

base::string_t relay_pkt_02_t::woa_device_text(const std::array<uint8_t, 16>& id) {
    const uint8_t* b = id.data();
    return base::string_t::format(
        "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
        b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

relay_pkt_03_t::relay_pkt_03_t() : packet_t(make_type_word(type_code, 1)) {
    relay_groups.reserve(5);
}

relay_pkt_03_t::~relay_pkt_03_t() = default;

void relay_pkt_03_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    result.read_vexnet(reader);
    reader.read_u32(close_value);
    uint8_t count = 0;
    reader.read_u8(count);
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        relay_group_t g;
        g.read(reader);
        relay_groups.push_back(g);
    }
}

relay_pkt_07_t::relay_pkt_07_t() : relay_response_t(make_type_word(type_code, 1)) {}

relay_pkt_07_t::~relay_pkt_07_t() = default;

void relay_pkt_07_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u32(request_id);
    result.read_vexnet(reader);
    if (reader.failed() || !(result == vexnet_success))
        return;
    reader.read_u32(peer.flags);
    reader.read_u32(peer.client_id);
    reader.read_sized_string(peer.name);
    reader.read_shared_buffer(peer.fingerprint);
    if (!(peer.flags & peer_info_t::flag_online))
        return;
    relay_group.read(reader);
    fill_relay_location(peer.relay_info, relay_group);
    uint32_t v4 = 0;
    uint16_t port = 0;
    reader.read_u32(v4);
    reader.read_u16(port);
    peer.address = address_t::from_ip(ip_address_t::from_ipv4(ipv4_t::from_host_u32(v4)), port);
    if (peer.flags & peer_info_t::flag_ipv6) {
        uint8_t b[16] = {};
        reader.read_bytes(b, 16);
        peer.address.set_ip(ip_address_t::v6(b));
    }
}

}  // namespace vexnet
