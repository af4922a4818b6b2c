#include "service/admission/permission_names.h"

namespace service {
namespace {

struct permission_row_t {
    const char* word;
    const char* display;
    const char* second;
};

const permission_row_t permission_rows[permission_count] = {
    {"input", "input", "control_input"},
    {"audio", "audio", "hear_audio"},
    {"clipboard", "clipboard", "sync_clipbrd"},
    {"block_input", "block input", "block_input"},
    {"sas", "SAS", "sas"},
    {"file_manager", "file manager", "file_manager"},
    {"lock_desk", "lock account", "lock_account"},
    {"record_session", "record session", "record_session"},
    {"whiteboard", "whiteboard", "whiteboard"},
    {"tcp_tunnel", "TCP tunneling", "tcp_tunnel"},
    {"vpn", "VPN", "vpn"},
    {"privacy_feature", "privacy", "privacy_feature"},
    {"clipboard_files", "clipboard files", "clipboard_files"},
    {"restart", "restart", "restart"},
    {"sysinfo", "sysinfo", "sysinfo"},
    {"user_pointer", "mouse pointer", ""},
    {"modify_forbidden_windows", "modify_forbidden_windows", "modify_forbidden_windows"},
};

const char* const channel_names[8] = {"deskrt", "filebrowser", "clipboard",  "chat",
                                      "audio",  "input",       "tcp_tunnel", "vpn"};

}  // namespace

const uint32_t permission_edit_order[permission_count] = {
    perm_audio,
    perm_input,
    perm_clipboard,
    perm_clipboard_files,
    perm_block_input,
    perm_sas,
    perm_restart,
    perm_file_manager,
    perm_lock_desk,
    perm_sysinfo,
    perm_whiteboard,
    perm_tcp_tunnel,
    perm_vpn,
    perm_user_pointer,
    perm_privacy_feature,
    perm_record_session,
    perm_modify_forbidden_windows,
};

const char* permission_name(uint32_t index) {
    return index < permission_count ? permission_rows[index].word : "";
}

const char* permission_display_name(uint32_t index) {
    return index < permission_count ? permission_rows[index].display : "ERROR";
}

base::string_t legacy_permission_flag_name(uint32_t index) {
    return index < permission_count ? permission_rows[index].second : "";
}

bool legacy_permission_flag_index(const base::string_t& text, uint32_t& index) {
    for (uint32_t i = 0; i < permission_count; ++i) {
        if (text == permission_rows[i].second) {
            index = i;
            return true;
        }
    }
    return false;
}

base::string_t session_channels_to_string(uint32_t bits) {
    if (bits == 0)
        return "invalid";
    base::string_t text;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if (!(bits & (1u << bit)))
            continue;
        if (bit < 8) {
            text.append(channel_names[bit]);
            text.append(", ");
        } else {
            text.append(base::string_t::format("%u ", bit));
        }
    }
    uint32_t length = text.length();
    while (length > 0 && (text.at(length - 1) == ' ' || text.at(length - 1) == ','))
        --length;
    return text.substr(0, int32_t(length));
}

}  // namespace service
