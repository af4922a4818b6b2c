#include "prot/session_codes.h"

#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "prot/capability_record.h"
#include "prot/session_records.h"

namespace prot {
namespace {

struct option_case_t {
    const char* name;
    uint32_t code;  // the enumerator
    uint32_t wire;  // the number peers exchange
};

// Every option code, pinned: a renumbered or dropped code fails here.
const option_case_t option_cases[] = {
    {"quality", option_quality, 1},
    {"audio", option_audio, 2},
    {"clipboard", option_clipboard, 3},
    {"move_size", option_move_size, 4},
    {"control_input", option_control_input, 5},
    {"cursor_mode", option_cursor_mode, 6},
    {"adaptive", option_adaptive, 7},
    {"vp8_quality", option_vp8_quality, 8},
    {"streaming", option_streaming, 10},
    {"quality_quiet", option_quality_quiet, 11},
    {"block_input", option_block_input, 12},
    {"viewport", option_viewport, 13},
    {"release_keys", option_release_keys, 14},
    {"sysinfo", option_sysinfo, 15},
    {"lock_on_end", option_lock_on_end, 16},
    {"privacy", option_privacy, 17},
    {"stream_reset", option_stream_reset, 18},
    {"full_colour", option_full_colour, 19},
    {"reset_viewport", option_reset_viewport, 20},
    {"clipboard_files", option_clipboard_files, 21},
    {"clipboard_split", option_clipboard_split, 22},
    {"pointer_reports", option_pointer_reports, 23},
    {"encoding_mode", option_encoding_mode, 24},
    {"retransmit", option_retransmit, 25},
};

TEST(session_option_t, each_code_keeps_its_wire_number) {
    std::set<uint32_t> seen;
    for (const option_case_t& c : option_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, c.wire);
        EXPECT_TRUE(seen.insert(c.code).second) << "two options share " << c.code;
    }
    // 0 and 9 are no options; everything from 1 to the last but 9 is one.
    EXPECT_EQ(seen.size(), size_t(option_last) - 1);
    EXPECT_EQ(seen.count(0), 0u);
    EXPECT_EQ(seen.count(9), 0u);
    EXPECT_EQ(uint32_t(option_last), 25u);
}

TEST(session_option_t, value_limits_keep_their_numbers) {
    EXPECT_EQ(cursor_mode_max, 2u);
    EXPECT_EQ(adaptive_refresh_only, 0u);
    EXPECT_EQ(adaptive_mode_max, 3u);
    EXPECT_EQ(viewport_width_shift, 16u);
    EXPECT_EQ(viewport_height_mask, 0xffffu);
    EXPECT_EQ(privacy_detail_switch_failed, 1u);
    EXPECT_EQ(privacy_detail_own_session, 2u);
}

struct cap_case_t {
    uint32_t bit;      // the enumerator
    uint32_t wire;     // the bit number peers exchange
    const char* name;  // the text form in the logs
};

// Every named capability bit, pinned by number and by its log name.
const cap_case_t cap_cases[] = {
    {cap_sound_src, 0, "sound_src"},
    {cap_sound_sink, 1, "sound_sink"},
    {cap_keyboard_sink, 2, "keyboard_sink"},
    {cap_keyboard2, 3, "keyboard2"},
    {cap_switch_sides, 4, "switch_sides"},
    {cap_request_elevation, 5, "request_elevation"},
    {cap_request_elevation_pw, 6, "request_elevation_pw"},
    {cap_clip_paste_files, 7, "clip_paste_files"},
    {cap_clip_src_files, 8, "clip_src_files"},
    {cap_send_sas, 9, "send_sas"},
    {cap_block_input, 10, "block_input"},
    {cap_request_vp_dimensions, 11, "request_vp_dimensions"},
    {cap_keyboard_unicode, 12, "keyboard_unicode"},
    {cap_sysinfo, 13, "sysinfo"},
    {cap_remote_restart, 14, "remote_restart"},
    {cap_volatile_token, 15, "volatile_token"},
    {cap_keyb_hint_sink, 16, "keyb_hint_sink"},
    {cap_keyb_hint_src, 17, "keyb_hint_src"},
    {cap_filetransfer_server, 18, "filetransfer_server"},
    {cap_filetransfer_client, 19, "filetransfer_client"},
    {cap_android_keys, 21, "android_keys"},
    {cap_remote_printing, 22, "remote_printing"},
    {cap_whiteboard, 23, "whiteboard"},
    {cap_tcp_tunnel, 24, "tcp_tunnel"},
    {cap_privacy_feature, 25, "privacy_feature"},
    {cap_vpn, 26, "vpn"},
    {cap_motion_input, 27, "motion_input"},
    {cap_encoder_reset, 28, "encoder_reset"},
    {cap_two_factor_auth, 29, "two_factor_auth"},
    {cap_reverse_remote_printing, 30, "reverse_remote_printing"},
    {cap_force_remote_restart, 31, "force_remote_restart"},
    {cap_lossless_codec, 33, "lossless_codec"},
    {cap_report_kbd_focus, 34, "report_kbd_focus"},
    {cap_reset_vp_resolution, 35, "reset_vp_resolution"},
    {cap_string_input, 36, "string_input"},
    {cap_quality_adaptive, 37, "quality_adaptive"},
    {cap_clipboard_split, 38, "clipboard_split"},
    {cap_portable, 39, "portable"},
    {cap_block_session_record, 40, "block_session_record"},
    {cap_relative_mouse_input, 41, "relative_mouse_input"},
    {cap_video_mode, 42, "video_mode"},
    {cap_encoder_retransmit, 43, "encoder_retransmit"},
    {cap_remote_restart_pw, 44, "remote_restart_pw"},
};

TEST(capability_bit_t, each_bit_keeps_its_number_and_log_name) {
    std::set<uint32_t> seen;
    for (const cap_case_t& c : cap_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bit, c.wire);
        EXPECT_TRUE(seen.insert(c.bit).second);
        ASSERT_NE(capability_name(c.bit), nullptr);
        EXPECT_STREQ(capability_name(c.bit), c.name);
        EXPECT_EQ(capability_mask(c.bit), uint64_t(1) << c.wire);
    }
    // Every bit with a log name has a constant here, and no other.
    for (uint32_t bit = 0; bit < cap_bits; ++bit)
        EXPECT_EQ(capability_name(bit) != nullptr, seen.count(bit) == 1) << "bit " << bit;
    EXPECT_EQ(capability_mask(cap_bits), 0u);
}

TEST(capability_bit_t, own_word_is_the_announced_bits) {
    const uint32_t announced[] = {
        cap_sound_src,
        cap_sound_sink,
        cap_keyboard_sink,
        cap_keyboard2,
        cap_switch_sides,
        cap_clip_paste_files,
        cap_clip_src_files,
        cap_block_input,
        cap_request_vp_dimensions,
        cap_keyboard_unicode,
        cap_sysinfo,
        cap_remote_restart,
        cap_volatile_token,
        cap_filetransfer_server,
        cap_filetransfer_client,
        cap_whiteboard,
        cap_tcp_tunnel,
        cap_privacy_feature,
        cap_vpn,
        cap_encoder_reset,
        cap_two_factor_auth,
        cap_force_remote_restart,
        cap_lossless_codec,
        cap_report_kbd_focus,
        cap_string_input,
        cap_quality_adaptive,
        cap_clipboard_split,
        cap_video_mode,
        cap_encoder_retransmit,
    };
    uint64_t word = 0;
    for (uint32_t bit : announced)
        word |= capability_mask(bit);
    EXPECT_EQ(word, client_caps_t::own_caps);
    EXPECT_EQ(word, 0xc76b78cfd9fu);
}

}  // namespace
}  // namespace prot
