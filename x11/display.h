// x11/display.h: the process's one Xlib connection to its desktop's display,
// the thin wrappers through which the rest of the system calls Xlib, XTest,
// XInput2 and Xkb, the process-wide X error listeners, and the records of
// what the server's XInput2 and Xkb extensions offer.
//
// No Xlib header is included here (its macros None, Bool, Status break other
// code): Xlib types are forward-declared, and the few Xlib records without a
// tag are passed as the small records below.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"

struct _XDisplay;
union _XEvent;
struct _XkbDesc;
struct _XkbStateRec;
struct xcb_connection_t;

namespace base {

// Xlib's XID-based handles, spelt without Xlib.
using x11_xid_t = unsigned long;
using x11_window_id_t = unsigned long;
using x11_atom_t = unsigned long;
using x11_keysym_t = unsigned long;

// A copy of an XErrorEvent.
struct x11_error_t {
    int32_t type = 0;
    _XDisplay* display = nullptr;
    x11_xid_t resource_id = 0;
    unsigned long serial = 0;
    uint8_t error_code = 0;
    uint8_t request_code = 0;
    uint8_t minor_code = 0;
};

// An object that wants to see X protocol errors. on_error runs on whatever
// thread Xlib reports the error on, with the listener list locked (it may
// add or remove listeners itself).
class x11_error_listener_t {
public:
    virtual ~x11_error_listener_t();
    virtual void on_error(const x11_error_t& error) = 0;
};

// One XInput2 device of XIQueryDevice's answer.
struct x11_xi_device_t {
    int32_t id = 0;
    int32_t use = 0;         // 1 master pointer, 2 master keyboard, 3/4 slave, 5 floating
    int32_t attachment = 0;  // the master of a slave, the paired master of a master
    bool enabled = false;
    std::string name;
};

// What XGetWindowAttributes reports of a window (Xlib's record has no tag).
struct x11_window_attributes_t {
    int32_t x = 0, y = 0, width = 0, height = 0, border_width = 0, depth = 0;
    int32_t window_class = 0;  // InputOutput 1, InputOnly 2
    int32_t map_state = 0;     // IsUnmapped 0, IsUnviewable 1, IsViewable 2
    bool override_redirect = false;
    long all_event_masks = 0;  // every client's selection together
    long your_event_mask = 0;  // this connection's selection
    x11_window_id_t root = 0;
};

// The modifier map of XGetModifierMapping: 8 rows of keys_per_modifier
// keycodes (0 for an empty slot).
struct x11_modifier_map_t {
    int32_t keys_per_modifier = 0;
    std::vector<uint8_t> keycodes;
};

// The connection. Opening it ends the process (explode) when the display
// cannot be opened or lacks XTEST, RANDR 1.3 or XFIXES 5: there is no
// fallback. Xlib is thread-initialised first, so every wrapper may be called
// from any thread; most callers hand their X work to the dispatcher's thread
// "x11" (x11/event_dispatcher.h). X protocol errors never end the process:
// they go to the registered listeners and are otherwise dropped.
class x11_display_t : public ref_counted_t {
public:
    // `name` null or "" opens the default display (DISPLAY). Only
    // x11::open_display constructs one.
    explicit x11_display_t(const char* name);
    x11_display_t(const x11_display_t&) = delete;
    x11_display_t& operator=(const x11_display_t&) = delete;
    ~x11_display_t() override;  // XCloseDisplay

    // connection
    _XDisplay* native() const { return native_; }
    bool is_open() const { return native_ != nullptr; }
    int32_t connection_number() const;
    xcb_connection_t* xcb_connection() const;
    void flush();
    void sync(bool discard);
    // XNextRequest: the serial of the next request (tests and benchmarks
    // count requests with it).
    unsigned long next_request() const;

    // screen
    int32_t default_screen() const;
    x11_window_id_t default_root_window() const;
    int32_t screen_width() const;
    int32_t screen_height() const;
    unsigned long default_colormap(int32_t screen) const;
    int32_t default_depth(int32_t screen) const;
    // Xlib's Visual pointer (an untagged record: passed untyped).
    void* default_visual(int32_t screen) const;

    // extensions
    bool has_extension(const char* name) const;
    // Writes the extension's first event code; false when it is absent.
    bool extension_event_base(const char* name, int32_t& first_event) const;

    // events
    int32_t pending();
    void next_event(_XEvent& event);
    // XSendEvent; the Xlib status.
    int32_t send_event(x11_window_id_t window, bool propagate, long event_mask, _XEvent& event);
    // XGetEventData of a GenericEvent's cookie; true only when it returned
    // True. free_event_data releases what it fetched.
    bool get_event_data(_XEvent& event);
    void free_event_data(_XEvent& event);

    // atoms and properties
    x11_atom_t intern_atom(const char* name, bool only_if_exists);
    // "" for an unknown atom.
    string_t atom_name(x11_atom_t atom);
    // XGetWindowProperty of the whole property (any type, no delete); null
    // when the call fails or the property is missing. The caller releases
    // the data with free().
    uint8_t* get_window_property(x11_window_id_t window, x11_atom_t property,
                                 unsigned long& item_count, x11_atom_t& actual_type,
                                 int32_t& actual_format);
    // True when the root window's "_NET_SUPPORTED" list holds the atom.
    bool wm_supports(const char* atom_name);
    // Whether a window owns "_NET_WM_CM_S<default screen>".
    bool has_compositing_manager();

    // windows
    // XQueryTree; the children (possibly empty) replace `children`.
    [[nodiscard]] bool query_tree(x11_window_id_t window, x11_window_id_t& root,
                                  x11_window_id_t& parent, std::vector<x11_window_id_t>& children);
    [[nodiscard]] bool query_pointer(x11_window_id_t window, x11_window_id_t& root,
                                     x11_window_id_t& child, int32_t& root_x, int32_t& root_y,
                                     int32_t& window_x, int32_t& window_y, uint32_t& buttons);
    [[nodiscard]] bool get_window_attributes(x11_window_id_t window, x11_window_attributes_t& out);
    void translate_coordinates(x11_window_id_t source, x11_window_id_t destination, int32_t x,
                               int32_t y, int32_t& out_x, int32_t& out_y, x11_window_id_t& child);

    // XTest: Xlib status, non-zero when the request was accepted.
    int32_t fake_key_event(uint32_t keycode, bool pressed, uint32_t delay_ms);
    int32_t fake_button_event(uint32_t button, bool pressed, uint32_t delay_ms);
    int32_t fake_motion_event(int32_t screen, int32_t x, int32_t y, uint32_t delay_ms);

    // keyboard
    uint8_t keysym_to_keycode(x11_keysym_t keysym);
    void display_keycodes(int32_t& minimum, int32_t& maximum);
    // The keysyms of `count` keycodes from `first`, keysyms_per_keycode per
    // keycode; empty when the request failed.
    std::vector<x11_keysym_t> get_keyboard_mapping(uint32_t first, int32_t count,
                                                   int32_t& keysyms_per_keycode);
    void change_keyboard_mapping(uint32_t first, int32_t keysyms_per_keycode,
                                 const x11_keysym_t* keysyms, int32_t count);
    // The LED mask of XGetKeyboardControl; 0 when the request failed.
    uint32_t keyboard_led_mask();
    // XGetModifierMapping; false (and `out` empty) when there is none.
    bool get_modifier_mapping(x11_modifier_map_t& out);
    // XSetModifierMapping: MappingSuccess 0, MappingBusy 1, MappingFailed 2;
    // -1 when the map was malformed (not sent).
    int32_t set_modifier_mapping(const x11_modifier_map_t& map);
    x11_keysym_t string_to_keysym(const char* name);
    _XkbDesc* xkb_alloc_keyboard();
    // XkbGetNames; true on Success.
    bool xkb_get_names(uint32_t which, _XkbDesc* description);
    // XkbGetState; true on Success. `state` is zeroed first, so a failure
    // reads group 0, no modifiers.
    bool xkb_get_state(uint32_t device, _XkbStateRec& state);
    // XkbGetState with the LED mask of GetKeyboardControl asked in the same
    // flight: one round trip for both. `led_mask` is 0 when its request
    // failed.
    bool xkb_get_state_and_leds(uint32_t device, _XkbStateRec& state, uint32_t& led_mask);
    _XkbDesc* xkb_get_map(uint32_t which, uint32_t device);
    x11_keysym_t xkb_keycode_to_keysym(uint8_t keycode, int32_t group, int32_t level);
    // XkbFreeKeyboard of every component; null is ignored.
    void xkb_free_keyboard(_XkbDesc* description);
    // Xlib's keyboard cache after a mapping change (XkbRefreshKeyboardMapping
    // of a synthesized map notify): keysym_to_keycode then answers for the
    // server's current mapping.
    void refresh_keyboard_mapping();
    // Keyboard change notices (Xkb map and new-keyboard notifies, core
    // MappingNotify): the event dispatcher counts those it takes from the
    // queue, and keyboard_change_queued tells whether one still waits in
    // Xlib's queue (reading what the socket holds, never blocking). A reader
    // that saw the same count and nothing queued after a round trip knows
    // the keymap, the layout names and the modifier map are unchanged.
    uint64_t keyboard_changes() const;
    void note_keyboard_change();
    bool keyboard_change_queued();
    // The core keyboard's group, effective modifiers and LED mask as the Xkb
    // state and indicator notices tell them, so that a key needs no state
    // request before it. The event dispatcher selects those notices and hands
    // each to note_xkb_notice; notices still waiting in Xlib's queue are read
    // as well (never blocking). While nobody selects them, and for the first
    // read, one round trip asks the server (xkb_get_state_and_leds), which
    // primes the record. `asked` (may be null) tells whether it did;
    // `change_queued` (may be null) receives keyboard_change_queued() as
    // seen by the same look at the queue.
    void set_xkb_notices_selected(bool on);
    void note_xkb_notice(const _XEvent& event);
    bool core_keyboard_state(int32_t& group, uint8_t& mods, uint32_t& led_mask,
                             bool* asked = nullptr, bool* change_queued = nullptr);
    void free(void* data);
    static uint32_t keysym_to_utf32(x11_keysym_t keysym);

    // XInput2
    // Every device of XIQueryDevice(`device_id`: 0 all, 1 all masters); empty
    // on failure.
    std::vector<x11_xi_device_t> xi_query_device(int32_t device_id);
    // XISelectEvents of one mask (`mask_bytes` bytes) for `device_id`.
    void xi_select_events(x11_window_id_t window, int32_t device_id, const uint8_t* mask,
                          int32_t mask_bytes);
    void xi_change_property(int32_t device_id, x11_atom_t property, x11_atom_t type, int32_t format,
                            int32_t mode, const uint8_t* data, int32_t item_count);
    // XIGrabDevice on `window` with CurrentTime, no cursor, asynchronous
    // modes and owner events; the Xlib status (Success 0, AlreadyGrabbed 1...).
    int32_t xi_grab_device(int32_t device_id, x11_window_id_t window, const uint8_t* mask,
                           int32_t mask_bytes);
    // XIUngrabDevice at CurrentTime.
    void xi_ungrab_device(int32_t device_id);
    // The items of an 8-bit property (such as "Device Enabled"); false when
    // the property is missing or of another format.
    bool xi_get_property_u8(int32_t device_id, x11_atom_t property, std::vector<uint8_t>& out);

    // errors
    // Makes x11_error_handler the process's Xlib error handler again (after a
    // toolkit replaced it).
    static void install_error_handler();
    // Adding a listener twice keeps one entry; listeners are called in the
    // order added. The listener is borrowed until removed.
    static void add_error_listener(x11_error_listener_t* listener);
    static void remove_error_listener(x11_error_listener_t* listener);

private:
    _XDisplay* native_ = nullptr;
    std::atomic<uint64_t> keyboard_changes_{0};
    std::atomic<int32_t> xkb_event_base_{-2};  // -2 not asked yet, -1 no Xkb
    int32_t xkb_base();
    // What the notices told, from the request `serial` on (an event's serial
    // is the last request of ours the server had processed: a notice older
    // than the round trip that primed the record has a smaller one).
    struct xkb_state_record_t {
        bool known = false;
        unsigned long serial = 0;
        int32_t group = 0;
        uint8_t mods = 0;
        uint32_t leds = 0;
    };
    std::mutex xkb_state_lock_;
    bool xkb_notices_selected_ = false;
    xkb_state_record_t xkb_state_;
};

using x11_display_ptr_t = ref_ptr_t<x11_display_t>;

// The XInput2 record: whether XInput 2.2 is usable and its major opcode
// (-1 when the extension is absent). Absence is no error.
class x11_xinput_t {
public:
    explicit x11_xinput_t(const x11_display_ptr_t& display);
    x11_xinput_t(const x11_xinput_t&) = delete;
    x11_xinput_t& operator=(const x11_xinput_t&) = delete;
    ~x11_xinput_t();

    int32_t opcode() const { return opcode_; }
    bool is_available() const { return available_; }

private:
    x11_display_ptr_t display_;
    int32_t opcode_ = -1;
    bool available_ = false;
};

// The Xkb record: whether the Xkb extension 1.0 is usable.
class x11_xkb_t {
public:
    explicit x11_xkb_t(const x11_display_ptr_t& display);
    x11_xkb_t(const x11_xkb_t&) = delete;
    x11_xkb_t& operator=(const x11_xkb_t&) = delete;
    ~x11_xkb_t();

    bool is_available() const { return available_; }
    const x11_display_ptr_t& display() const { return display_; }

private:
    x11_display_ptr_t display_;
    bool available_ = false;
};

// The DPMS record: whether DPMS is enabled on the server. Building it only
// asks; it never switches DPMS on for the whole display.
class x11_dpms_t {
public:
    explicit x11_dpms_t(const x11_display_ptr_t& display);
    x11_dpms_t(const x11_dpms_t&) = delete;
    x11_dpms_t& operator=(const x11_dpms_t&) = delete;
    ~x11_dpms_t();

    bool is_enabled() const { return enabled_; }
    // Whether the server offers DPMS at all.
    bool is_present() const { return present_; }

private:
    x11_display_ptr_t display_;
    bool present_ = false;
    bool enabled_ = false;
};

}  // namespace base
