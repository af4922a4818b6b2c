// service/admission/permission_names.h: the names of the 17 session permissions (key
// word, display name, legacy flag name) and the text form of a set of
// session-channel bits. Plain tables: callable from any thread.
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace service {

// Permission indices 0..16, in the order of every profile's value arrays.
constexpr uint32_t permission_count = 17;
enum permission_index_t : uint32_t {
    perm_input = 0,
    perm_audio = 1,
    perm_clipboard = 2,
    perm_block_input = 3,
    perm_sas = 4,
    perm_file_manager = 5,
    perm_lock_desk = 6,
    perm_record_session = 7,
    perm_whiteboard = 8,
    perm_tcp_tunnel = 9,
    perm_vpn = 10,
    perm_privacy_feature = 11,
    perm_clipboard_files = 12,
    perm_restart = 13,
    perm_sysinfo = 14,
    perm_user_pointer = 15,
    perm_modify_forbidden_windows = 16,
};

// The key word of the profile keys ("input", "audio", ...); "" above 16.
const char* permission_name(uint32_t index);
// The English display name for log lines ("block input", "SAS", ...);
// "ERROR" above 16.
const char* permission_display_name(uint32_t index);
// The second name ("control_input", "hear_audio", ...); "" for 15 and
// above 16.
base::string_t legacy_permission_flag_name(uint32_t index);
// The first index 0..16 whose second name equals `text` exactly; false
// leaves `index` unchanged.
[[nodiscard]] bool legacy_permission_flag_index(const base::string_t& text, uint32_t& index);

// Bits 0..7 by name joined by ", " ("deskrt, clipboard"), bits 8..31 as
// "%u " numbers, trailing blanks and commas cut; "invalid" for 0.
base::string_t session_channels_to_string(uint32_t bits);

// The words in the order the legacy flags and the editing operations walk
// them: audio, input, clipboard, clipboard_files, block_input, sas,
// restart, file_manager, lock_desk, sysinfo, whiteboard, tcp_tunnel, vpn,
// user_pointer, privacy_feature, record_session, modify_forbidden_windows.
extern const uint32_t permission_edit_order[permission_count];

}  // namespace service
