// telemetry/telemetry_packets.h: the relay packets between the service's
// telemetry component and the telemetry server: the request (0x40: the
// hello, an event batch, unacknowledged consent records) and the answer
// (0x41: the server's settings with their rules, or an acknowledgement of
// a batch or of consent records). Both are written and read, so that the
// relay's server side uses the same classes.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "telemetry/telemetry_records.h"
#include "vexnet/relay_request_base.h"

namespace base {
class config_store_t;
}

namespace telemetry {

// The configuration key of the installation's edition name in the hello.
inline constexpr const char* edition_key = "qx.telemetry.edition";

// What the service tells the server first: u16 major, minor, patch, u32
// reserved, u32 consent value, bool edition flag, edition name, u8
// platform, OS description, an always empty text, the caller's text and
// the caller's bytes (a u32 length and the bytes).
struct telemetry_hello_t {
    // This program's version and system; the edition name from `store`
    // (empty without a store or key; the flag says whether there is one).
    static telemetry_hello_t make(const base::config_store_t* store, uint32_t consent,
                                  const base::string_t& caller_text,
                                  const base::shared_buffer_t& caller_data);
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;
    uint32_t reserved = 0;
    uint32_t consent = 0;
    bool edition_flag = false;
    base::string_t edition;
    uint8_t platform = 0;
    base::string_t os_description;
    base::string_t fourth;
    base::string_t caller_text;
    base::shared_buffer_t caller_data;
};

// 0x40, revision 0: u32 request id, u8 kind, then kind 1 the hello, kind 2
// a byte (0) and the batch (a u32 length and serialised events), kind 5 a
// u16 count and the consent records; any other kind has no body.
class telemetry_request_pkt_t : public vexnet::relay_request_t {
public:
    static constexpr uint8_t type_code = 0x40;
    static constexpr uint8_t kind_hello = 1;
    static constexpr uint8_t kind_batch = 2;
    static constexpr uint8_t kind_consents = 5;

    telemetry_request_pkt_t();
    explicit telemetry_request_pkt_t(const telemetry_hello_t& hello);
    // A copy of the bytes.
    explicit telemetry_request_pkt_t(const base::shared_buffer_t& batch);
    explicit telemetry_request_pkt_t(const std::vector<telemetry_consent_t>& consents);
    ~telemetry_request_pkt_t() override;

    void serialise(base::prot::data_writer_t& writer) const override;
    // A revision other than 0 throws invalid_revision_t; a short body
    // leaves the reader failed. Records stop where the bytes end.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    telemetry_hello_t hello;
    uint8_t batch_byte = 0;
    base::shared_buffer_t batch;
    std::vector<telemetry_consent_t> consents;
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
    // Writes what deserialise reads (a kind other than 3, 4 and 6 ends
    // after the kind byte).
    void serialise(base::prot::data_writer_t& writer) const override;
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
