// telemetry/telemetry_records.h: the records that travel with usage events:
// the event itself (the IPC layer's record), the consent record with its
// text and wire forms, and the rule element of the server's settings.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "ipc/message_packets.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace telemetry {

using telemetry_event_t = ipc::telemetry_event_t;

// The category pairs the system records under, as one value: the category
// in the low byte, the subcategory in the high byte.
enum telemetry_category_t : uint16_t {
    category_control = 0x00ff,   // consent_update, do_tel_check, ack_pls, telemetry_disabled
    category_login = 0x01ff,     // the service's "login"
    category_logoff = 0x02ff,    // the service's "logoff"
    category_feature = 0x0103,   // a feature was used
    category_panel = 0x0203,     // a panel or view was opened
    category_started = 0x0204,   // a GUI process started
    category_stopped = 0x0304,   // a GUI process stopped
    category_cid_reset = 0x0404  // the service's client ID changed
};

inline uint8_t category_of(uint16_t pair) { return uint8_t(pair & 0xff); }
inline uint8_t subcategory_of(uint16_t pair) { return uint8_t(pair >> 8); }

// One consent given or withdrawn. Text "cid,user_tag,time_us,consent" in
// decimal; wire: u32 cid, u16 user tag, u64 time, u32 consent (18 bytes).
struct telemetry_consent_t {
    // Empty tokens are skipped, missing trailing fields stay 0, fields
    // after the fourth are ignored. cid and consent: decimal or '#' and
    // hex; user_tag the same up to 65535; time_us: leading decimal digits.
    // Throws base::strconv_exception_t naming the token and the type
    // ("uint32_t", "uint16_t", "uint64_t"); the empty text fails as
    // "uint32_t".
    static telemetry_consent_t parse(const base::string_t& text);
    base::string_t to_text() const;

    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

    bool operator==(const telemetry_consent_t&) const = default;

    uint32_t client_id = 0;
    uint16_t user_tag = 0;
    uint64_t time_us = 0;
    uint32_t consent = 0;
};

// Which events the server wants: u8 kind (0 a category pair, 1 a whole
// category), category, subcategory, level, u32 consent mask (8 bytes).
struct telemetry_rule_t {
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

    uint8_t kind = 0;
    uint8_t category = 0;
    uint8_t subcategory = 0;
    uint8_t level = 0;
    uint32_t mask = 0;
};

}  // namespace telemetry
