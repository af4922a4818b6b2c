// session/backend/backend_checks.h: the answers about the local machine a
// backend gives its sessions (virtual processor, VPN device) and the small
// text rule of the viewer's chat, each over paths a test can replace.
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace base {
class config_store_t;
}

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

}  // namespace session
