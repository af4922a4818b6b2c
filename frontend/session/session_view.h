// frontend/session/session_view.h: the remote screen of a viewing session as
// its controller drives it, and the page's monitor tabs as the remote
// screen drives them. No GTK here.
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace session {

// The page's monitor tabs (the session window implements it). Any thread:
// the page carries widget work to the GUI thread.
class session_host_t {
public:
    virtual ~session_host_t();
    // The monitor whose tab is shown; false when none is.
    virtual bool current_monitor(int32_t& out) = 0;
    // Shows the tab of `index` (as if the user clicked it).
    virtual void show_monitor(int32_t index) = 0;
    // A new layout: the tabs go, then one is added per monitor.
    virtual void remove_monitor_tabs() = 0;
    virtual void add_monitor_tab(int32_t index, bool primary) = 0;
    // Whether the page shows the remote screen at all.
    virtual bool is_presented() = 0;
};

// The remote screen as the session controller holds it. Calls come from
// the controller's thread; none waits for the GTK main thread.
class session_view_t {
public:
    virtual ~session_view_t();
    virtual void start() = 0;
    // Packets still queued are dropped; the decode worker ends.
    virtual void stop() = 0;
    // A layout arrived and a display exists.
    virtual bool is_ready() const = 0;
    // 0 actual size, 1 fit, 2 shrink, 3 stretch.
    virtual void set_view_mode(uint32_t mode) = 0;
    virtual uint32_t view_mode() const = 0;
    virtual void set_follow_remote_cursor(bool on) = 0;
    virtual void set_follow_remote_focus(bool on) = 0;
    // Milliseconds: any switch after another, a focus-driven switch after
    // a cursor-driven one, a cursor-driven one after a focus-driven one.
    virtual void set_monitor_switch_timeouts(uint64_t switch_ms, uint64_t after_mouse_ms,
                                             uint64_t after_focus_ms) = 0;
    // The remote user's focus moved to monitor `index`.
    virtual void follow_monitor(int32_t index) = 0;
    // False while a switch is pending or when already in that state.
    virtual bool request_full_screen(bool on) = 0;
    virtual bool is_full_screen() const = 0;
    virtual int32_t current_monitor() const = 0;
    virtual void select_monitor(int32_t index) = 0;
    // A 210 x 150 PNG of the shown monitor; false when there is none yet
    // or the file cannot be written.
    virtual bool write_thumbnail(const base::string_t& path) = 0;
    // The view holds the keyboard focus (keys typed go to the peer).
    virtual bool has_key_focus() const { return true; }
    // Still drawing earlier pictures: a recording's player waits before it
    // sends more.
    virtual bool is_busy() const { return false; }
    // Night mode darkens the picture; it stays for the surfaces made later.
    virtual void set_night_mode(bool on) { (void)on; }
    // The next finished frame is saved as a numbered screenshot; false
    // when this view cannot save one.
    virtual bool request_screenshot() { return false; }
};

}  // namespace session
