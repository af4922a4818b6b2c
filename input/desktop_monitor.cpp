#include "input/desktop_monitor.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <atomic>

#include "base/config/config_store.h"
#include "base/threads/reactor.h"
#include "fiber/msg_loop.h"
#include "input/activity_detector.h"
#include "input/keyboard.h"
#include "input/layout_ids.h"
#include "x11/layer.h"

namespace input {
namespace {

constexpr uint32_t changed_cursor = 1;
constexpr uint32_t changed_pointer = 2;
constexpr uint32_t changed_layout = 4;
constexpr uint32_t changed_monitor = 8;

// "true"/"t", "false"/"f", "" or a number that is 1 exactly.
bool read_flag(const base::config_store_t* config, const char* key) {
    if (!config)
        return false;
    base::string_t value;
    if (!config->get_from(base::config_store_t::all_layers, key, value, nullptr, nullptr))
        return false;
    if (value == "true" || value == "t")
        return true;
    uint32_t number = 0;
    return base::string_to_u32(value, number) && number == 1;
}

}  // namespace

struct desktop_probe_t::own_connection_t {
    Display* display = nullptr;  // null: the open failed, the shared one serves
    int cursor_notify = 0;       // the XFixes cursor notice's event type
    cursor_state_t cursor;

    own_connection_t() {
        Display* shared = x11::display()->native();
        display = XOpenDisplay(DisplayString(shared));
        if (!display)
            return;
        int event_base = 0, error_base = 0;
        if (!XFixesQueryExtension(display, &event_base, &error_base)) {
            XCloseDisplay(display);
            display = nullptr;
            return;
        }
        cursor_notify = event_base + XFixesCursorNotify;
        // Selected before the first image is read: a change in between
        // arrives as a notice, none is lost.
        XFixesSelectCursorInput(display, DefaultRootWindow(display), XFixesDisplayCursorNotifyMask);
        if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
            cursor.serial = uint32_t(image->cursor_serial);
            cursor.flags = cursor_state_t::flag_shape;
            XFree(image);
        }
    }
    ~own_connection_t() {
        if (display)
            XCloseDisplay(display);
    }
    own_connection_t(const own_connection_t&) = delete;
    own_connection_t& operator=(const own_connection_t&) = delete;

    // The notices that came since the last call; reads what the socket
    // holds without waiting.
    cursor_state_t take_cursor_notices() {
        XEvent event;
        while (XCheckTypedEvent(display, cursor_notify, &event)) {
            const auto& notice = reinterpret_cast<const XFixesCursorNotifyEvent&>(event);
            cursor.serial = uint32_t(notice.cursor_serial);
            cursor.flags = cursor_state_t::flag_shape;
        }
        return cursor;
    }
};

int desktop_probe_t::wake_fd() {
    own_connection_t* own = own_connection();
    return own ? ConnectionNumber(own->display) : -1;
}

desktop_probe_t::desktop_probe_t() = default;
desktop_probe_t::~desktop_probe_t() = default;
desktop_listener_t::~desktop_listener_t() = default;

desktop_probe_t::own_connection_t* desktop_probe_t::own_connection() {
    if (!own_)
        own_ = std::make_unique<own_connection_t>();
    return own_->display ? own_.get() : nullptr;
}

cursor_state_t desktop_probe_t::cursor() {
    if (own_connection_t* own = own_connection())
        return own->take_cursor_notices();
    cursor_state_t out;
    auto display = x11::display();
    if (XFixesCursorImage* image = XFixesGetCursorImage(display->native())) {
        out.serial = uint32_t(image->cursor_serial);
        out.flags = cursor_state_t::flag_shape;
        XFree(image);
    }
    return out;
}

bool desktop_probe_t::pointer(int32_t& x, int32_t& y) {
    own_connection_t* own = own_connection();
    auto shared = x11::display();
    Display* d = own ? own->display : shared->native();
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask))
        return false;
    x = rx;
    y = ry;
    return true;
}

std::vector<monitor_rect_t> desktop_probe_t::monitors() {
    auto display = x11::display();
    return {
        monitor_rect_t{"crtc_0", 0, 0, display->screen_width(), display->screen_height(), true}};
}

bool desktop_probe_t::active_window_supported() {
    return x11::display()->wm_supports("_NET_ACTIVE_WINDOW");
}

bool desktop_probe_t::active_window(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) {
    auto display = x11::display();
    Display* d = display->native();
    Atom property = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, display->default_root_window(), property, 0, 1, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success ||
        !data)
        return false;
    const Window window = count >= 1 && format == 32 ? Window(reinterpret_cast<long*>(data)[0]) : 0;
    XFree(data);
    if (window == 0)
        return false;
    XWindowAttributes attributes;
    Window child = 0;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(d, window, display->default_root_window(), 0, 0, &x, &y, &child) ||
        !XGetWindowAttributes(d, window, &attributes))
        return false;
    x1 = x - attributes.x;
    y1 = y - attributes.y;
    x2 = x1 + attributes.width;
    y2 = y1 + attributes.height;
    return true;
}

std::string monitor_with_largest_overlap(const std::vector<monitor_rect_t>& monitors, int32_t x1,
                                         int32_t y1, int32_t x2, int32_t y2) {
    std::string best;
    int64_t best_area = 0;
    for (const monitor_rect_t& m : monitors) {
        const int64_t w = int64_t(std::min(x2, m.x2)) - std::max(x1, m.x1);
        const int64_t h = int64_t(std::min(y2, m.y2)) - std::max(y1, m.y1);
        if (w <= 0 || h <= 0)
            continue;
        if (w * h > best_area) {
            best_area = w * h;
            best = m.name;
        }
    }
    return best;
}

struct desktop_monitor_t::state_t {
    explicit state_t(const base::clock_source_t* clock) : epoch(clock), rate(clock) {}

    base::stopwatch_t epoch;  // "now" for the idle test
    std::atomic<int64_t> last_local_input_us{0};
    std::atomic<bool> local_input_enabled{true};
    std::atomic<int32_t> poll_rate{120};
    std::atomic<uint32_t> measured{0};
    std::atomic<int32_t> pointer_mode{desktop_monitor_t::pointer_untracked};
    std::atomic<bool> move_size_assist{false};
    std::atomic<bool> pointer_reporting{false};
    std::atomic<bool> refresh_requested{false};
    std::atomic<int64_t> last_raw_us{0};            // the last raw input event
    std::atomic<bool> input_posted{false};          // an on_input is queued
    std::atomic<bool> at_rate{false};               // the timer runs at the poll rate
    std::unique_ptr<base::reactor_handler_t> wake;  // the probe's descriptor

    mutable base::recursive_mutex_t poll_lock;  // the fields below
    base::rate_counter_t rate;
    std::atomic<uint64_t> polls{0};
    int64_t layout_read_us = 0;  // the last layout and active window reads
    int64_t window_read_us = 0;
    bool local_idle = false;
    bool cursor_visible = false;
    uint32_t cursor_serial = 0;
    cursor_state_t cursor;
    int32_t pointer_x = 0, pointer_y = 0;
    uint32_t layout_id = 0;
    std::string active_monitor;
    int32_t window[4] = {0, 0, 0, 0};
    bool active_window_supported = false;
    std::vector<monitor_rect_t> monitors;

    mutable base::recursive_mutex_t listeners_lock;
    std::vector<desktop_listener_t*> listeners;

    fiber::msg_loop_t loop;
};

desktop_monitor_t::desktop_monitor_t(const base::config_store_t* config,
                                     const base::clock_source_t* clock, desktop_probe_t* probe)
    : logger_("desktop_monitor"),
      clock_(clock),
      own_probe_(probe ? nullptr : std::make_unique<desktop_probe_t>()),
      probe_(probe ? probe : own_probe_.get()),
      keyboard_(std::make_unique<xkb_keyboard_t>()),
      activity_(std::make_unique<input_activity_detector_t>()),
      state_(std::make_unique<state_t>(clock)) {
    state_->last_local_input_us = state_->epoch.elapsed_us();
    state_->monitors = probe_->monitors();
    state_->active_window_supported = probe_->active_window_supported();
    override_keyboard_ = read_flag(config, "qx.security.override_local_keyboard");
    override_mouse_ = read_flag(config, "qx.security.override_local_mouse");
}

desktop_monitor_t::~desktop_monitor_t() {
    activity_->set_hook(nullptr);
    stop();
    // A notification pass on another thread holds the listener lock.
    base::mutex_guard_t guard(state_->listeners_lock);
}

void desktop_monitor_t::start() {
    // Local activity from before the start does not hold remote input back.
    state_->last_local_input_us = state_->epoch.elapsed_us() - local_input_idle_us;
    state_t& s = *state_;
    s.at_rate = false;
    s.loop.set_timer(idle_period_ms, base::closure_t(this, &desktop_monitor_t::poll));
    s.loop.start("dmon");
    if (const int fd = probe_->wake_fd(); fd >= 0) {
        s.wake = std::make_unique<base::reactor_handler_t>(fd);
        s.loop.watch(s.wake.get(), base::closure_t(this, &desktop_monitor_t::poll));
    }
    activity_->set_hook([this] {
        state_t& st = *state_;
        st.last_raw_us = st.epoch.elapsed_us();
        // While polling at the rate the next poll sees the event anyway.
        if (!st.at_rate && !st.input_posted.exchange(true))
            st.loop.post(base::closure_t(this, &desktop_monitor_t::on_input), this);
    });
    // The first poll reports the cursor at once.
    s.loop.post(base::closure_t(this, &desktop_monitor_t::poll), this);
}

void desktop_monitor_t::stop() {
    activity_->set_hook(nullptr);
    state_t& s = *state_;
    s.loop.clear_timer();
    // The loop thread ends first: a wait under way still holds the
    // probe's descriptor, which may go only after it.
    s.loop.stop();
    if (s.wake) {
        s.loop.unwatch(s.wake.get());
        s.wake.reset();
    }
    s.at_rate = false;
    s.input_posted = false;
}

void desktop_monitor_t::on_input() {
    state_->input_posted = false;
    if (!state_->at_rate)
        set_pace(true);
    poll();
}

void desktop_monitor_t::set_pace(bool at_rate) {
    state_t& s = *state_;
    s.at_rate = at_rate;
    const int32_t period = at_rate ? std::max(1, 1000 / s.poll_rate.load()) : idle_period_ms;
    s.loop.set_timer(period, base::closure_t(this, &desktop_monitor_t::poll));
}

void desktop_monitor_t::poll() {
    state_t& s = *state_;
    base::mutex_guard_t guard(s.poll_lock);
    ++s.polls;
    s.measured = s.rate.tick();
    const bool refresh = s.refresh_requested.exchange(false);
    const int64_t now_us = s.epoch.elapsed_us();
    uint32_t changed = 0;

    bool physical = false, xtest = false;
    activity_->take_activity(physical, xtest);
    if (physical)
        s.last_local_input_us = s.epoch.elapsed_us();

    if (refresh)
        changed |= changed_layout;
    const bool read_layout = now_us - s.layout_read_us >= layout_period_us;
    if (read_layout)
        s.layout_read_us = now_us;
    if (read_layout && keyboard_->refresh()) {
        s.layout_id = layout_id_of(keyboard_->current_layout());
        set_current_layout_id(s.layout_id);
        changed |= changed_layout;
    }

    const bool idle = local_input_idle();
    if (idle != s.local_idle) {
        s.local_idle = idle;
        changed |= changed_pointer;
    }
    const int32_t mode = s.pointer_mode;
    if (mode == pointer_every_poll || s.pointer_reporting ||
        (mode == pointer_while_active && !idle)) {
        int32_t x = 0, y = 0;
        if (!probe_->pointer(x, y))
            x = y = 0;
        if (x != s.pointer_x || y != s.pointer_y) {
            s.pointer_x = x;
            s.pointer_y = y;
            changed |= changed_pointer;
        }
    }

    // After the pointer: a reply read on the probe's connection may bring
    // a cursor notice into its queue, where its descriptor no longer shows
    // it; reading the notices last leaves none behind.
    const cursor_state_t cursor = probe_->cursor();
    const bool visible = !(cursor.flags & 0x04);
    if (cursor.serial != s.cursor_serial && (cursor.flags & 0x02)) {
        s.cursor_visible = visible;
        s.cursor_serial = cursor.serial;
        changed |= changed_cursor;
    } else if (visible != s.cursor_visible || refresh) {
        s.cursor_visible = visible;
        s.cursor_serial = cursor.serial;
        changed |= changed_cursor;
    }
    s.cursor = cursor;

    const bool read_window = now_us - s.window_read_us >= active_window_period_us;
    if (read_window)
        s.window_read_us = now_us;
    if ((read_window || refresh) && s.active_window_supported) {
        int32_t r[4];
        if (probe_->active_window(r[0], r[1], r[2], r[3]) && !std::equal(r, r + 4, s.window)) {
            std::copy(r, r + 4, s.window);
            std::string name = monitor_with_largest_overlap(s.monitors, r[0], r[1], r[2], r[3]);
            if (name != s.active_monitor) {
                s.active_monitor = name;
                changed |= changed_monitor;
            }
        }
    }
    // Quiet for long enough and the local user idle: back to sleeping
    // until input comes. Input a slow tick finds (its hook ran while the
    // pace changed) brings the rate back; so does a server without raw
    // events, where no input would wake the thread.
    if (s.loop.is_own_thread()) {
        const bool hooked = activity_->is_started();
        if (s.at_rate && hooked && idle && now_us - s.last_raw_us.load() >= active_hold_us)
            set_pace(false);
        else if (!s.at_rate && (physical || xtest || !hooked))
            set_pace(true);
    }
    if (changed)
        notify(changed | (refresh ? 0x100u : 0u));
}

void desktop_monitor_t::notify(uint32_t what) {
    state_t& s = *state_;
    base::mutex_guard_t guard(s.listeners_lock);
    for (desktop_listener_t* listener : s.listeners) {
        if (what & changed_cursor) {
            listener->cursor_changed(s.cursor);
            if (s.pointer_reporting && (what & 0x100))
                listener->pointer_position_report(s.pointer_x, s.pointer_y);
        }
        if (what & changed_pointer)
            listener->pointer_state_changed(s.pointer_x, s.pointer_y, s.local_idle);
        if (what & changed_layout)
            listener->layout_changed(s.layout_id);
        if (what & changed_monitor)
            listener->active_monitor_changed(s.active_monitor);
    }
}

void desktop_monitor_t::add_listener(desktop_listener_t* listener) {
    base::mutex_guard_t guard(state_->listeners_lock);
    if (std::find(state_->listeners.begin(), state_->listeners.end(), listener) ==
        state_->listeners.end())
        state_->listeners.push_back(listener);
}

void desktop_monitor_t::remove_listener(desktop_listener_t* listener) {
    base::mutex_guard_t guard(state_->listeners_lock);
    auto& l = state_->listeners;
    l.erase(std::remove(l.begin(), l.end(), listener), l.end());
}

bool desktop_monitor_t::local_input_idle() const {
    return state_->epoch.elapsed_us() - state_->last_local_input_us.load() >= local_input_idle_us;
}

void desktop_monitor_t::set_local_input_enabled(bool on) { state_->local_input_enabled = on; }
void desktop_monitor_t::request_refresh() { state_->refresh_requested = true; }

void desktop_monitor_t::set_pointer_mode(int32_t mode) {
    state_->pointer_mode = mode;
    logger_.info("remote cursor tracking %s", mode != 0 ? "Enabled" : "Disabled");
}

void desktop_monitor_t::set_move_size_assist(bool on) {
    state_->move_size_assist = on;
    logger_.info("move/size assistance %s", on ? "Enabled" : "Disabled");
}

void desktop_monitor_t::set_pointer_reporting(bool on) {
    state_->pointer_reporting = on;
    request_refresh();
}

bool desktop_monitor_t::set_poll_rate(int32_t hz) {
    // A rate of 0 would divide the poll period by zero.
    if (hz < 1 || hz > 1000) {
        logger_.warning("poll rate %d refused (1 to 1000)", hz);
        return false;
    }
    state_->poll_rate = hz;
    logger_.info("poll rate %d", hz);
    if (state_->loop.is_running() && state_->at_rate)
        state_->loop.set_timer(std::max(1, 1000 / hz),
                               base::closure_t(this, &desktop_monitor_t::poll));
    return true;
}

uint64_t desktop_monitor_t::polls() const { return state_->polls.load(); }
bool desktop_monitor_t::polling_at_rate() const { return state_->at_rate.load(); }

int32_t desktop_monitor_t::poll_rate() const { return state_->poll_rate; }
uint32_t desktop_monitor_t::poll_rate_measured() const { return state_->measured; }

std::string desktop_monitor_t::active_monitor_name() const {
    base::mutex_guard_t guard(state_->poll_lock);
    return state_->active_monitor;
}

}  // namespace input
