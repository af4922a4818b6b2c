// frontend/session/view_switches.cpp: the view's switches, stored for the
// peer and told the view.
#include "frontend/session/view_switches.h"

#include "base/log/log.h"
#include "frontend/session/frontend_session.h"
#include "frontend/session/session_link.h"
#include "frontend/session/session_view.h"
#include "prot/session_codes.h"

namespace session {
namespace {

// The settings' own numbering of the view modes.
constexpr uint32_t code_actual = 0;
constexpr uint32_t code_shrink = 1;
constexpr uint32_t code_fit = 2;
constexpr uint32_t code_stretch = 3;

}  // namespace

uint32_t view_switches_t::stored_code(uint32_t mode) {
    switch (mode) {
    case view_mode_actual: return code_actual;
    case view_mode_fit: return code_fit;
    case view_mode_shrink: return code_shrink;
    case view_mode_stretch: return code_stretch;
    default: return code_shrink;
    }
}

uint32_t view_switches_t::mode_of_code(uint32_t code) {
    switch (code) {
    case code_actual: return view_mode_actual;
    case code_fit: return view_mode_fit;
    case code_stretch: return view_mode_stretch;
    default: return view_mode_shrink;
    }
}

void view_switches_t::set_view_mode(uint32_t mode) {
    (void)session_.call_view([&](session_view_t& view) { view.set_view_mode(mode); });
    session_.settings().store_session_u32("qx.session.viewmode", stored_code(mode));
}

uint32_t view_switches_t::view_mode() {
    uint32_t mode = view_mode_actual;
    (void)session_.call_view([&](session_view_t& view) { mode = view.view_mode(); });
    return mode;
}

void view_switches_t::set_follow_remote_focus(bool on) {
    session_.settings().store_session_u32("qx.session.follow_remote_focus", on ? 1 : 0);
    session_.viewing().set_follow_remote_focus(on);
    (void)session_.call_view([&](session_view_t& view) { view.set_follow_remote_focus(on); });
}

bool view_switches_t::follows_remote_focus() {
    return session_.has_view() && session_.viewing().view_settings().follow_remote_focus;
}

void view_switches_t::set_touch_mode(uint32_t mode) {
    session_.settings().store_session_u32("qx.session.touch_mode", mode);
    session_.viewing().set_touch_mode(mode);
}

uint32_t view_switches_t::touch_mode() { return session_.viewing().view_settings().touch_mode; }

void view_switches_t::set_night_mode(bool on) {
    session_preferences_t& preferences = session_.preferences();
    preferences.set_night_mode(on);
    const bool night = preferences.query_night_mode();
    (void)session_.call_view([&](session_view_t& view) { view.set_night_mode(night); });
}

bool view_switches_t::night_mode() { return session_.preferences().query_night_mode(); }

bool view_switches_t::request_screenshot() {
    bool asked = false;
    (void)session_.call_view([&](session_view_t& view) { asked = view.request_screenshot(); });
    if (!asked)
        return false;
    frontend_logger().info("a screenshot of the next picture");
    // A still remote screen sends no picture: the peer is asked for one.
    session_.send_option(prot::option_stream_reset, 0);
    return true;
}

bool view_switches_t::screenshot_available() {
    return session_.session_state() == frontend_session_t::state_running && session_.has_view();
}

}  // namespace session
