// frontend/session/view_switches.h: the switches of a session's view that
// the bar and the page turn: the view mode, following the remote focus,
// the touch mode, night mode and the screenshot. Each choice is stored for
// the peer, so the next session with it starts the same way, and reaches
// the view at once while one exists (a view made later reads it at the
// session start).
//
// Holds nothing of its own: make one over the controller where it is used.
// Any thread; the view is called under the controller's view lock.
#pragma once

#include <cstdint>

namespace session {

class frontend_session_t;

class view_switches_t {
public:
    // The view's modes: 0 actual size, 1 fit ("stretch" in the menus),
    // 2 shrink, 3 the whole drawable.
    static constexpr uint32_t view_mode_actual = 0;
    static constexpr uint32_t view_mode_fit = 1;
    static constexpr uint32_t view_mode_shrink = 2;
    static constexpr uint32_t view_mode_stretch = 3;

    // Borrowed for the switches' life.
    explicit view_switches_t(frontend_session_t& session) : session_(session) {}

    // The settings number the view modes 0, 2, 1, 3; a mode above 3 is
    // stored as 1, which reads back as shrink.
    static uint32_t stored_code(uint32_t mode);
    // Read back: 0 actual, 2 fit, 3 stretch, any other code shrink.
    static uint32_t mode_of_code(uint32_t code);

    // "qx.session.viewmode"; the view's own mode, 0 without a view.
    void set_view_mode(uint32_t mode);
    uint32_t view_mode();
    // "qx.session.follow_remote_focus" as 1 or 0.
    void set_follow_remote_focus(bool on);
    bool follows_remote_focus();
    // "qx.session.touch_mode".
    void set_touch_mode(uint32_t mode);
    uint32_t touch_mode();
    // "qx.session.night_mode"; the view darkens its picture.
    void set_night_mode(bool on);
    bool night_mode();
    // The next finished frame is saved as a numbered picture; false
    // without a view that can save one, in playback too.
    bool request_screenshot();
    bool screenshot_available();

private:
    frontend_session_t& session_;
};

}  // namespace session
