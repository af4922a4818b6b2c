// app/frontend/session_controls.cpp: the main bar's commands over one
// session's controller.
#include "app/frontend/session_controls.h"

#include <utility>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "base/system/sysinfo.h"
#include "frontend/session/frontend_session.h"
#include "frontend/session/view_switches.h"

namespace app {
namespace {

using ::session::session_features_t;

const base::logger_t& controls_logger() {
    static const base::logger_t log("frontend");
    return log;
}

// Below this much main memory the lossless codec is not offered.
constexpr uint64_t lossless_min_ram = 3221225472ull;
// The key menu's release flag.
constexpr uint16_t key_release = 0x08;

bool enough_ram_for_lossless() {
    const uint64_t ram = base::total_ram();
    // A machine that cannot say counts as having enough.
    if (ram == 0 || ram >= lossless_min_ram)
        return true;
    controls_logger().info("too little memory for the lossless codec");
    return false;
}

}  // namespace

session_controls_t::session_controls_t(::session::frontend_session_t& controller,
                                       session_control_links_t links)
    : c_(controller), links_(std::move(links)) {}

service::feature_state_t session_controls_t::state(uint32_t kind) const {
    return c_.features().feature_state(kind);
}

::session::i_session_window_t* session_controls_t::page() const {
    return links_.page ? links_.page() : nullptr;
}

void session_controls_t::adapt_resolution() {
    uint32_t width = 0;
    uint32_t height = 0;
    if (!session_features_t::can_request_viewport(c_.facts()) || !links_.view_size ||
        !links_.view_size(width, height))
        return;
    (void)c_.request_viewport_size(width, height);
}

bool session_controls_t::adaptive_quality() const {
    return adaptive_quality_available() && c_.viewing().quality().adaptive;
}

bool session_controls_t::adaptive_quality_available() const {
    return session_features_t::adaptive_quality_available(c_.facts());
}

void session_controls_t::set_adaptive_quality(bool on) { c_.switches().set_quality_adaptive(on); }

service::feature_state_t session_controls_t::audio_state() const {
    return state(::session::feature_audio);
}
void session_controls_t::set_audio(bool on) { c_.switches().set_audio_playback(on); }
service::feature_state_t session_controls_t::block_input_state() const {
    return state(::session::feature_block_input);
}
void session_controls_t::set_block_input(bool on) { c_.switches().set_block_input(on); }
service::feature_state_t session_controls_t::clipboard_state() const {
    return state(::session::feature_clipboard);
}
service::feature_state_t session_controls_t::clipboard_files_state() const {
    return state(::session::feature_clipboard_files);
}
bool session_controls_t::clipboard_split() const {
    return c_.facts().cap(prot::cap_clipboard_split);
}
void session_controls_t::set_clipboard(bool on) { c_.clipboard().set_sync(on); }
void session_controls_t::set_clipboard_files(bool on) { c_.clipboard().set_sync_files(on); }
service::feature_state_t session_controls_t::input_state() const {
    return state(::session::feature_input);
}
void session_controls_t::set_input(bool on) { c_.switches().set_remote_input(on); }
service::feature_state_t session_controls_t::lock_desk_state() const {
    return state(::session::feature_lock_desk);
}
void session_controls_t::set_lock_desk(bool on) { c_.switches().set_lock_remote_account(on); }
service::feature_state_t session_controls_t::privacy_state() const {
    return state(::session::feature_privacy);
}
void session_controls_t::set_privacy(bool on) {
    c_.switches().set_feature(::session::feature_privacy, on);
}
service::feature_state_t session_controls_t::sas_state() const {
    return state(::session::feature_sas);
}
service::feature_state_t session_controls_t::restart_state() const {
    return state(::session::feature_restart);
}
service::feature_state_t session_controls_t::tcp_tunnel_state() const {
    return state(::session::feature_tcp_tunnel);
}
service::feature_state_t session_controls_t::whiteboard_state() const {
    return state(::session::feature_whiteboard);
}

bool session_controls_t::follow_remote_cursor() const {
    return c_.has_view() && c_.viewing().view_settings().follow_remote_cursor;
}
bool session_controls_t::follow_remote_focus() const {
    return ::session::view_switches_t(c_).follows_remote_focus();
}
bool session_controls_t::follow_remote_focus_available() const {
    return session_features_t::peer_reports_kbd_focus(c_.facts());
}
void session_controls_t::set_follow_remote_cursor(bool on) {
    c_.view_ops().set_follow_remote_cursor(on);
}
void session_controls_t::set_follow_remote_focus(bool on) {
    ::session::view_switches_t(c_).set_follow_remote_focus(on);
}
uint32_t session_controls_t::remote_cursor_mode() const {
    return c_.has_view() ? c_.viewing().view_settings().remote_cursor_mode : 0;
}
void session_controls_t::set_remote_cursor_mode(uint32_t mode) {
    c_.view_ops().set_show_remote_cursor_option(mode);
}
uint32_t session_controls_t::keyboard_mode() const { return c_.preferences().keyboard_mode(); }
void session_controls_t::set_keyboard_mode(uint32_t mode) {
    c_.input_part().set_keyboard_mode(mode);
}

bool session_controls_t::lossless() const { return c_.viewing().quality().lossless_active; }
bool session_controls_t::lossless_available() const {
    const ::session::session_facts_t f = c_.facts();
    return f.running() && f.window_allows && f.cap(::session::cap_lossless_codec) &&
           enough_ram_for_lossless();
}
void session_controls_t::set_lossless(bool on) { c_.viewing().set_lossless(on); }

bool session_controls_t::night_mode() const { return ::session::view_switches_t(c_).night_mode(); }
void session_controls_t::set_night_mode(bool on) {
    ::session::view_switches_t(c_).set_night_mode(on);
}
uint32_t session_controls_t::quality_preset() const { return c_.viewing().quality().preset; }
void session_controls_t::set_quality_preset(uint32_t preset) { c_.viewing().set_preset(preset); }

bool session_controls_t::transmit_hotkeys() const { return c_.preferences().query_suppress_keys(); }
void session_controls_t::set_transmit_hotkeys(bool on) {
    c_.preferences().set_suppress_keys(on);
    if (::session::i_session_window_t* p = page())
        p->set_keyboard_grab_allowed(on);
}

uint32_t session_controls_t::view_mode() const {
    return ::session::view_switches_t(c_).view_mode();
}
void session_controls_t::set_view_mode(uint32_t mode) {
    ::session::view_switches_t(c_).set_view_mode(mode);
}
uint32_t session_controls_t::peer_os_kind() const { return c_.remote_os_kind(); }
bool session_controls_t::is_playback() const { return c_.is_playback(); }

bool session_controls_t::remote_restart_available() const {
    const ::session::session_facts_t f = c_.facts();
    return session_features_t::can_remote_restart(f) ||
           session_features_t::can_remote_restart_pw(f);
}
bool session_controls_t::request_elevation_available() const {
    const ::session::session_facts_t f = c_.facts();
    return session_features_t::can_request_elevation(f) ||
           session_features_t::can_request_elevation_pw(f);
}
bool session_controls_t::switch_sides_available() const {
    return session_features_t::can_switch_sides(c_.facts());
}
// The dialog edits the peer's stored rules, whatever the peer offers now;
// the menu entry also follows the peer's tunnel permission. The service's
// later capability record leaves the tunnel bit out, so the capability is
// not asked here.
bool session_controls_t::tcp_tunnel_available() const { return !c_.is_playback(); }
bool session_controls_t::screenshot_available() const {
    return ::session::view_switches_t(c_).screenshot_available();
}
bool session_controls_t::vpn_available() const { return c_.features().can_vpn(c_.facts()); }

void session_controls_t::send_ctrl_alt_del() { (void)c_.input_part().send_secure_attention(); }
void session_controls_t::send_key(uint32_t code, bool pressed) {
    (void)c_.send_special_key(uint16_t(code), pressed ? 0 : key_release);
}
void session_controls_t::take_screenshot() {
    (void)::session::view_switches_t(c_).request_screenshot();
}
void session_controls_t::open_vpn() {
    if (links_.open_vpn)
        links_.open_vpn();
}

void session_controls_t::request_elevation() {
    if (!request_elevation_available())
        return;
    if (::session::i_session_window_t* p = page())
        p->show_elevation_dialog();
}
void session_controls_t::switch_sides() {
    if (!switch_sides_available())
        return;
    if (::session::i_session_window_t* p = page())
        p->show_switch_sides_dialog();
}
void session_controls_t::remote_restart() {
    if (!remote_restart_available())
        return;
    if (::session::i_session_window_t* p = page())
        p->show_restart_dialog();
}

bool session_controls_t::recording_supported() const {
    ::session::session_facts_t f = c_.facts();
    if (links_.config) {
        base::config_entry_t allowed(*links_.config, 0, "qx.features.sess_record");
        f.sess_record_feature = allowed.get_bool_all();
    }
    return c_.features().can_record_session(f);
}

void session_controls_t::toggle_recording() {
    if (recording_.load()) {
        c_.service_actions().stop_recording();
        recording_ = false;
        return;
    }
    if (recording_supported() && c_.service_actions().start_recording())
        recording_ = true;
}

}  // namespace app
