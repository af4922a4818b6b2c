// service/sessions/session_record.h: the parts of a service session record that do
// not need its fiber or links: the own capability and platform words the
// record announces, the interactive-access check, the recording name of a
// session, and the feature record with the clipboard gates that decide
// which packets the running session passes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "ipc/session_packets.h"
#include "prot/session_codes.h"
#include "service/admission/feature_state.h"

namespace base {
class config_store_t;
}
namespace prot {
struct client_caps_t;
struct ipc_user_identity_t;
}  // namespace prot

namespace service {

// Requested channel bits of a session.
enum session_channel_t : uint32_t {
    channel_deskrt = 1u << 0,
    channel_filebrowser = 1u << 1,
    channel_clipboard = 1u << 2,
    channel_chat = 1u << 3,
    channel_audio = 1u << 4,
    channel_input = 1u << 5,
    channel_tcp_tunnel = 1u << 6,
    channel_vpn = 1u << 7,
};

// Peer capability bits the session acts on.
inline constexpr uint32_t peer_cap_volatile_token = prot::cap_volatile_token;
inline constexpr uint32_t peer_cap_vpn = prot::cap_vpn;
inline constexpr uint32_t peer_cap_two_factor = prot::cap_two_factor_auth;

// clipboard_gates bits: forward although the feature is not allowed.
constexpr uint32_t clipboard_gate_text = 1;
constexpr uint32_t clipboard_gate_files = 2;

// os kind | major << 16 | minor << 32 | patch << 48.
uint64_t platform_word(const prot::client_caps_t& record);

struct local_capabilities_t {
    uint64_t caps = 0;
    uint64_t platform = 0;
};
// What the machine and the connection add to the feature switches. The
// defaults change nothing (the service's view before a backend runs).
struct capability_conditions_t {
    bool global_install = true;
    bool can_restart = true;
    bool cpu_is_virtual = false;
    bool file_manager = true;
    // The connection's option word; bit 2 clear drops the features that
    // need the peer's newer connection.
    uint64_t connection_options = uint64_t(1) << 2;
};

// The own record's mask adjusted by the feature switches (absent or not a
// flag: true): bit 4 off without connect or accept, bits 18 and 19 off
// without the file manager, bit 29 off without two-factor authentication,
// bit 40 on without session recording, bit 37 off without adaptive
// quality; and by `conditions`: bit 14 off unless the installation is
// global and the machine can restart, bit 44 always off, bit 25 off on a
// virtual processor; option bit 2 clear turns bits 14, 24 and 25 off and
// bit 40 on.
local_capabilities_t local_capabilities(const base::config_store_t& config,
                                        const capability_conditions_t& conditions = {});

// Values of qx.security.interactive_access; any other value admits.
inline constexpr uint32_t interactive_access_with_frontend = 1;
inline constexpr uint32_t interactive_access_off = 2;

// qx.security.interactive_access (every layer): with_frontend admits only
// while a front end of the desktop session runs (`frontend_running`),
// else sets no_frontend; off never admits. A value that is not a number
// throws base::strconv_exception_t.
bool check_interactive_access(const base::config_store_t& config,
                              const std::function<bool()>& frontend_running,
                              const prot::ipc_user_identity_t& peer, uint8_t& no_frontend);

// Makes `folder` (mode 0700, parents first) and gives the recording's
// folder and file pattern: "incoming <peer>-<local> %i.quenlix" (or
// "outgoing ..."), where a peer is "<id>" or "<name> (<id>)" and local is
// the user name or "<id>" of qx.vexnet.id; characters a file name cannot
// hold become "-". False, outputs unchanged, when the folder cannot be
// made.
[[nodiscard]] bool session_name_format(const base::config_store_t& config, uint32_t desktop_session,
                                       const base::string_t& folder, bool incoming,
                                       const prot::ipc_user_identity_t& peer,
                                       base::string_t& folder_out, base::string_t& pattern);

// The stored form of a feature record (the body of IPC 0x2c, big-endian),
// kept with a volatile token. Parsing reads every byte it needs or fails:
// false leaves `record` in an unspecified state.
base::shared_buffer_t serialise_feature_record(const ipc::ipc_permissions_pkt_t& record);
[[nodiscard]] bool parse_feature_record(const base::shared_buffer_t& bytes,
                                        ipc::ipc_permissions_pkt_t& record);

// The session's feature states: the backend's feature record (IPC 0x2c
// kind 0, or one a volatile token restored) when there is one, else the
// running session's own map; with the clipboard gates.
class session_features_t {
public:
    using entry_t = ipc::ipc_permissions_pkt_t::entry_t;

    bool has_record() const { return has_record_; }
    // The record carries the profile's text form: its name, or the text
    // itself when it is no text form (an older backend's plain name).
    base::string_t profile_name() const;
    // Keeps the packet's entries and profile (the kind is not kept).
    void set_record(const ipc::ipc_permissions_pkt_t& record);
    void clear_record();
    // The entries and profile of an answer (IPC 0x2c kind 3 to a kind-2
    // query, kind 1 for a restored record): each index once, in record
    // order; nothing without a record.
    void fill(ipc::ipc_permissions_pkt_t& packet) const;

    // From the record (first entry of that index; supported only when
    // absent), else from the running map (supported only when absent).
    feature_state_t feature_state(uint32_t feature) const;
    // The record holds an entry for the feature.
    bool is_recorded(uint32_t feature) const { return recorded(feature).has_value(); }
    // The running map only (supported only when absent).
    feature_state_t running_state(uint32_t feature) const;
    // A feature update from the peer into the running map.
    void set_state(uint32_t feature, const feature_state_t& state) { states_[feature] = state; }

    uint32_t clipboard_gates = 0;
    // Clipboard (2) or clipboard files (12) allowed by the record, or the
    // matching gate bit set.
    bool clipboard_passes() const;
    bool clipboard_files_pass() const;
    // Input (0) and restart (13) both in the record and allowed.
    bool restore_allowed() const;
    // Entries 2 and 12 of the running map made and switched by the gates.
    void apply_clipboard_gates();

private:
    std::optional<feature_state_t> recorded(uint32_t feature) const;

    bool has_record_ = false;
    std::vector<entry_t> entries_;
    base::string_t profile_;
    std::unordered_map<uint32_t, feature_state_t> states_;
};

}  // namespace service
