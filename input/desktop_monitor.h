// input/desktop_monitor.h: watches the controlled desktop for the backend:
// local keyboard and pointer activity (remote input waits until the local
// user has been idle for two seconds), the pointer, the cursor shape, the
// keyboard layout and the monitor that shows the active window, and tells
// its listeners what changed. It polls the display at its poll rate (120 a
// second by default) only while a device is in use; otherwise it sleeps
// until a raw input event or a cursor notice comes, waking idle_period_ms
// apart for the layout, the active window and the end of local activity.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "base/threads/lock.h"
#include "base/time/clock.h"

namespace base {
class config_store_t;
}

namespace input {

class input_activity_detector_t;
class xkb_keyboard_t;

// The local input idle threshold.
inline constexpr int64_t local_input_idle_us = 2'000'000;

struct cursor_state_t {
    static constexpr uint32_t flag_shape = 0x02;  // a shape is present
    static constexpr uint32_t flag_hidden = 0x04;
    uint32_t serial = 0;
    uint32_t flags = 0;
};

struct monitor_rect_t {
    std::string name;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool primary = false;
};

// What the monitor reads besides the keyboard and the activity detector;
// the X implementation is the default, tests pass doubles. The X
// implementation reads the cursor and the pointer on a connection of its
// own (opened at the first call; the process's connection when that fails):
// 120 round trips a second on the shared connection would hold back the
// keys injected there. The cursor is then followed through XFixes cursor
// notices, so a poll costs no request at all. One thread at a time.
class desktop_probe_t {
public:
    desktop_probe_t();
    desktop_probe_t(const desktop_probe_t&) = delete;
    desktop_probe_t& operator=(const desktop_probe_t&) = delete;
    virtual ~desktop_probe_t();
    virtual cursor_state_t cursor();
    // False when the query failed.
    virtual bool pointer(int32_t& x, int32_t& y);
    virtual std::vector<monitor_rect_t> monitors();
    // The root's "_NET_SUPPORTED" lists "_NET_ACTIVE_WINDOW".
    virtual bool active_window_supported();
    // The active window's rectangle in root coordinates; false when there is
    // none or it cannot be read.
    virtual bool active_window(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2);
    // A descriptor that turns readable when a cursor notice comes, so that
    // the monitor can sleep until then (it opens the own connection); -1
    // when there is none and the shared connection serves.
    virtual int wake_fd();

private:
    struct own_connection_t;  // in desktop_monitor.cpp
    // Null until the first call; then holds the connection or the failure.
    own_connection_t* own_connection();
    std::unique_ptr<own_connection_t> own_;
};

// Called on the polling thread, with the listener list locked.
class desktop_listener_t {
public:
    virtual ~desktop_listener_t();
    virtual void cursor_changed(const cursor_state_t& cursor) {}
    virtual void pointer_state_changed(int32_t x, int32_t y, bool local_idle) {}
    virtual void indicator_changed(uint8_t value) {}
    virtual void layout_changed(uint32_t layout_id) {}
    virtual void active_monitor_changed(const std::string& name) {}
    virtual void pointer_position_report(int32_t x, int32_t y) {}
};

// The monitor that shows most of the rectangle (the first on a tie); ""
// when none overlaps it.
std::string monitor_with_largest_overlap(const std::vector<monitor_rect_t>& monitors, int32_t x1,
                                         int32_t y1, int32_t x2, int32_t y2);

class desktop_monitor_t {
public:
    // Without input the thread wakes this often.
    static constexpr int32_t idle_period_ms = 250;
    // The poll rate holds this long after the last raw input event (and
    // until the local user counts as idle).
    static constexpr int64_t active_hold_us = 1'000'000;
    // How often the keyboard layout and the active window are read.
    static constexpr int64_t layout_period_us = 250'000;
    static constexpr int64_t active_window_period_us = 500'000;

    // Needs the X11 layer. `config` (may be null: both overrides false),
    // `clock` (null: the boot-time clock) and `probe` (null: the display)
    // are borrowed and must outlive the monitor.
    explicit desktop_monitor_t(const base::config_store_t* config = nullptr,
                               const base::clock_source_t* clock = nullptr,
                               desktop_probe_t* probe = nullptr);
    desktop_monitor_t(const desktop_monitor_t&) = delete;
    desktop_monitor_t& operator=(const desktop_monitor_t&) = delete;
    // Stops the polls and waits for a notification pass that runs.
    ~desktop_monitor_t();

    // Starts the thread "dmon"; remote input is accepted at once (the local
    // activity before the start does not count).
    void start();
    void stop();
    // One poll on the caller's thread.
    void poll();

    void add_listener(desktop_listener_t* listener);
    void remove_listener(desktop_listener_t* listener);

    // Any thread: the local user has not touched a local device for 2 s.
    bool local_input_idle() const;
    void set_local_input_enabled(bool on);
    void request_refresh();
    // Pointer modes: when the pointer's position is polled.
    static constexpr int32_t pointer_untracked = 0;
    static constexpr int32_t pointer_every_poll = 1;
    static constexpr int32_t pointer_while_active = 2;  // the local user is active
    void set_pointer_mode(int32_t mode);
    void set_move_size_assist(bool on);
    void set_pointer_reporting(bool on);
    // Polls per second, 1 to 1000; other values are refused (false).
    bool set_poll_rate(int32_t hz);
    int32_t poll_rate() const;
    uint32_t poll_rate_measured() const;
    // Polls so far, and whether the thread polls at the poll rate now
    // rather than idle_period_ms apart (tests).
    uint64_t polls() const;
    bool polling_at_rate() const;
    std::string active_monitor_name() const;
    bool override_local_keyboard() const { return override_keyboard_; }
    bool override_local_mouse() const { return override_mouse_; }

    // The activity detector's classification step (tests feed it raw
    // events of a local device).
    input_activity_detector_t& activity() { return *activity_; }

private:
    struct state_t;
    void notify(uint32_t what);
    // On the thread: a raw input event came (posted by the activity hook).
    void on_input();
    // On the thread: the timer at the poll rate or idle_period_ms apart.
    void set_pace(bool at_rate);

    base::logger_t logger_;
    const base::clock_source_t* clock_;
    std::unique_ptr<desktop_probe_t> own_probe_;
    desktop_probe_t* probe_;
    std::unique_ptr<xkb_keyboard_t> keyboard_;
    std::unique_ptr<input_activity_detector_t> activity_;
    bool override_keyboard_ = false;
    bool override_mouse_ = false;
    std::unique_ptr<state_t> state_;
};

}  // namespace input
