// frontend/session/session_features.cpp: feature states, peer reports,
// observers and availability tests of a viewing session.
#include "frontend/session/session_features.h"

#include <algorithm>

#include "base/log/log.h"
#include "frontend/session/session_window.h"

namespace session {
namespace {

const base::logger_t& session_features_logger() {
    static const base::logger_t logger("session.features");
    return logger;
}

// Wire id -> kind; -1 where no kind exists (0, 5, 6, above 19).
constexpr int32_t wire_kinds[] = {-1, 4, 1, 2, 0,  -1, -1, 3,  13, 5,
                                  6,  7, 8, 9, 11, 10, 12, 14, 15, 16};

// Display selections from here up are the window's special views.
constexpr uint32_t first_special_selection = 4294967291u;

service::feature_state_t word(uint32_t bits) {
    service::feature_state_t state;
    state.assign_bits(bits);
    return state;
}

bool usable(const service::feature_state_t& s) { return s.is_supported(); }

}  // namespace

session_features_t::session_features_t(session_road_t road, bool audio_off) {
    using fs = service::feature_state_t;
    states_[feature_clipboard] = word(fs::enabled_bit);
    states_[feature_clipboard_files] = word(fs::enabled_bit);
    states_[feature_restart] = word(fs::allowed_bit);
    states_[feature_sysinfo] =
        road == road_accept ? word(fs::supported_bit) : word(fs::allowed_bit);
    if (road == road_connect && audio_off)
        states_[feature_audio] = word(fs::disabled_bit);
}

service::feature_state_t session_features_t::feature_state(uint32_t kind) const {
    if (kind >= feature_kinds)
        return service::feature_state_t();
    std::lock_guard<std::recursive_mutex> hold(feature_lock_);
    return states_[kind];
}

std::vector<service::feature_state_t> session_features_t::feature_states() const {
    std::vector<service::feature_state_t> out;
    out.reserve(feature_kinds);
    std::lock_guard<std::recursive_mutex> hold(feature_lock_);
    for (uint32_t kind = 0; kind < feature_kinds; ++kind)
        out.push_back(states_[kind]);
    return out;
}

void session_features_t::set_feature_state(uint32_t kind, const service::feature_state_t& state) {
    if (kind >= feature_kinds)
        return;
    {
        std::lock_guard<std::recursive_mutex> hold(feature_lock_);
        states_[kind] = state;
    }
    report(kind);
}

int32_t session_features_t::kind_of_wire_id(uint32_t id) {
    return id < std::size(wire_kinds) ? wire_kinds[id] : -1;
}

int32_t session_features_t::on_peer_state(uint32_t id, uint32_t bits, bool audio_on) {
    const base::logger_t& log = session_features_logger();
    const service::feature_state_t state = word(bits);
    const int32_t kind = kind_of_wire_id(id);
    if (kind < 0) {
        log.warning("feature state of unknown id %u: %s", id, state.to_string().c_str());
        return -1;
    }
    if (kind == feature_audio && !audio_on) {
        log.warning("audio state %s ignored: playback is off", state.to_string().c_str());
        return -1;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(feature_lock_);
        states_[kind] = state;
    }
    log.info("feature %s: %s", service::permission_name(uint32_t(kind)), state.to_string().c_str());
    report(uint32_t(kind));
    return kind;
}

void session_features_t::report(uint32_t kind) {
    std::vector<i_permission_listener_t*> observers;
    {
        std::lock_guard<std::mutex> hold(observer_lock_);
        observers = observers_;
    }
    const uint32_t bits = feature_state(kind).bits();
    for (i_permission_listener_t* o : observers)
        o->permission_changed(kind, bits);
}

void session_features_t::add_observer(i_permission_listener_t* observer) {
    if (!observer)
        return;
    {
        std::lock_guard<std::mutex> hold(observer_lock_);
        if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
            observers_.push_back(observer);
    }
    static constexpr uint32_t first_reports[] = {feature_file_manager, feature_record_session,
                                                 feature_input, feature_vpn, feature_whiteboard};
    uint32_t bits[std::size(first_reports)];
    {
        std::lock_guard<std::recursive_mutex> hold(feature_lock_);
        for (size_t i = 0; i < std::size(first_reports); ++i)
            bits[i] = states_[first_reports[i]].bits();
    }
    for (size_t i = 0; i < std::size(first_reports); ++i)
        observer->permission_changed(first_reports[i], bits[i]);
}

void session_features_t::remove_observer(i_permission_listener_t* observer) {
    std::lock_guard<std::mutex> hold(observer_lock_);
    auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it != observers_.end())
        observers_.erase(it);
}

size_t session_features_t::observer_count() const {
    std::lock_guard<std::mutex> hold(observer_lock_);
    return observers_.size();
}

// --- availability ------------------------------------------------------------

namespace {
bool running_with_window(const session_facts_t& f) { return f.running() && f.window_allows; }
}  // namespace

bool session_features_t::can_request_elevation(const session_facts_t& f) {
    return running_with_window(f) && f.cap(cap_request_elevation);
}
bool session_features_t::can_request_elevation_pw(const session_facts_t& f) {
    return running_with_window(f) && f.cap(cap_request_elevation_pw);
}
bool session_features_t::can_request_viewport(const session_facts_t& f) {
    return running_with_window(f) && f.cap(cap_request_vp_dimensions);
}
bool session_features_t::can_motion_input(const session_facts_t& f) {
    return running_with_window(f) && f.cap(cap_motion_input);
}
bool session_features_t::can_send_text(const session_facts_t& f) {
    return running_with_window(f) && f.cap(cap_string_input);
}
bool session_features_t::can_relative_pointer(const session_facts_t& f) {
    return running_with_window(f) && f.cap(cap_relative_mouse_input);
}
bool session_features_t::peer_reports_kbd_focus(const session_facts_t& f) {
    return f.cap(cap_report_kbd_focus);
}
bool session_features_t::peer_has_video_mode(const session_facts_t& f) {
    return f.running() && f.cap(cap_video_mode);
}
bool session_features_t::is_running(const session_facts_t& f) { return f.active(); }

bool session_features_t::can_remote_restart(const session_facts_t& f) {
    return running_with_window(f) && f.cap(cap_remote_restart) && f.cap(cap_volatile_token) &&
           !f.cap(cap_portable) && !f.handed_over;
}
bool session_features_t::can_remote_restart_pw(const session_facts_t& f) {
    return running_with_window(f) && f.cap(cap_volatile_token) && f.cap(cap_remote_restart_pw) &&
           !f.cap(cap_portable) && !f.handed_over;
}
bool session_features_t::can_use_window_state(const session_facts_t& f) {
    return f.active() && f.window_allows && f.display_selection < first_special_selection;
}
bool session_features_t::can_switch_sides(const session_facts_t& f) {
    return running_with_window(f) && f.cap(cap_switch_sides) &&
           f.display_selection < first_special_selection;
}
bool session_features_t::can_show_sysinfo(const session_facts_t& f) const {
    return running_with_window(f) && f.cap(cap_sysinfo) &&
           feature_state(feature_sysinfo).is_allowed();
}
bool session_features_t::can_vpn(const session_facts_t& f) const {
    return running_with_window(f) && f.cap(cap_vpn) && usable(feature_state(feature_vpn));
}
bool session_features_t::can_tcp_tunnel(const session_facts_t& f) const {
    return running_with_window(f) && f.cap(cap_tcp_tunnel) &&
           usable(feature_state(feature_tcp_tunnel));
}
bool session_features_t::can_transfer_files(const session_facts_t& f) const {
    const service::feature_state_t files = feature_state(feature_file_manager);
    return running_with_window(f) && f.cap(cap_filetransfer_server) && files.is_allowed() &&
           usable(files);
}
bool session_features_t::feature_4_supported() const {
    return feature_state(feature_sas).is_supported();
}
bool session_features_t::can_record_session(const session_facts_t& f) const {
    return f.sess_record_feature && f.running() && !f.cap(cap_block_session_record) &&
           f.cap(cap_encoder_reset) && feature_state(feature_record_session).is_allowed();
}
bool session_features_t::adaptive_quality_available(const session_facts_t& f) {
    return f.cap(cap_quality_adaptive) && f.quality_adaptive_feature;
}
bool session_features_t::adaptive_quality_on(const session_facts_t& f) {
    return adaptive_quality_available(f) && f.quality_adaptive;
}
bool session_features_t::can_reset_viewport(const session_facts_t& f) {
    return f.view_can_reset_resolution && f.cap(cap_reset_vp_resolution);
}
bool session_features_t::peer_takes_unicode_keys(const session_facts_t& f) {
    return f.cap(cap_keyboard2) && f.cap(cap_keyboard_unicode);
}
bool session_features_t::peer_has_keyboard2(const session_facts_t& f) {
    return f.cap(cap_keyboard2);
}
bool session_features_t::can_switch_video_mode(const session_facts_t& f) {
    return can_relative_pointer(f) && peer_has_video_mode(f);
}
bool session_features_t::relative_video_mode(const session_facts_t& f) {
    return f.relative_mouse && f.encoding_mode == 1;
}

}  // namespace session
