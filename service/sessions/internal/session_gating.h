// service/sessions/internal/session_gating.h: what the running session lets through between
// the local process and the peer: clipboard packets by the feature states
// and the clipboard gates, the peer's feature updates, and the VPN-only
// session's needs.
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace service {

class feature_state_t;
class session_features_t;

// Feature id of a feature-update wire index; 17 ("none") for 5, 6, 0 and
// any index above 19.
constexpr uint32_t feature_none = 17;
uint32_t feature_of_wire_index(uint32_t wire_index);

// Stores the update under its feature id and, for the two clipboard
// features, re-applies the clipboard gates. Returns the feature id.
uint32_t apply_feature_update(session_features_t& features, uint32_t wire_index,
                              const feature_state_t& state);

enum class transfer_trace_t { none, clipboard_start, clipboard_finish, file_manager };

struct forward_verdict_t {
    bool pass = true;
    // The local process is told that clipboard traffic happened.
    bool backend_notice = false;
    transfer_trace_t trace = transfer_trace_t::none;
};
// A packet of `type` from a local process toward the peer: 0x11 needs
// clipboard (2) active, 0x17 clipboard files (12) active, 0x16 and 0x19
// both clipboard gate bits; 0x29 always passes; a trace line for 0x19,
// 0x16 and 0x29 only with `transfer_log`.
forward_verdict_t gate_forward(const session_features_t& features, uint8_t type, bool transfer_log);

// A file-manager request of the peer (0x28) reaches the tray unless the
// session's feature record holds the file manager (5) as not allowed; a
// record without that entry, or none yet, tells nothing and lets it pass.
bool file_requests_pass(const session_features_t& features);

// Channels exactly chat, TCP tunnel and VPN (0xC8).
constexpr uint32_t vpn_only_channels = 0xc8;
// A VPN-only session runs only with the peer's VPN capability, the VPN
// feature on and the TUN device present; other sessions always pass.
bool vpn_gate_passes(uint32_t channels, uint64_t peer_caps, bool vpn_feature,
                     const base::string_t& tun_path = base::string_t("/dev/net/tun"));

}  // namespace service
