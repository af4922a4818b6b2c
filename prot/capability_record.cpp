#include "prot/capability_record.h"

namespace prot {

namespace {

// By bit number; null where a bit has no name.
const char* const capability_names[] = {
    "sound_src",
    "sound_sink",
    "keyboard_sink",
    "keyboard2",
    "switch_sides",
    "request_elevation",
    "request_elevation_pw",
    "clip_paste_files",
    "clip_src_files",
    "send_sas",
    "block_input",
    "request_vp_dimensions",
    "keyboard_unicode",
    "sysinfo",
    "remote_restart",
    "volatile_token",
    "keyb_hint_sink",
    "keyb_hint_src",
    "filetransfer_server",
    "filetransfer_client",
    nullptr,
    "android_keys",
    "remote_printing",
    "whiteboard",
    "tcp_tunnel",
    "privacy_feature",
    "vpn",
    "motion_input",
    "encoder_reset",
    "two_factor_auth",
    "reverse_remote_printing",
    "force_remote_restart",
    nullptr,
    "lossless_codec",
    "report_kbd_focus",
    "reset_vp_resolution",
    "string_input",
    "quality_adaptive",
    "clipboard_split",
    "portable",
    "block_session_record",
    "relative_mouse_input",
    "video_mode",
    "encoder_retransmit",
    "remote_restart_pw",
};

}  // namespace

const char* capability_name(uint32_t bit) {
    if (bit >= sizeof(capability_names) / sizeof(capability_names[0]))
        return nullptr;
    return capability_names[bit];
}

base::string_t capability_text(uint64_t mask) {
    base::string_t text;
    for (uint32_t bit = 0; bit < 64; ++bit) {
        if ((mask >> bit & 1) == 0)
            continue;
        if (!text.empty())
            text += ", ";
        if (const char* name = capability_name(bit))
            text += name;
        else
            text += base::string_t::format("%u", bit);
    }
    return text;
}

capability_record_t own_capabilities() { return client_caps_t::own(); }

capability_record_t default_capabilities() { return client_caps_t::silent_peer(); }

bool has_quality_adaptive(uint64_t mask) {
    return (mask & capability_mask(cap_quality_adaptive)) != 0;
}

bool has_block_session_record(uint64_t mask) {
    return (mask & capability_mask(cap_block_session_record)) != 0;
}

}  // namespace prot
