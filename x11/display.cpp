#include "x11/display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log/log.h"
#include "base/threads/lock.h"

namespace base {
namespace {

// The process-wide listener list; lives for the whole process (never
// destroyed, so an error reported while the process exits still finds it).
struct listener_list_t {
    recursive_mutex_t lock;
    std::vector<x11_error_listener_t*> listeners;
};

listener_list_t& listener_list() {
    static listener_list_t* list = new listener_list_t;
    return *list;
}

int x11_error_handler(Display* display, XErrorEvent* event) {
    x11_error_t copy;
    copy.type = event->type;
    copy.display = display;
    copy.resource_id = event->resourceid;
    copy.serial = event->serial;
    copy.error_code = event->error_code;
    copy.request_code = event->request_code;
    copy.minor_code = event->minor_code;
    listener_list_t& list = listener_list();
    mutex_guard_t guard(list.lock);
    // A listener may add or remove listeners: walk by index over the live
    // list.
    for (std::size_t i = 0; i < list.listeners.size(); ++i) {
        x11_error_listener_t* listener = list.listeners[i];
        listener->on_error(copy);
        if (i < list.listeners.size() && list.listeners[i] != listener)
            --i;  // it removed itself: the next one moved into this slot
    }
    return 1;
}

XIEventMask event_mask_of(int32_t device_id, const uint8_t* mask, int32_t mask_bytes) {
    XIEventMask event_mask;
    event_mask.deviceid = device_id;
    event_mask.mask_len = mask_bytes;
    event_mask.mask = const_cast<unsigned char*>(mask);
    return event_mask;
}

logger_t& display_logger() {
    static logger_t logger("x11_display");
    return logger;
}

}  // namespace

x11_error_listener_t::~x11_error_listener_t() = default;

x11_display_t::x11_display_t(const char* name) {
    XInitThreads();
    XSetErrorHandler(x11_error_handler);
    const char* wanted = (name && *name) ? name : nullptr;
    native_ = XOpenDisplay(wanted);
    if (!native_)
        display_logger().explode("cannot open X display \"%s\"", XDisplayName(wanted));
    XSetEventQueueOwner(native_, XlibOwnsEventQueue);

    int event_base = 0, error_base = 0, major = 2, minor = 2, opcode = 0;
    if (!XTestQueryExtension(native_, &event_base, &error_base, &major, &minor))
        display_logger().explode("X display has no XTEST extension");
    major = 1;
    minor = 3;
    if (!XRRQueryExtension(native_, &event_base, &error_base) ||
        !XRRQueryVersion(native_, &major, &minor))
        display_logger().explode("X display has no RANDR 1.3 extension");
    (void)opcode;
    major = 5;
    minor = 0;
    if (!XFixesQueryExtension(native_, &event_base, &error_base) ||
        !XFixesQueryVersion(native_, &major, &minor))
        display_logger().explode("X display has no XFIXES 5 extension");
}

x11_display_t::~x11_display_t() {
    if (native_)
        XCloseDisplay(native_);
}

int32_t x11_display_t::connection_number() const { return ConnectionNumber(native_); }
xcb_connection_t* x11_display_t::xcb_connection() const { return XGetXCBConnection(native_); }
void x11_display_t::flush() { XFlush(native_); }
void x11_display_t::sync(bool discard) { XSync(native_, discard ? True : False); }
unsigned long x11_display_t::next_request() const { return XNextRequest(native_); }

int32_t x11_display_t::default_screen() const { return XDefaultScreen(native_); }
x11_window_id_t x11_display_t::default_root_window() const { return XDefaultRootWindow(native_); }
int32_t x11_display_t::screen_width() const {
    return XDisplayWidth(native_, XDefaultScreen(native_));
}
int32_t x11_display_t::screen_height() const {
    return XDisplayHeight(native_, XDefaultScreen(native_));
}

unsigned long x11_display_t::default_colormap(int32_t screen) const {
    return XDefaultColormap(native_, screen);
}
int32_t x11_display_t::default_depth(int32_t screen) const {
    return XDefaultDepth(native_, screen);
}
void* x11_display_t::default_visual(int32_t screen) const {
    return XDefaultVisual(native_, screen);
}

bool x11_display_t::has_extension(const char* name) const {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(native_, name, &opcode, &event, &error) != 0;
}

bool x11_display_t::extension_event_base(const char* name, int32_t& first_event) const {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(native_, name, &opcode, &event, &error))
        return false;
    first_event = event;
    return true;
}

int32_t x11_display_t::pending() { return XPending(native_); }
void x11_display_t::next_event(XEvent& event) { XNextEvent(native_, &event); }
int32_t x11_display_t::send_event(x11_window_id_t window, bool propagate, long event_mask,
                                  XEvent& event) {
    return XSendEvent(native_, window, propagate ? True : False, event_mask, &event);
}
bool x11_display_t::get_event_data(XEvent& event) {
    return XGetEventData(native_, &event.xcookie) == True;
}
void x11_display_t::free_event_data(XEvent& event) { XFreeEventData(native_, &event.xcookie); }

x11_atom_t x11_display_t::intern_atom(const char* name, bool only_if_exists) {
    return XInternAtom(native_, name, only_if_exists ? True : False);
}

string_t x11_display_t::atom_name(x11_atom_t atom) {
    char* text = XGetAtomName(native_, atom);
    if (!text)
        return string_t();
    string_t copy(text);
    XFree(text);
    return copy;
}

uint8_t* x11_display_t::get_window_property(x11_window_id_t window, x11_atom_t property,
                                            unsigned long& item_count, x11_atom_t& actual_type,
                                            int32_t& actual_format) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    item_count = 0;
    actual_type = 0;
    actual_format = 0;
    if (XGetWindowProperty(native_, window, property, 0, ~0L, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
        return nullptr;
    item_count = count;
    actual_type = type;
    actual_format = format;
    return data;
}

bool x11_display_t::has_compositing_manager() {
    char name[32];
    snprintf(name, sizeof name, "_NET_WM_CM_S%d", XDefaultScreen(native_));
    return XGetSelectionOwner(native_, XInternAtom(native_, name, False)) != 0;
}

bool x11_display_t::query_tree(x11_window_id_t window, x11_window_id_t& root,
                               x11_window_id_t& parent, std::vector<x11_window_id_t>& children) {
    Window* list = nullptr;
    unsigned int count = 0;
    Window root_id = 0, parent_id = 0;
    children.clear();
    const Status status = XQueryTree(native_, window, &root_id, &parent_id, &list, &count);
    root = root_id;
    parent = parent_id;
    if (list) {
        children.assign(list, list + count);
        XFree(list);
    }
    return status != 0;
}

bool x11_display_t::query_pointer(x11_window_id_t window, x11_window_id_t& root,
                                  x11_window_id_t& child, int32_t& root_x, int32_t& root_y,
                                  int32_t& window_x, int32_t& window_y, uint32_t& buttons) {
    Window root_id = 0, child_id = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    const Bool same_screen =
        XQueryPointer(native_, window, &root_id, &child_id, &rx, &ry, &wx, &wy, &mask);
    root = root_id;
    child = child_id;
    root_x = rx;
    root_y = ry;
    window_x = wx;
    window_y = wy;
    buttons = mask;
    return same_screen != 0;
}

bool x11_display_t::get_window_attributes(x11_window_id_t window, x11_window_attributes_t& out) {
    XWindowAttributes a{};
    out = x11_window_attributes_t{};
    if (!XGetWindowAttributes(native_, window, &a))
        return false;
    out.x = a.x;
    out.y = a.y;
    out.width = a.width;
    out.height = a.height;
    out.border_width = a.border_width;
    out.depth = a.depth;
    out.window_class = a.c_class;
    out.map_state = a.map_state;
    out.override_redirect = a.override_redirect != 0;
    out.all_event_masks = a.all_event_masks;
    out.your_event_mask = a.your_event_mask;
    out.root = a.root;
    return true;
}

void x11_display_t::translate_coordinates(x11_window_id_t source, x11_window_id_t destination,
                                          int32_t x, int32_t y, int32_t& out_x, int32_t& out_y,
                                          x11_window_id_t& child) {
    int dx = 0, dy = 0;
    Window child_id = 0;
    XTranslateCoordinates(native_, source, destination, x, y, &dx, &dy, &child_id);
    out_x = dx;
    out_y = dy;
    child = child_id;
}

bool x11_display_t::wm_supports(const char* name) {
    const Atom supported = XInternAtom(native_, "_NET_SUPPORTED", False);
    const Atom wanted = XInternAtom(native_, name, False);
    unsigned long count = 0;
    x11_atom_t type = 0;
    int32_t format = 0;
    uint8_t* data =
        get_window_property(XDefaultRootWindow(native_), supported, count, type, format);
    if (!data)
        return false;
    bool found = false;
    if (format == 32) {
        // Xlib hands 32-bit items back as longs.
        const long* atoms = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count && !found; ++i)
            found = static_cast<Atom>(atoms[i]) == wanted;
    }
    XFree(data);
    return found;
}

int32_t x11_display_t::fake_key_event(uint32_t keycode, bool pressed, uint32_t delay_ms) {
    return XTestFakeKeyEvent(native_, keycode, pressed ? True : False, delay_ms);
}
int32_t x11_display_t::fake_button_event(uint32_t button, bool pressed, uint32_t delay_ms) {
    return XTestFakeButtonEvent(native_, button, pressed ? True : False, delay_ms);
}
int32_t x11_display_t::fake_motion_event(int32_t screen, int32_t x, int32_t y, uint32_t delay_ms) {
    return XTestFakeMotionEvent(native_, screen, x, y, delay_ms);
}

uint8_t x11_display_t::keysym_to_keycode(x11_keysym_t keysym) {
    return XKeysymToKeycode(native_, keysym);
}

void x11_display_t::display_keycodes(int32_t& minimum, int32_t& maximum) {
    int lo = 0, hi = 0;
    XDisplayKeycodes(native_, &lo, &hi);
    minimum = lo;
    maximum = hi;
}

std::vector<x11_keysym_t> x11_display_t::get_keyboard_mapping(uint32_t first, int32_t count,
                                                              int32_t& keysyms_per_keycode) {
    keysyms_per_keycode = 0;
    std::vector<x11_keysym_t> out;
    if (count <= 0)
        return out;
    int per = 0;
    KeySym* map = XGetKeyboardMapping(native_, static_cast<KeyCode>(first), count, &per);
    if (!map)
        return out;
    keysyms_per_keycode = per;
    if (per > 0)
        out.assign(map, map + std::size_t(per) * std::size_t(count));
    XFree(map);
    return out;
}

void x11_display_t::change_keyboard_mapping(uint32_t first, int32_t keysyms_per_keycode,
                                            const x11_keysym_t* keysyms, int32_t count) {
    XChangeKeyboardMapping(native_, int(first), keysyms_per_keycode, const_cast<KeySym*>(keysyms),
                           count);
}

uint32_t x11_display_t::keyboard_led_mask() {
    XKeyboardState state;
    std::memset(&state, 0, sizeof state);
    XGetKeyboardControl(native_, &state);
    return static_cast<uint32_t>(state.led_mask);
}

bool x11_display_t::get_modifier_mapping(x11_modifier_map_t& out) {
    out = x11_modifier_map_t();
    XModifierKeymap* map = XGetModifierMapping(native_);
    if (!map)
        return false;
    out.keys_per_modifier = map->max_keypermod;
    if (map->max_keypermod > 0)
        out.keycodes.assign(map->modifiermap, map->modifiermap + 8 * map->max_keypermod);
    XFreeModifiermap(map);
    return true;
}

int32_t x11_display_t::set_modifier_mapping(const x11_modifier_map_t& map) {
    if (map.keys_per_modifier < 0 ||
        map.keycodes.size() != std::size_t(8) * std::size_t(map.keys_per_modifier))
        return -1;
    XModifierKeymap* native = XNewModifiermap(map.keys_per_modifier);
    if (!native)
        return -1;
    std::copy(map.keycodes.begin(), map.keycodes.end(), native->modifiermap);
    int32_t result = XSetModifierMapping(native_, native);
    XFreeModifiermap(native);
    return result;
}

x11_keysym_t x11_display_t::string_to_keysym(const char* name) { return XStringToKeysym(name); }

XkbDescPtr x11_display_t::xkb_alloc_keyboard() {
    XkbDescPtr description = XkbAllocKeyboard();
    if (description)
        description->dpy = native_;
    return description;
}

bool x11_display_t::xkb_get_names(uint32_t which, XkbDescPtr description) {
    return XkbGetNames(native_, which, description) == Success;
}

bool x11_display_t::xkb_get_state(uint32_t device, XkbStateRec& state) {
    std::memset(&state, 0, sizeof state);
    return XkbGetState(native_, device, &state) == Success;
}

bool x11_display_t::xkb_get_state_and_leds(uint32_t device, XkbStateRec& state,
                                           uint32_t& led_mask) {
    // The keyboard-control request goes out first through XCB (which hands
    // Xlib's buffered requests over before it); Xlib's state request then
    // waits for both replies in one round trip.
    xcb_connection_t* connection = XGetXCBConnection(native_);
    const xcb_get_keyboard_control_cookie_t cookie = xcb_get_keyboard_control(connection);
    const bool ok = xkb_get_state(device, state);
    led_mask = 0;
    if (xcb_get_keyboard_control_reply_t* reply =
            xcb_get_keyboard_control_reply(connection, cookie, nullptr)) {
        led_mask = reply->led_mask;
        std::free(reply);
    }
    return ok;
}

XkbDescPtr x11_display_t::xkb_get_map(uint32_t which, uint32_t device) {
    return XkbGetMap(native_, which, device);
}

x11_keysym_t x11_display_t::xkb_keycode_to_keysym(uint8_t keycode, int32_t group, int32_t level) {
    return XkbKeycodeToKeysym(native_, keycode, group, level);
}

void x11_display_t::xkb_free_keyboard(XkbDescPtr description) {
    if (description)
        XkbFreeKeyboard(description, XkbAllComponentsMask, True);
}

uint64_t x11_display_t::keyboard_changes() const { return keyboard_changes_.load(); }

void x11_display_t::note_keyboard_change() { keyboard_changes_.fetch_add(1); }

namespace {
struct keyboard_notice_scan_t {
    int32_t xkb_event_base = -1;
    bool found = false;
};

Bool note_keyboard_notice(Display*, XEvent* event, XPointer arg) {
    auto* scan = reinterpret_cast<keyboard_notice_scan_t*>(arg);
    if (event->type == MappingNotify)
        scan->found = true;
    else if (scan->xkb_event_base >= 0 && event->type == scan->xkb_event_base) {
        const int xkb_type = reinterpret_cast<const XkbAnyEvent*>(event)->xkb_type;
        scan->found |= xkb_type == XkbMapNotify || xkb_type == XkbNewKeyboardNotify;
    }
    return False;  // looks only: the dispatcher takes the events
}
}  // namespace

int32_t x11_display_t::xkb_base() {
    int32_t base = xkb_event_base_.load();
    if (base == -2) {
        int opcode = 0, event_base = -1, error_base = 0, major = XkbMajorVersion,
            minor = XkbMinorVersion;
        base = XkbQueryExtension(native_, &opcode, &event_base, &error_base, &major, &minor)
                   ? int32_t(event_base)
                   : -1;
        xkb_event_base_.store(base);
    }
    return base;
}

bool x11_display_t::keyboard_change_queued() {
    keyboard_notice_scan_t scan;
    scan.xkb_event_base = xkb_base();
    XEvent event;
    (void)XCheckIfEvent(native_, &event, note_keyboard_notice, reinterpret_cast<XPointer>(&scan));
    return scan.found;
}

namespace {
struct state_notice_scan_t {
    int32_t xkb_event_base = -1;
    unsigned long from_serial = 0;
    int32_t group = 0;
    uint8_t mods = 0;
    uint32_t leds = 0;
    keyboard_notice_scan_t changes;
};

// Applies a state or indicator notice newer than the record to `scan`'s
// values; false for any other event.
bool apply_state_notice(const XEvent& event, int32_t xkb_event_base, unsigned long from_serial,
                        int32_t& group, uint8_t& mods, uint32_t& leds) {
    if (xkb_event_base < 0 || event.type != xkb_event_base || event.xany.serial < from_serial)
        return false;
    const XkbEvent& xkb = reinterpret_cast<const XkbEvent&>(event);
    if (xkb.any.xkb_type == XkbStateNotify) {
        group = xkb.state.group;
        mods = uint8_t(xkb.state.mods);
        return true;
    }
    if (xkb.any.xkb_type == XkbIndicatorStateNotify) {
        leds = uint32_t(xkb.indicators.state);
        return true;
    }
    return false;
}

Bool note_state_notice(Display* display, XEvent* event, XPointer arg) {
    auto* scan = reinterpret_cast<state_notice_scan_t*>(arg);
    if (!apply_state_notice(*event, scan->xkb_event_base, scan->from_serial, scan->group,
                            scan->mods, scan->leds))
        (void)note_keyboard_notice(display, event, reinterpret_cast<XPointer>(&scan->changes));
    return False;  // looks only: the dispatcher takes the events
}
}  // namespace

void x11_display_t::set_xkb_notices_selected(bool on) {
    if (on)
        (void)xkb_base();  // asked now, not while a notice is dispatched
    std::lock_guard<std::mutex> guard(xkb_state_lock_);
    xkb_notices_selected_ = on;
    xkb_state_.known = false;
}

void x11_display_t::note_xkb_notice(const XEvent& event) {
    std::lock_guard<std::mutex> guard(xkb_state_lock_);
    if (xkb_state_.known && apply_state_notice(event, xkb_base(), xkb_state_.serial,
                                               xkb_state_.group, xkb_state_.mods, xkb_state_.leds))
        xkb_state_.serial = event.xany.serial;
}

bool x11_display_t::core_keyboard_state(int32_t& group, uint8_t& mods, uint32_t& led_mask,
                                        bool* asked, bool* change_queued) {
    std::unique_lock<std::mutex> guard(xkb_state_lock_);
    if (asked)
        *asked = false;
    if (xkb_notices_selected_ && xkb_state_.known) {
        // One look at the queue for both (each look reads the socket).
        state_notice_scan_t scan;
        scan.xkb_event_base = xkb_base();
        scan.changes.xkb_event_base = scan.xkb_event_base;
        scan.from_serial = xkb_state_.serial;
        scan.group = xkb_state_.group;
        scan.mods = xkb_state_.mods;
        scan.leds = xkb_state_.leds;
        XEvent event;
        (void)XCheckIfEvent(native_, &event, note_state_notice, reinterpret_cast<XPointer>(&scan));
        group = scan.group;
        mods = scan.mods;
        led_mask = scan.leds;
        if (change_queued)
            *change_queued = scan.changes.found;
        return true;
    }
    const bool selected = xkb_notices_selected_;
    guard.unlock();
    XkbStateRec state;
    const bool ok = xkb_get_state_and_leds(XkbUseCoreKbd, state, led_mask);
    group = state.group;
    mods = state.mods;
    if (asked)
        *asked = true;
    guard.lock();
    // Primed only when the dispatcher was selecting before the request went
    // out, so that every later change comes as a notice.
    if (ok && selected && xkb_notices_selected_) {
        xkb_state_.known = true;
        xkb_state_.serial = LastKnownRequestProcessed(native_);
        xkb_state_.group = group;
        xkb_state_.mods = mods;
        xkb_state_.leds = led_mask;
    }
    guard.unlock();
    if (change_queued)
        *change_queued = keyboard_change_queued();
    return ok;
}

void x11_display_t::refresh_keyboard_mapping() {
    // XkbRefreshKeyboardMapping reloads Xlib's core keysym cache only for a
    // map notify; a synthesized one covering every keycode does that.
    XkbMapNotifyEvent event;
    std::memset(&event, 0, sizeof event);
    event.type = 0;
    event.xkb_type = XkbMapNotify;
    event.display = native_;
    event.device = XkbUseCoreKbd;
    event.changed = XkbKeySymsMask;
    int lo = 0, hi = 0;
    XDisplayKeycodes(native_, &lo, &hi);
    event.min_key_code = lo;
    event.max_key_code = hi;
    event.first_key_sym = lo;
    event.num_key_syms = hi - lo + 1;
    XkbRefreshKeyboardMapping(&event);
}

void x11_display_t::free(void* data) {
    if (data)
        XFree(data);
}

uint32_t x11_display_t::keysym_to_utf32(x11_keysym_t keysym) {
    return xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
}

std::vector<x11_xi_device_t> x11_display_t::xi_query_device(int32_t device_id) {
    std::vector<x11_xi_device_t> out;
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(native_, device_id, &count);
    if (!info)
        return out;
    out.reserve(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        x11_xi_device_t device;
        device.id = info[i].deviceid;
        device.use = info[i].use;
        device.attachment = info[i].attachment;
        device.enabled = info[i].enabled;
        device.name = info[i].name ? info[i].name : "";
        out.push_back(std::move(device));
    }
    XIFreeDeviceInfo(info);
    return out;
}

void x11_display_t::xi_select_events(x11_window_id_t window, int32_t device_id, const uint8_t* mask,
                                     int32_t mask_bytes) {
    XIEventMask event_mask = event_mask_of(device_id, mask, mask_bytes);
    XISelectEvents(native_, window, &event_mask, 1);
}

void x11_display_t::xi_change_property(int32_t device_id, x11_atom_t property, x11_atom_t type,
                                       int32_t format, int32_t mode, const uint8_t* data,
                                       int32_t item_count) {
    XIChangeProperty(native_, device_id, property, type, format, mode,
                     const_cast<unsigned char*>(data), item_count);
}

int32_t x11_display_t::xi_grab_device(int32_t device_id, x11_window_id_t window,
                                      const uint8_t* mask, int32_t mask_bytes) {
    XIEventMask event_mask = event_mask_of(device_id, mask, mask_bytes);
    return XIGrabDevice(native_, device_id, window, CurrentTime, 0, GrabModeAsync, GrabModeAsync,
                        True, &event_mask);
}

void x11_display_t::xi_ungrab_device(int32_t device_id) {
    XIUngrabDevice(native_, device_id, CurrentTime);
}

bool x11_display_t::xi_get_property_u8(int32_t device_id, x11_atom_t property,
                                       std::vector<uint8_t>& out) {
    out.clear();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XIGetProperty(native_, device_id, property, 0, 1024, False, AnyPropertyType, &type, &format,
                      &count, &after, &data) != Success)
        return false;
    bool ok = data && format == 8;
    if (ok)
        out.assign(data, data + count);
    if (data)
        XFree(data);
    return ok;
}

void x11_display_t::install_error_handler() { XSetErrorHandler(x11_error_handler); }

void x11_display_t::add_error_listener(x11_error_listener_t* listener) {
    listener_list_t& list = listener_list();
    mutex_guard_t guard(list.lock);
    if (std::find(list.listeners.begin(), list.listeners.end(), listener) == list.listeners.end())
        list.listeners.push_back(listener);
}

void x11_display_t::remove_error_listener(x11_error_listener_t* listener) {
    listener_list_t& list = listener_list();
    mutex_guard_t guard(list.lock);
    auto it = std::find(list.listeners.begin(), list.listeners.end(), listener);
    if (it != list.listeners.end())
        list.listeners.erase(it);
}

x11_xinput_t::x11_xinput_t(const x11_display_ptr_t& display) : display_(display) {
    int opcode = -1, event = 0, error = 0;
    if (!XQueryExtension(display_->native(), "XInputExtension", &opcode, &event, &error))
        return;
    opcode_ = opcode;
    int major = 2, minor = 2;
    available_ = XIQueryVersion(display_->native(), &major, &minor) == Success;
}

x11_xinput_t::~x11_xinput_t() = default;

x11_xkb_t::x11_xkb_t(const x11_display_ptr_t& display) : display_(display) {
    XkbIgnoreExtension(False);
    int major = 1, minor = 0;
    if (!XkbLibraryVersion(&major, &minor))
        return;
    int opcode = 0, event = 0, error = 0;
    major = 1;
    minor = 0;
    available_ = XkbQueryExtension(display_->native(), &opcode, &event, &error, &major, &minor);
}

x11_xkb_t::~x11_xkb_t() = default;

x11_dpms_t::x11_dpms_t(const x11_display_ptr_t& display) : display_(display) {
    Display* native = display_->native();
    int event_base = 0, error_base = 0;
    if (!DPMSQueryExtension(native, &event_base, &error_base))
        return;
    present_ = true;
    // Asking only: DPMSEnable here would switch DPMS on for every client of
    // the display as a side effect of a query.
    CARD16 level = 0;
    BOOL state = False;
    if (DPMSInfo(native, &level, &state))
        enabled_ = state == True;
}

x11_dpms_t::~x11_dpms_t() = default;

}  // namespace base
