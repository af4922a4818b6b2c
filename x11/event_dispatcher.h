// x11/event_dispatcher.h: the X event thread "x11". A message loop that
// watches the display connection, drains its event queue into handlers
// registered per event type, selects XInput2 events and keeps Xlib's keyboard
// cache in step with the server's keymap.
#pragma once

#include <cstdint>
#include <memory>

#include "base/memory/ref_counted.h"
#include "base/threads/callback.h"
#include "fiber/msg_loop.h"
#include "x11/display.h"
#include "x11/drawable.h"

union _XEvent;

namespace base {

// What a handler is called with; lives for the duration of the call.
struct x11_event_t {
    _XEvent* event = nullptr;
    uint32_t type = 0;  // the entry's type as registered
    int32_t event_class = 0;
};

struct x11_event_handler_t {
    uint32_t type = 0;
    callback_t<void(const x11_event_t&)> callback;
    const void* owner = nullptr;
    int32_t priority = 2;
    // 0: `type` is compared with XEvent.type; 1: `type` is relative to the
    // RandR event base; other values never match.
    int32_t event_class = 0;
};

// Every handler runs on the loop thread. Event masks of windows are kept per
// (window, class) as the union of the bits users asked for, so several users
// of one window's mask never overwrite each other's bits. Handlers may be added and removed
// from any thread, also from inside a handler (the running call completes).
class x11_event_dispatcher_t : public ref_counted_t, public fiber::msg_loop_t {
public:
    // Takes the process-wide display (x11::display) and builds the XInput2
    // record; no thread yet.
    x11_event_dispatcher_t();
    explicit x11_event_dispatcher_t(const x11_display_ptr_t& display);
    x11_event_dispatcher_t(const x11_event_dispatcher_t&) = delete;
    x11_event_dispatcher_t& operator=(const x11_event_dispatcher_t&) = delete;
    ~x11_event_dispatcher_t() override;

    // Makes the full-screen event window (input-only, override-redirect,
    // with an empty input shape, so clicks go to the windows below), watches
    // the connection, selects the Xkb keymap notifications on it and starts
    // the loop thread under `name`.
    void start(const char* name) override;
    // Unwatches and stops the thread; nothing when not running.
    void stop() override;

    // Lower priorities are called first; equal priorities in the order
    // added. GenericEvent (35) handlers receive the event with its cookie;
    // they fetch its data themselves.
    void add_handler(uint32_t type, const callback_t<void(const x11_event_t&)>& callback,
                     const void* owner, int32_t priority = 2, int32_t event_class = 0);
    // Removes every entry of that type, owner and class.
    void remove_handler(uint32_t type, const void* owner, int32_t event_class = 0);
    // The number of entries (tests).
    uint32_t handler_count() const;

    // Event-mask bits of a window: class 0 the core event mask (XSelectInput),
    // class 1 the XRandR mask (XRRSelectInput); other classes are kept but
    // never applied. The window's selection becomes the union of the bits
    // added and not yet removed, applied on the loop thread in call order.
    // Core bits this connection selected on the window before its first
    // request here stay selected. Any thread.
    void add_event_mask(x11_window_id_t window, long mask, int32_t event_class);
    // Removing bits of a window without record sends nothing.
    void remove_event_mask(x11_window_id_t window, long mask, int32_t event_class);
    // The bits asked for through the dispatcher (0 without record).
    long event_mask(x11_window_id_t window, int32_t event_class) const;
    // Selections sent to the server so far (tests).
    uint64_t selections_sent() const;
    // XRRUpdateConfiguration calls so far: one per matching RandR entry
    // and event (tests).
    uint64_t randr_updates() const;

    // Adds XInput2 event `type` (0..31) to a mask and sends the whole mask
    // accumulated so far: on the event window for all devices (not
    // `on_root`), else on the root window for all master devices
    // (`master_only`) or all devices. XI_HierarchyChanged on the root always
    // goes to all devices. Callers check xinput().is_available() first.
    void select_xi_event(int32_t type, bool on_root, bool master_only);

    const x11_xinput_t& xinput() const { return *xinput_; }
    const x11_display_ptr_t& display() const { return display_; }
    // The event window of the last start; null before.
    x11_window_ptr_t event_window() const;

    // Set by the local input blocker while it has taken the local devices
    // off; read by the input activity detector.
    void set_input_blocked(bool blocked);
    bool input_blocked() const;

    // Drains the connection's event queue into the handlers. Loop thread.
    void pump_events();

    // A periodic closure of `owner` (one per owner; a second call replaces
    // it), about every `interval_ms`: the loop's timer runs at the shortest
    // interval set and calls every owner's closure then, after draining the
    // events Xlib has queued. Any thread.
    void set_tick(int32_t interval_ms, const base::closure_t& closure, const void* owner = nullptr);
    // Forgets `owner`'s tick. With none left only the dispatcher's own slow
    // tick runs: events that Xlib queued while another thread waited for a
    // reply leave the socket unreadable, and it drains them. What the loop
    // thread itself queues is drained at the end of every pass. The slow
    // tick comes every leftover_pump_ms after any event or tick, and each
    // time it finds nothing it waits twice as long, up to
    // leftover_pump_max_ms: a desktop left alone wakes about once a second.
    void clear_tick(const void* owner = nullptr);
    // Whether `owner` has a tick now (tests and statistics).
    bool has_tick(const void* owner) const;
    static constexpr int32_t leftover_pump_ms = 100;
    static constexpr int32_t leftover_pump_max_ms = 800;
    // The slow tick's interval now (tests and statistics).
    int32_t leftover_pump_interval_ms() const;

private:
    struct state_t;
    void dispatch(_XEvent& event);
    // The loop's timer for the ticks set now (on the loop thread after the
    // pass, since the running timer closure may be the one replaced).
    void rearm_ticks();
    void rearm_ticks_now();
    void run_ticks();
    // The events queued now through the handlers; how many. Loop thread.
    uint32_t drain_events();
    // The slow tick: drains, and waits longer next time when nothing came.
    void pump_leftovers();
    // The X request of a selection change; loop thread.
    void select_input(bool first, x11_window_id_t window, long mask, int32_t event_class);

    x11_display_ptr_t display_;
    std::unique_ptr<x11_xinput_t> xinput_;
    std::unique_ptr<state_t> state_;
};

using x11_event_dispatcher_ptr_t = ref_ptr_t<x11_event_dispatcher_t>;

}  // namespace base
