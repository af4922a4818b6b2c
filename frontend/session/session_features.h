// frontend/session/session_features.h: the seventeen feature states of a
// viewing session (kinds 0 input ... 16 modify_forbidden_windows, stored by
// kind), the peer's reports of them (session packet 0x06 by wire id), the
// observers told of changes, and the availability tests that combine the
// states with the session's facts (state, the peer's capability word, the
// session window).
//
// Any thread: one lock guards the states, another the observers; observers
// are called with neither held.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "prot/session_codes.h"
#include "service/admission/feature_state.h"

namespace session {

class i_permission_listener_t;

// Feature kinds (the permission kinds).
enum feature_kind_t : uint32_t {
    feature_input = 0,
    feature_audio = 1,
    feature_clipboard = 2,
    feature_block_input = 3,
    feature_sas = 4,
    feature_file_manager = 5,
    feature_lock_desk = 6,
    feature_record_session = 7,
    feature_whiteboard = 8,
    feature_tcp_tunnel = 9,
    feature_vpn = 10,
    feature_privacy = 11,
    feature_clipboard_files = 12,
    feature_restart = 13,
    feature_sysinfo = 14,
    feature_user_pointer = 15,
    feature_modify_forbidden_windows = 16,
    feature_kinds = 17,
};

// The peer capability bits the availability tests read.
using prot::cap_android_keys;
using prot::cap_block_session_record;
using prot::cap_encoder_reset;
using prot::cap_encoder_retransmit;
using prot::cap_filetransfer_server;
using prot::cap_keyboard2;
using prot::cap_keyboard_unicode;
using prot::cap_lossless_codec;
using prot::cap_motion_input;
using prot::cap_portable;
using prot::cap_quality_adaptive;
using prot::cap_relative_mouse_input;
using prot::cap_remote_restart;
using prot::cap_remote_restart_pw;
using prot::cap_report_kbd_focus;
using prot::cap_request_elevation;
using prot::cap_request_elevation_pw;
using prot::cap_request_vp_dimensions;
using prot::cap_reset_vp_resolution;
using prot::cap_string_input;
using prot::cap_switch_sides;
using prot::cap_sysinfo;
using prot::cap_tcp_tunnel;
using prot::cap_video_mode;
using prot::cap_volatile_token;
using prot::cap_vpn;

// How the session was made.
enum session_road_t : uint32_t { road_connect = 0, road_accept = 1, road_playback = 2 };

// The session's facts the availability tests read; the controller fills
// them from its members at the moment of the question.
struct session_facts_t {
    uint32_t session_state = 1;  // 2 running (4 counts as active too)
    uint64_t caps = 0;           // the peer's capability word
    // The session window exists and no panel covers the remote view.
    bool window_allows = false;
    // The window's display selection (values from 4294967291 up are its
    // special views).
    uint32_t display_selection = 0;
    bool handed_over = false;  // the accept road
    bool relative_mouse = false;
    uint32_t encoding_mode = 0;
    bool quality_adaptive = false;
    bool sess_record_feature = true;       // "qx.features.sess_record"
    bool quality_adaptive_feature = true;  // "qx.features.quality_adaptive"
    bool view_can_reset_resolution = false;

    bool running() const { return session_state == 2; }
    bool active() const { return session_state == 2 || session_state == 4; }
    bool cap(uint32_t bit) const { return bit < 64 && (caps >> bit & 1); }
};

class session_features_t {
public:
    // The starting words of the road; `audio_off` ("qx.audio.playback_mode"
    // 0 on the connect road) makes audio not allowed, unsupported and off.
    session_features_t(session_road_t road, bool audio_off);

    // A copy; a kind above 16 gives the supported-only state.
    service::feature_state_t feature_state(uint32_t kind) const;
    std::vector<service::feature_state_t> feature_states() const;
    // Replaces the state of `kind` (ignored above 16) and tells the observers.
    void set_feature_state(uint32_t kind, const service::feature_state_t& state);

    // The peer's report under its wire id. Returns the kind it updated, or
    // -1 for an id without a kind (logged) and for audio while playback is
    // off (`audio_on` false). The observers are told of the kind.
    int32_t on_peer_state(uint32_t id, uint32_t word, bool audio_on);
    // The kind of a wire id, -1 for none.
    static int32_t kind_of_wire_id(uint32_t id);

    // Borrowed until removed. Adding reports the kinds 5, 7, 0, 10 and 8 to
    // the observer, even when it was there already (it is kept once).
    void add_observer(i_permission_listener_t* observer);
    void remove_observer(i_permission_listener_t* observer);
    size_t observer_count() const;

    // Availability tests.
    static bool can_request_elevation(const session_facts_t& f);
    static bool can_request_elevation_pw(const session_facts_t& f);
    static bool can_request_viewport(const session_facts_t& f);
    static bool can_motion_input(const session_facts_t& f);
    static bool can_send_text(const session_facts_t& f);
    static bool can_relative_pointer(const session_facts_t& f);
    static bool peer_reports_kbd_focus(const session_facts_t& f);
    static bool peer_has_video_mode(const session_facts_t& f);
    static bool is_running(const session_facts_t& f);
    static bool can_remote_restart(const session_facts_t& f);
    static bool can_remote_restart_pw(const session_facts_t& f);
    static bool can_use_window_state(const session_facts_t& f);
    static bool can_switch_sides(const session_facts_t& f);
    bool can_show_sysinfo(const session_facts_t& f) const;
    bool can_vpn(const session_facts_t& f) const;
    bool can_tcp_tunnel(const session_facts_t& f) const;
    bool can_transfer_files(const session_facts_t& f) const;
    bool feature_4_supported() const;
    bool can_record_session(const session_facts_t& f) const;
    static bool adaptive_quality_available(const session_facts_t& f);
    static bool adaptive_quality_on(const session_facts_t& f);
    static bool can_reset_viewport(const session_facts_t& f);
    static bool peer_takes_unicode_keys(const session_facts_t& f);
    static bool peer_has_keyboard2(const session_facts_t& f);
    static bool can_switch_video_mode(const session_facts_t& f);
    static bool relative_video_mode(const session_facts_t& f);

private:
    void report(uint32_t kind);

    mutable std::recursive_mutex feature_lock_;
    std::array<service::feature_state_t, feature_kinds> states_;
    mutable std::mutex observer_lock_;
    std::vector<i_permission_listener_t*> observers_;
};

}  // namespace session
