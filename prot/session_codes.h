// prot/session_codes.h: the numbers both ends of a session agree on: the
// option codes of sess_option_pkt_t (0x07) and its reply (0x3f), and the
// bits of the capability word in client_caps_t (hello 0x01 from the
// viewer, the session description from the controlled side).
//
// "viewer" is the viewing side's controller (session::frontend_session_t),
// "backend" the controlled side's session (session::backend_session_t),
// "service" the controlled side's service. The values are wire numbers:
// never renumber one (tests/prot/session_codes_test.cpp pins them).
#pragma once

#include <cstdint>

namespace prot {

// Option codes, viewer -> backend unless said otherwise; the value is the
// flag form (0 off, other on) unless said otherwise. 0, 9 and codes above
// option_last are no options: the backend logs and drops them.
enum session_option_t : uint8_t {
    // Quality level 0..9 with a full refresh.
    option_quality = 1,
    // Sound from the controlled side; gated by the audio permission.
    option_audio = 2,
    // Clipboard text sync, sent to a peer without cap_clipboard_split.
    option_clipboard = 3,
    // The desktop monitor's move/size assistance.
    option_move_size = 4,
    // Remote input allowed (the input permission's enabled bit).
    option_control_input = 5,
    // Remote cursor mode 0..cursor_mode_max.
    option_cursor_mode = 6,
    // Adaptive quality: 0 refresh only, 1..adaptive_mode_max a mode.
    option_adaptive = 7,
    // The encoder's VP8 quality 0..63, stored unchanged.
    option_vp8_quality = 8,
    // Screen streaming: 0 stop, other start.
    option_streaming = 10,
    // Quality level 0..9 without a refresh.
    option_quality_quiet = 11,
    // Block the local keyboard and pointer; gated by block_input.
    option_block_input = 12,
    // Viewport width * 65536 + height; answered with 0x3f.
    option_viewport = 13,
    // Release every key the injector holds; value ignored.
    option_release_keys = 14,
    // Send the system information; value ignored.
    option_sysinfo = 15,
    // Lock the account when the session ends; gated by lock_desk.
    option_lock_on_end = 16,
    // Privacy mode; answered with 0x3f on refusal or failure.
    option_privacy = 17,
    // Encoder reset (full frame). Viewer or service (a session request)
    // -> backend; value ignored.
    option_stream_reset = 18,
    // Chroma 444 (on) or 420 (off).
    option_full_colour = 19,
    // Restore the streamed monitor's mode; value ignored; answered with
    // 0x3f.
    option_reset_viewport = 20,
    // Clipboard file sync.
    option_clipboard_files = 21,
    // Clipboard text sync, sent instead of option_clipboard to a peer
    // with cap_clipboard_split; the backend treats both alike.
    option_clipboard_split = 22,
    // Report the local pointer position to the viewer.
    option_pointer_reports = 23,
    // The encoder's encoding mode (all lossy when on).
    option_encoding_mode = 24,
    // Encoder retransmit (full frame); value ignored.
    option_retransmit = 25,
    option_last = option_retransmit,
};

// The highest remote cursor mode of option_cursor_mode.
inline constexpr uint32_t cursor_mode_max = 2;
// Values of option_adaptive: refresh only, then modes 1..adaptive_mode_max
// (the adaptive record's modes 0..2).
inline constexpr uint32_t adaptive_refresh_only = 0;
inline constexpr uint32_t adaptive_mode_max = 3;
// Option_viewport's value: width in the high 16 bits, height in the low.
inline constexpr uint32_t viewport_width_shift = 16;
inline constexpr uint32_t viewport_height_mask = 0xffff;
// Detail of a not_possible privacy reply: the session is this
// installation's own (the viewer would blank the screen it looks at).
inline constexpr uint32_t privacy_detail_own_session = 2;
// Detail of a failed privacy reply: the screen did not switch.
inline constexpr uint32_t privacy_detail_switch_failed = 1;

// Capability bits by number. Each peer announces its word (client_caps_t
// caps, own_caps for this build); "tested by" names the side that reads
// the bit in its peer's word. Bits 20, 32 and 45..63 have no name.
enum capability_bit_t : uint32_t {
    cap_sound_src = 0,                 // tested by: none yet
    cap_sound_sink = 1,                // tested by: none yet
    cap_keyboard_sink = 2,             // tested by: none yet
    cap_keyboard2 = 3,                 // tested by: viewer
    cap_switch_sides = 4,              // tested by: viewer
    cap_request_elevation = 5,         // tested by: viewer
    cap_request_elevation_pw = 6,      // tested by: viewer
    cap_clip_paste_files = 7,          // tested by: none yet
    cap_clip_src_files = 8,            // tested by: none yet
    cap_send_sas = 9,                  // tested by: none yet
    cap_block_input = 10,              // tested by: none yet
    cap_request_vp_dimensions = 11,    // tested by: viewer
    cap_keyboard_unicode = 12,         // tested by: viewer
    cap_sysinfo = 13,                  // tested by: viewer
    cap_remote_restart = 14,           // tested by: viewer
    cap_volatile_token = 15,           // tested by: service, viewer
    cap_keyb_hint_sink = 16,           // tested by: backend (focus hints)
    cap_keyb_hint_src = 17,            // tested by: none yet
    cap_filetransfer_server = 18,      // tested by: viewer
    cap_filetransfer_client = 19,      // tested by: none yet
    cap_android_keys = 21,             // tested by: viewer
    cap_remote_printing = 22,          // tested by: none yet
    cap_whiteboard = 23,               // tested by: none yet
    cap_tcp_tunnel = 24,               // tested by: viewer
    cap_privacy_feature = 25,          // tested by: none yet
    cap_vpn = 26,                      // tested by: service, viewer
    cap_motion_input = 27,             // tested by: viewer
    cap_encoder_reset = 28,            // tested by: viewer
    cap_two_factor_auth = 29,          // tested by: service
    cap_reverse_remote_printing = 30,  // tested by: none yet
    // Tested by: viewer (an iOS peer with it is not recorded automatically).
    cap_force_remote_restart = 31,
    cap_lossless_codec = 33,        // tested by: viewer
    cap_report_kbd_focus = 34,      // tested by: viewer
    cap_reset_vp_resolution = 35,   // tested by: viewer
    cap_string_input = 36,          // tested by: viewer
    cap_quality_adaptive = 37,      // tested by: viewer
    cap_clipboard_split = 38,       // tested by: viewer (option_clipboard_split)
    cap_portable = 39,              // tested by: viewer
    cap_block_session_record = 40,  // tested by: viewer
    cap_relative_mouse_input = 41,  // tested by: viewer
    cap_video_mode = 42,            // tested by: viewer
    cap_encoder_retransmit = 43,    // tested by: viewer
    cap_remote_restart_pw = 44,     // tested by: viewer
    cap_bits = 64,                  // the word's width
};

// The word with `bit` set; 0 for a bit at or above cap_bits.
constexpr uint64_t capability_mask(uint32_t bit) { return bit < cap_bits ? uint64_t(1) << bit : 0; }

}  // namespace prot
