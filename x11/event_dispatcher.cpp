#include "x11/event_dispatcher.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <vector>

#include "base/log/log.h"
#include "base/threads/lock.h"
#include "base/threads/reactor.h"
#include "x11/layer.h"

namespace base {

namespace {
// Xlib reads events into its own queue while it waits for a reply (XSync
// after an XTest event, for one); the socket is then no longer readable
// although events wait. Round trips of the loop thread are drained at the
// end of its pass; a slow tick drains those of other threads, and backs
// off while it finds nothing, so an idle loop wakes about once a second.
constexpr int32_t xi_mask_bytes = 4;

struct entry_t {
    x11_event_handler_t handler;
    bool removed = false;  // under the handler lock
};

struct selection_t {
    x11_window_id_t window = 0;
    long mask = 0;  // bits asked for and not yet removed
    int32_t event_class = 0;
};

// XInput2 masks: on the event window for all devices, on the root for all
// master devices, on the root for all devices.
enum xi_mask_index_t { xi_event_window = 0, xi_root_masters = 1, xi_root_all = 2 };
}  // namespace

struct x11_event_dispatcher_t::state_t {
    logger_t logger{"x11_dispatcher"};
    mutable recursive_mutex_t handler_lock;
    // Shared entries: a running callback keeps its entry alive even when it
    // removes itself.
    std::vector<std::shared_ptr<entry_t>> handlers;
    reactor_handler_t connection_watch;
    uint8_t xi_masks[3][xi_mask_bytes] = {};
    mutable recursive_mutex_t selection_lock;
    std::list<selection_t> selections;
    // Core bits a window had selected before the first request of its
    // record; applied with the record's bits and left behind when it goes.
    // Under the selection lock, used on the loop thread.
    std::map<x11_window_id_t, long> base_masks;
    std::atomic<uint64_t> selections_sent{0};
    std::atomic<uint64_t> randr_updates{0};
    locked_ref_ptr_t<x11_window_t> event_window;
    std::atomic<bool> input_blocked{false};
    int32_t randr_event_base = -1;
    int32_t xkb_event_base = -1;
    bool watching = false;
    struct tick_t {
        const void* owner;
        int32_t interval_ms;
        closure_t closure;
    };
    mutable recursive_mutex_t tick_lock;
    std::vector<tick_t> ticks;  // under tick_lock
    // The slow tick's interval: leftover_pump_ms after activity, doubled
    // by each tick that found nothing.
    std::atomic<int32_t> pump_ms{x11_event_dispatcher_t::leftover_pump_ms};
};

x11_event_dispatcher_t::x11_event_dispatcher_t() : x11_event_dispatcher_t(x11::display()) {}

x11_event_dispatcher_t::x11_event_dispatcher_t(const x11_display_ptr_t& display)
    : display_(display),
      xinput_(std::make_unique<x11_xinput_t>(display)),
      state_(std::make_unique<state_t>()) {}

x11_event_dispatcher_t::~x11_event_dispatcher_t() { stop(); }

void x11_event_dispatcher_t::start(const char* name) {
    if (is_running())
        return;
    Display* native = display_->native();
    x11_set_window_attributes_t attributes;
    attributes.override_redirect = true;
    x11_window_ptr_t window(new x11_window_t(display_, display_->default_root_window(), 0, 0,
                                             uint32_t(display_->screen_width()),
                                             uint32_t(display_->screen_height()), 0, 0, InputOnly,
                                             nullptr, CWOverrideRedirect, attributes));
    window->clear_input_shape();
    window->map();
    state_->event_window.assign(window.get());
    int error_base = 0;
    if (!XRRQueryExtension(native, &state_->randr_event_base, &error_base))
        state_->randr_event_base = -1;
    // Without these, Xlib's keysym-to-keycode cache keeps the keymap it
    // first loaded after another client changes the layout.
    int opcode = 0, xkb_error = 0, major = 1, minor = 0;
    if (XkbQueryExtension(native, &opcode, &state_->xkb_event_base, &xkb_error, &major, &minor)) {
        // The state and LED notices keep the display's keyboard state, so
        // that a key injected needs no state request before it; the state
        // notice only for the modifiers and the group (not for buttons).
        const unsigned int mask = XkbMapNotifyMask | XkbNewKeyboardNotifyMask | XkbStateNotifyMask |
                                  XkbIndicatorStateNotifyMask;
        XkbSelectEvents(native, XkbUseCoreKbd, mask, mask);
        XkbSelectEventDetails(native, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask,
                              XkbModifierStateMask | XkbGroupStateMask);
        XFlush(native);
        display_->set_xkb_notices_selected(true);
    } else {
        state_->xkb_event_base = -1;
    }
    state_->connection_watch.set_fd(display_->connection_number());
    watch(&state_->connection_watch, closure_t(this, &x11_event_dispatcher_t::pump_events));
    set_after_pass(closure_t(this, &x11_event_dispatcher_t::pump_events));
    rearm_ticks_now();
    state_->watching = true;
    fiber::msg_loop_t::start(name);
}

void x11_event_dispatcher_t::stop() {
    if (state_->watching) {
        // Nobody takes the notices any more: the state is asked again.
        display_->set_xkb_notices_selected(false);
        unwatch(&state_->connection_watch);
        clear_timer();
        state_->watching = false;
    }
    fiber::msg_loop_t::stop();
}

void x11_event_dispatcher_t::set_tick(int32_t interval_ms, const closure_t& closure,
                                      const void* owner) {
    {
        mutex_guard_t guard(state_->tick_lock);
        auto it = std::find_if(state_->ticks.begin(), state_->ticks.end(),
                               [owner](const state_t::tick_t& t) { return t.owner == owner; });
        if (it != state_->ticks.end())
            *it = state_t::tick_t{owner, interval_ms, closure};
        else
            state_->ticks.push_back(state_t::tick_t{owner, interval_ms, closure});
    }
    // Work has begun: once it is over, the slow tick starts fast again.
    state_->pump_ms = leftover_pump_ms;
    rearm_ticks();
}

void x11_event_dispatcher_t::clear_tick(const void* owner) {
    {
        mutex_guard_t guard(state_->tick_lock);
        std::erase_if(state_->ticks,
                      [owner](const state_t::tick_t& t) { return t.owner == owner; });
    }
    rearm_ticks();
}

bool x11_event_dispatcher_t::has_tick(const void* owner) const {
    mutex_guard_t guard(state_->tick_lock);
    return std::any_of(state_->ticks.begin(), state_->ticks.end(),
                       [owner](const state_t::tick_t& t) { return t.owner == owner; });
}

void x11_event_dispatcher_t::rearm_ticks() {
    if (is_own_thread())
        post([this] { rearm_ticks_now(); }, state_.get());
    else
        rearm_ticks_now();
}

void x11_event_dispatcher_t::rearm_ticks_now() {
    int32_t shortest = -1;
    {
        mutex_guard_t guard(state_->tick_lock);
        for (const state_t::tick_t& t : state_->ticks)
            if (shortest < 0 || t.interval_ms < shortest)
                shortest = t.interval_ms;
    }
    if (shortest < 0)
        set_timer(state_->pump_ms.load(), closure_t(this, &x11_event_dispatcher_t::pump_leftovers));
    else
        set_timer(shortest, closure_t(this, &x11_event_dispatcher_t::run_ticks));
}

void x11_event_dispatcher_t::run_ticks() {
    pump_events();
    std::vector<closure_t> due;
    {
        mutex_guard_t guard(state_->tick_lock);
        for (const state_t::tick_t& t : state_->ticks)
            due.push_back(t.closure);
    }
    for (closure_t& c : due)
        c();
}

void x11_event_dispatcher_t::add_handler(uint32_t type,
                                         const callback_t<void(const x11_event_t&)>& callback,
                                         const void* owner, int32_t priority, int32_t event_class) {
    auto entry = std::make_shared<entry_t>();
    entry->handler.type = type;
    entry->handler.callback = callback;
    entry->handler.owner = owner;
    entry->handler.priority = priority;
    entry->handler.event_class = event_class;
    mutex_guard_t guard(state_->handler_lock);
    auto& handlers = state_->handlers;
    // Behind every entry of lower or equal priority: equal priorities keep
    // the order in which they were added.
    auto at = std::upper_bound(
        handlers.begin(), handlers.end(), priority,
        [](int32_t p, const std::shared_ptr<entry_t>& e) { return p < e->handler.priority; });
    handlers.insert(at, std::move(entry));
}

void x11_event_dispatcher_t::remove_handler(uint32_t type, const void* owner, int32_t event_class) {
    std::vector<std::shared_ptr<entry_t>> removed;
    {
        mutex_guard_t guard(state_->handler_lock);
        auto& handlers = state_->handlers;
        for (std::size_t i = 0; i < handlers.size();) {
            const x11_event_handler_t& e = handlers[i]->handler;
            if (e.type == type && e.owner == owner && e.event_class == event_class) {
                handlers[i]->removed = true;
                removed.push_back(handlers[i]);
                handlers.erase(handlers.begin() + long(i));
            } else {
                ++i;
            }
        }
    }
    // Callbacks are destroyed outside the lock.
}

uint32_t x11_event_dispatcher_t::handler_count() const {
    mutex_guard_t guard(state_->handler_lock);
    return uint32_t(state_->handlers.size());
}

void x11_event_dispatcher_t::add_event_mask(x11_window_id_t window, long mask,
                                            int32_t event_class) {
    mutex_guard_t guard(state_->selection_lock);
    for (selection_t& record : state_->selections) {
        if (record.window == window && record.event_class == event_class) {
            record.mask |= mask;
            const long applied = record.mask;
            post([this, window, applied, event_class] {
                select_input(false, window, applied, event_class);
            });
            return;
        }
    }
    state_->selections.push_back(selection_t{window, mask, event_class});
    post([this, window, mask, event_class] { select_input(true, window, mask, event_class); });
}

void x11_event_dispatcher_t::remove_event_mask(x11_window_id_t window, long mask,
                                               int32_t event_class) {
    mutex_guard_t guard(state_->selection_lock);
    auto& selections = state_->selections;
    for (auto it = selections.begin(); it != selections.end(); ++it) {
        if (it->window != window || it->event_class != event_class)
            continue;
        it->mask &= ~mask;
        const long applied = it->mask;
        // The posted request still applies the empty mask.
        if (applied == 0)
            selections.erase(it);
        post([this, window, applied, event_class] {
            select_input(false, window, applied, event_class);
        });
        return;
    }
}

long x11_event_dispatcher_t::event_mask(x11_window_id_t window, int32_t event_class) const {
    mutex_guard_t guard(state_->selection_lock);
    for (const selection_t& record : state_->selections)
        if (record.window == window && record.event_class == event_class)
            return record.mask;
    return 0;
}

uint64_t x11_event_dispatcher_t::selections_sent() const { return state_->selections_sent.load(); }
uint64_t x11_event_dispatcher_t::randr_updates() const { return state_->randr_updates.load(); }

void x11_event_dispatcher_t::select_input(bool first, x11_window_id_t window, long mask,
                                          int32_t event_class) {
    mutex_guard_t guard(state_->selection_lock);
    Display* native = display_->native();
    if (event_class == 0) {
        long& base_mask = state_->base_masks[window];
        if (first) {
            x11_window_attributes_t attributes;
            base_mask = display_->get_window_attributes(window, attributes)
                            ? attributes.your_event_mask
                            : 0;
        }
        XSelectInput(native, window, base_mask | mask);
        if (mask == 0)
            state_->base_masks.erase(window);
    } else if (event_class == 1) {
        XRRSelectInput(native, window, int(mask));
    } else {
        return;
    }
    XFlush(native);
    ++state_->selections_sent;
}

void x11_event_dispatcher_t::select_xi_event(int32_t type, bool on_root, bool master_only) {
    if (type < 0 || type >= xi_mask_bytes * 8)
        return;
    int index = xi_event_window;
    if (on_root)
        index = (type == XI_HierarchyChanged || !master_only) ? xi_root_all : xi_root_masters;
    x11_window_id_t window = display_->default_root_window();
    if (index == xi_event_window) {
        x11_window_ptr_t event_window = state_->event_window.load();
        if (!event_window)
            return;  // nothing to select on before start
        window = event_window->id();
    }
    uint8_t* mask = state_->xi_masks[index];
    mask[type / 8] |= uint8_t(1u << (type % 8));
    display_->xi_select_events(window, index == xi_root_masters ? XIAllMasterDevices : XIAllDevices,
                               mask, xi_mask_bytes);
}

x11_window_ptr_t x11_event_dispatcher_t::event_window() const {
    return state_->event_window.load();
}

void x11_event_dispatcher_t::set_input_blocked(bool blocked) { state_->input_blocked = blocked; }
bool x11_event_dispatcher_t::input_blocked() const { return state_->input_blocked; }

void x11_event_dispatcher_t::pump_events() { (void)drain_events(); }

uint32_t x11_event_dispatcher_t::drain_events() {
    uint32_t count = 0;
    {
        mutex_guard_t guard(state_->handler_lock);
        while (display_->pending() > 0) {
            XEvent event;
            display_->next_event(event);
            dispatch(event);
            ++count;
        }
    }
    // Events came: the slow tick starts fast again.
    if (count != 0 && state_->pump_ms.exchange(leftover_pump_ms) != leftover_pump_ms)
        rearm_ticks();
    return count;
}

void x11_event_dispatcher_t::pump_leftovers() {
    if (drain_events() != 0)
        return;
    const int32_t now = state_->pump_ms.load();
    const int32_t next = std::min(now * 2, leftover_pump_max_ms);
    if (next != now) {
        state_->pump_ms = next;
        rearm_ticks();
    }
}

int32_t x11_event_dispatcher_t::leftover_pump_interval_ms() const { return state_->pump_ms.load(); }

void x11_event_dispatcher_t::dispatch(XEvent& event) {
    if (state_->xkb_event_base >= 0 && event.type == state_->xkb_event_base) {
        const XkbAnyEvent& any = reinterpret_cast<const XkbAnyEvent&>(event);
        if (any.xkb_type == XkbMapNotify) {
            XkbRefreshKeyboardMapping(reinterpret_cast<XkbMapNotifyEvent*>(&event));
            display_->note_keyboard_change();
        } else if (any.xkb_type == XkbNewKeyboardNotify) {
            display_->refresh_keyboard_mapping();
            display_->note_keyboard_change();
        } else {
            display_->note_xkb_notice(event);
        }
    } else if (event.type == MappingNotify) {
        display_->note_keyboard_change();
    }
    // The matching entries of this moment, called in order; an entry that a
    // callback removes is not called any more, one it adds waits for the
    // next event.
    std::vector<std::shared_ptr<entry_t>> matching;
    for (const auto& entry : state_->handlers) {
        const x11_event_handler_t& h = entry->handler;
        if ((h.event_class == 0 && int64_t(h.type) == event.type) ||
            (h.event_class == 1 && state_->randr_event_base >= 0 &&
             int64_t(h.type) + state_->randr_event_base == event.type))
            matching.push_back(entry);
    }
    for (const auto& entry : matching) {
        if (entry->removed)
            continue;
        const x11_event_handler_t& h = entry->handler;
        h.callback(x11_event_t{&event, h.type, h.event_class});
        if (h.event_class == 1) {
            XRRUpdateConfiguration(&event);
            ++state_->randr_updates;
        }
    }
}

}  // namespace base
