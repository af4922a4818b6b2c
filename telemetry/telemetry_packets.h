// telemetry/telemetry_packets.h: the telemetry server's answer as it comes
// through the relay (0x41): the settings with their rules, the
// acknowledgement of an event batch, or of consent records. Receive-only.
#pragma once

#include <cstdint>
#include <vector>

#include "vexnet/relay_request_base.h"

namespace telemetry {

// Which events the server wants: u8 kind, category, subcategory, level,
// u32 mask.
struct telemetry_rule_t {
    void read(base::prot::data_reader_t& reader);

    uint8_t kind = 0;
    uint8_t category = 0;
    uint8_t subcategory = 0;
    uint8_t level = 0;
    uint32_t mask = 0;
};

// One consent given on this machine: u32 client ID, u16 user tag, u64
// time (microseconds), u32 consent value.
struct telemetry_consent_t {
    void read(base::prot::data_reader_t& reader);

    uint32_t client_id = 0;
    uint16_t user_tag = 0;
    uint64_t time_us = 0;
    uint32_t consent = 0;
};

// 0x41, revision 0: u32 request id, result byte, u8 kind, then kind 3: u8
// server byte, u32 settings value, u16 count and the rules; kind 4: u32
// value; kind 6: u32 value, u16 count and the consents. Any other kind
// reads nothing more and is kept as 0.
class telemetry_response_pkt_t : public vexnet::relay_response_t {
public:
    static constexpr uint8_t type_code = 0x41;
    static constexpr uint8_t kind_settings = 3;
    static constexpr uint8_t kind_batch_acknowledged = 4;
    static constexpr uint8_t kind_consents_acknowledged = 6;

    telemetry_response_pkt_t();
    ~telemetry_response_pkt_t() override;
    // A revision other than 0, or no byte at all, throws invalid_revision_t.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    uint8_t server_byte = 0;
    uint32_t settings_value = 0;
    std::vector<telemetry_rule_t> rules;
    uint32_t acknowledged_batch = 0;
    uint32_t consent_value = 0;
    std::vector<telemetry_consent_t> consents;
};

}  // namespace telemetry
