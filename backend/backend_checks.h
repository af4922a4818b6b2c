// backend/backend_checks.h: the answers about the local machine a
// backend gives its sessions (virtual processor, VPN device) and the small
// text rules of the viewer's chat and the alias dialog, each over paths a
// test can replace.
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace base {
class config_store_t;
class translation_table_t;
}  // namespace base

namespace session {

inline constexpr const char* cpuinfo_path = "/proc/cpuinfo";
inline constexpr const char* tun_device_path = "/dev/net/tun";

// Whether a "flags" line of `cpuinfo` holds the word "hypervisor". An
// unreadable file counts as a real machine.
bool cpu_flags_have_hypervisor(const char* cpuinfo);
// "qx.features.vpn" on (absent: off), a global installation and the TUN
// device `tun_path` open for reading and writing.
bool vpn_available(const base::config_store_t& config, bool global_install, const char* tun_path);
// `text` cut to at most `limit` bytes at the end of a whole UTF-8
// character.
base::string_t cut_utf8(const base::string_t& text, uint32_t limit);

// The idle limit of a session in milliseconds: 0 (off) unless
// "qx.security.auto_disconnect.mode" is 1 and its timeout (seconds) is
// above 0, and never for a session without the desktop.
uint32_t idle_limit_ms(const base::config_store_t& config, bool has_desktop);
// At the idle timer's expiry: 0 when the session was silent for the whole
// limit (it ends), otherwise the milliseconds left until it would be. The
// times are boot-time milliseconds modulo 2^32.
uint32_t idle_wait_ms(uint32_t now_ms, uint32_t last_activity_ms, uint32_t limit_ms);

// The value of `key` over all of the store's layers, `fallback` where it
// is absent or does not parse.
bool config_flag_or(const base::config_store_t& config, const char* key, bool fallback);
uint32_t config_u32_or(const base::config_store_t& config, const char* key, uint32_t fallback);

// Results of a local alias validation.
inline constexpr uint32_t alias_invalid = 1;
inline constexpr uint32_t alias_too_long = 2;
// The alias dialog's message for validation result `kind`: "qx.alias.invalid"
// or "qx.alias.too_long" from `table` (English where it lacks the key or
// there is none), the empty text for any other kind.
base::string_t check_alias_error(uint32_t kind, const base::translation_table_t* table);

}  // namespace session
