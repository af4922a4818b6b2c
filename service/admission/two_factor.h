// service/admission/two_factor.h: two-factor authentication with six-digit
// time-based codes (RFC 6238 over HMAC-SHA-1, 30-second steps): the
// 15-byte shared key in service.conf (qx.vexnet.two_factor_key, hex), the
// move of the older base32 key setting, the codes accepted at a given
// time, and the setup record an authenticator app is enrolled with (key
// URI, QR symbol, greyscale picture).
//
// Keys and the setup URI (which holds the key) are never logged; decoded
// keys are wiped after use. Any thread.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/text/string_containers.h"

namespace base {
class config_store_t;
}

namespace service {

constexpr uint32_t two_factor_key_bytes = 15;
// The QR library's buffer length for the largest symbol (version 40).
constexpr uint32_t qr_code_buffer_bytes = 3918;
// One time step in microseconds.
constexpr uint64_t totp_step_us = 30000000;

// A new key comes from prot::new_two_factor_key (15 random bytes).

// qx.features.two_factor_auth true and the key text non-empty (an absent
// or malformed flag, or an absent key, is logged and counts as off).
bool two_factor_enabled(const base::config_store_t& config);
// The key's hex text when enabled, else "".
base::string_t two_factor_key_text(const base::config_store_t& config);
// The 15 key bytes, or the empty buffer (logged) when off, absent, not
// hex or not 15 bytes.
base::shared_buffer_t load_two_factor_key(const base::config_store_t& config);
// Flag false/absent/malformed: false. Empty key: removed from every layer,
// true. 15 bytes: written as hex into service.conf, true. Other lengths:
// false, nothing written.
[[nodiscard]] bool store_two_factor_key(base::config_store_t& config,
                                        const base::shared_buffer_t& key);
// Moves a valid 24-character base32 qx.vexnet.two_factor_auth_key into
// qx.vexnet.two_factor_key and removes it; anything else stays in place.
void migrate_two_factor_key(base::config_store_t& config);

// HMAC-SHA-1 of data under key, or the empty buffer on failure.
using hmac_fn_t = base::shared_buffer_t (*)(const base::shared_buffer_t& key,
                                            const base::shared_buffer_t& data);
// The RFC 4226 code of one counter value: "%06d" of the dynamic truncation
// mod 10^6; "" when the HMAC fails.
base::string_t hotp_code(const base::shared_buffer_t& key, uint64_t counter,
                         hmac_fn_t hmac = nullptr);
// The codes of the previous, current and next step at `time_us`
// (microseconds since 1970, unsigned arithmetic, so a time below one step
// wraps the previous one). Empty for an empty key, time 0, or an HMAC
// failure (logged). `hmac` null: base::hmac_sha1.
base::string_list_t totp_codes(const base::shared_buffer_t& key, uint64_t time_us,
                               hmac_fn_t hmac = nullptr);
// totp_codes of load_two_factor_key; empty when there is no key.
base::string_list_t current_two_factor_codes(const base::config_store_t& config, uint64_t time_us);

// The enrolment record. The picture is a raw PGM greymap ("P5"); it is
// decoded into an image where images live (the settings window).
struct two_factor_setup_t {
    base::shared_buffer_t pgm;      // empty when no picture was made
    base::string_t uri;             // empty when the QR encoding failed
    base::shared_buffer_t qr_code;  // 3918 bytes in the QR library's format
};
// "otpauth://totp/Quenlix:<label>?secret=<secret>&issuer=quenlix.com",
// its QR symbol (medium error correction, boosted, versions 1 to 40) and,
// with `make_image`, the picture: each module a scale-by-scale block (0
// dark, 255 light; scale 0 counts as 1), no quiet zone.
// The QR symbol of `text` (byte or other mode as the library picks,
// medium error correction boosted when it fits, versions 1 to 40) into a
// new 3918-byte buffer; false when it does not fit any version.
[[nodiscard]] bool encode_qr_symbol(const base::string_t& text, base::shared_buffer_t& qr_code);
// The symbol's side in modules (21 to 177).
uint32_t qr_symbol_size(const base::shared_buffer_t& qr_code);
// "P5\n<side> <side>\n255\n" and side * side grey bytes, side = modules
// * scale (0 counts as 1). A write past the pixel area throws
// base::exception_t ("bitmap buffer is not enough: <modules> <side>.").
base::shared_buffer_t qr_symbol_to_pgm(const base::shared_buffer_t& qr_code, uint32_t scale);
two_factor_setup_t make_two_factor_setup(const base::string_t& label, const base::string_t& secret,
                                         uint32_t scale, bool make_image);

}  // namespace service
