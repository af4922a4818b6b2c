// vexnet/relay_answers.h: packets the relay sends in answer to the
// handshake and the look-up, and its close notice. Receive-only: writing
// one is a fault of the caller (the base serialiser ends the process).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/text/string.h"
#include "prot/packet.h"
#include "vexnet/address.h"
#include "vexnet/peer_info.h"
#include "vexnet/relay_request_base.h"
#include "vexnet/relay_wire.h"

namespace vexnet {

// The current program version of one platform (1 Windows, 2 Linux, ...).
struct version_entry_t {
    uint32_t platform = 0;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;

    bool is_set() const { return platform != 0; }
    // "Linux (6.4.2)"; an unknown platform prints as "Unknown".
    base::string_t to_string() const;
};

// 0x02, revision 0: the relay's answer to the hello. u16 group flags, then
// the groups they name, in the order of the constants below.
class relay_pkt_02_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x02;
    static constexpr uint16_t group_identity = 0x0001;    // u32 client ID, alias
    static constexpr uint16_t group_version = 0x0002;     // u16 x 3: platform 1's version
    static constexpr uint16_t group_address = 0x0008;     // u32 IPv4, u16 port
    static constexpr uint16_t group_relay_name = 0x0010;  // u8 length, text
    static constexpr uint16_t group_woa = 0x0020;         // u32 count, 16-byte ids
    static constexpr uint16_t group_versions = 0x0040;    // u8 count, u16 x 4 each
    static constexpr uint16_t group_network = 0x0080;     // network id text
    static constexpr uint16_t group_ipv6 = 0x0100;        // 16 bytes replacing the IP
    static constexpr uint16_t flag_relay_type_1 = 0x0200;
    static constexpr const char* empty_network_id = "!empty_network_id!";

    relay_pkt_02_t();
    ~relay_pkt_02_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;

    // The first entry of `platform`, or an empty one.
    version_entry_t find_for_platform(uint32_t platform) const;
    version_entry_t find_own() const;
    uint32_t relay_type() const { return group_flags & flag_relay_type_1 ? 1 : 0; }
    // Lower-case GUID text (8-4-4-4-12) of one device id.
    static base::string_t woa_device_text(const std::array<uint8_t, 16>& id);

    uint16_t group_flags = 0;
    uint32_t client_id = 0;
    base::string_t alias;
    base::string_t relay_name;
    address_t public_address;
    std::vector<std::array<uint8_t, 16>> woa_devices;
    std::vector<version_entry_t> versions;
    base::string_t network_id;
};

// 0x03, revision 1, relay to client: the relay ends the connection, with
// the reason and the next relays to try. Result byte, u32 value, u8 group
// count, relay groups.
class relay_pkt_03_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x03;
    relay_pkt_03_t();
    ~relay_pkt_03_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;

    result_t result;
    uint32_t close_value = 0;
    std::vector<relay_group_t> relay_groups;
};

// 0x07, revision 1: the answer to a look-up. u32 request id, result byte;
// on success the peer record: u32 flags, u32 client ID, name, fingerprint;
// with flag 0x01 the relay group, u32 IPv4 and u16 port; with 0x01 and
// 0x20 the 16 IPv6 bytes replacing the IP.
class relay_pkt_07_t : public relay_response_t {
public:
    static constexpr uint8_t type_code = 0x07;
    relay_pkt_07_t();
    ~relay_pkt_07_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;

    peer_info_t peer;
    relay_group_t relay_group;
};

}  // namespace vexnet
