// input/keyboard.h: the keyboard context of the X display. It turns a
// character into XTest key events that produce exactly that character on the
// active layout (binding spare keycodes for characters no key produces),
// brings the modifier state to what a character needs and back, remembers
// the keys it holds down, and names the active layouts.
//
// Every X request runs on the X event thread "x11": an operation called on
// another thread hands itself there and waits. When that thread does not run,
// the operation returns its "failed" value (0, false, not found) at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "x11/display.h"
#include "x11/event_dispatcher.h"

namespace input {

// One layout of the XKB symbols name; index = keyboard group.
struct keyboard_layout_t {
    base::string_t layout;  // "unknown" when no layout answers
    base::string_t variant;
    base::string_t name;  // "layout_variant", or the layout alone
};

// How one key produces one character.
struct xkb_key_entry_t {
    uint32_t code_point = 0;
    uint8_t keycode = 0;
    uint64_t keysym = 0;
    uint32_t group = 0;
    uint8_t modifiers = 0;  // the modifier mask that yields the character

    bool operator==(const xkb_key_entry_t&) const = default;
};

// A keycode that carries no symbol, bound on demand to a character.
struct spare_keycode_t {
    uint8_t keycode = 0;
    bool bound = false;
    uint32_t code_point = 0;  // 0 while unbound
    bool pressed = false;

    bool operator==(const spare_keycode_t&) const = default;
};

// The keys that set one modifier bit, in the order they are tried.
struct modifier_key_t {
    int32_t mask = 0;
    std::vector<uint64_t> keysyms;
};

// Keypad keysyms whose meaning depends on Num Lock.
bool is_keypad_keysym(uint64_t keysym);
// Function, cursor, keypad and modifier keysyms, ISO_Level3_Shift and space:
// keys sent as keys rather than characters.
bool is_function_keysym(uint64_t keysym);

// The character a keysym yields with `modifiers` (Lock upper-cases, Control
// makes control characters), 0 for none. Independent of the process locale.
uint32_t translate_keysym(uint64_t keysym, uint8_t modifiers);

// The layouts named by an XKB symbols name such as
// "pc+us+ru:2+inet(evdev)+group(alt_shift_toggle)": the parts after a "pc..."
// part up to the next "group..."/"inet..."/"pc..." part.
std::vector<keyboard_layout_t> parse_symbols_name(const base::string_t& symbols);
keyboard_layout_t parse_layout_part(const base::string_t& part);

// The spare keycodes of a core mapping (`keysyms` holds `per_keycode`
// keysyms for each keycode from `minimum` to `maximum`): every keycode other
// than 8 that carries no keysym at all.
std::vector<spare_keycode_t> find_spare_keycodes(int32_t minimum, int32_t maximum,
                                                 int32_t per_keycode,
                                                 const std::vector<uint64_t>& keysyms);

// Whether a code point may be typed: a Unicode scalar value (no surrogate,
// at most 0x10FFFF) other than 0.
bool is_typable_code_point(uint32_t code_point);

class xkb_keyboard_t {
public:
    // Takes the process-wide display and dispatcher (x11/layer.h) and builds
    // the Xkb record on the X event thread. The tables stay empty until the
    // first refresh.
    xkb_keyboard_t();
    xkb_keyboard_t(const xkb_keyboard_t&) = delete;
    xkb_keyboard_t& operator=(const xkb_keyboard_t&) = delete;
    // Releases the keys it still holds, maps every keycode it bound (keycode
    // 8 included) back to no symbol and takes Scroll_Lock out of Mod3 when it
    // put it there. Destroy it before the X11 layer shuts down.
    ~xkb_keyboard_t();

    // Rebuilds the key and spare tables when the layouts or the group
    // changed since the last call (releasing held and spare keys first);
    // true then. Cheap otherwise: one state request, the layout names being
    // asked again only after a keyboard change notice. `modifiers`, when
    // given, receives current_modifiers() as of the end of the call; `leds`,
    // when given, led_state() read in the same round trip (unless the
    // tables were rebuilt: then read after). `quiet`, when given, is set
    // when no keyboard change was seen or waits in the queue: a caller that
    // goes on at once may pass it on below.
    bool refresh(uint8_t* modifiers = nullptr, uint8_t* leds = nullptr, bool* quiet = nullptr);
    // The effective keyboard group (0..3).
    int32_t current_group();
    // The effective modifier mask after every request sent so far, with
    // Mod3 (0x20) cleared: Mod3 may carry Scroll Lock.
    uint8_t current_modifiers();
    // LED bits 0..2 (bit 2 Scroll Lock).
    uint8_t led_state();
    uint8_t keysym_to_keycode(uint64_t keysym);
    uint32_t keysym_to_utf32(uint64_t keysym);
    // The mask of the first modifier row listing the keysym.
    bool modifier_of_keysym(uint64_t keysym, uint8_t& mask) const;

    // Layouts and Scroll Lock.
    bool update_layouts();
    // The layout of the current group, or layout "unknown" (empty variant
    // and name) when the group has none.
    keyboard_layout_t current_layout();
    // `quiet`: refresh() just found no keyboard change, so the answer kept
    // since the last change stands without another look at the queue.
    bool scroll_lock_is_modifier(bool quiet = false);
    bool set_scroll_lock_modifier(bool bind, bool quiet = false);
    // `known_leds`: led_state() as just read, or -1 to read it here.
    bool set_scroll_lock_state(bool on, int32_t known_leds = -1, bool quiet = false);

    // Key table and spare keycodes.
    void rebuild_key_table();
    // The key for `code_point` under the current modifiers: a spare keycode
    // bound to it first, else the table entry whose mask equals the current
    // modifiers, else the first entry. False for 0, a non-scalar value or a
    // character no key produces.
    bool find_key(uint32_t code_point, xkb_key_entry_t& entry);
    bool is_printable_key(uint8_t modifiers, uint8_t keycode);
    // Binds a free spare keycode (keycode 8 when none is free) to the
    // character; 0 when it has no keysym or is not a Unicode scalar value.
    // X event thread only (ends the process elsewhere).
    uint8_t spare_keycode_for(uint32_t code_point, bool all_levels);
    bool is_spare_keycode(uint8_t keycode);
    // Sends the key's release; unbinds it when forced or when no spare is
    // left unpressed, else keeps it bound for the next use.
    void release_spare_keycode(uint8_t keycode, bool force);
    void unbind_all_spare_keycodes();
    void release_spare_keycodes(bool empty_table);

    // Key emission and modifier state.
    // One XTest key event and a sync; true when the server accepted it.
    bool fake_key(uint8_t keycode, bool press, uint32_t delay_ms);
    // Whether a key pressed through this context is still down.
    bool holds_key(uint8_t keycode) const;
    // Releases every key pressed through fake_key (spare keys first when
    // asked) and syncs.
    void release_pressed_keys(bool release_spares);
    // Presses, releases or taps modifier keys until the effective mask is
    // `target`; with `save`, remembers the state before for
    // restore_modifiers. False when the target could not be reached (the
    // saved state is then restored) or a save is still pending.
    bool set_modifiers(uint8_t target, bool save);
    bool restore_modifiers();
    // Types one character: the key from find_key with its modifiers (left
    // set, saved for restore_modifiers) unless `plain`. False when no key
    // produces it: the caller binds a spare keycode. X event thread only
    // (ends the process elsewhere).
    bool type_character(uint32_t code_point, xkb_key_entry_t* entry_out, bool plain);

    // The callers' lock around a refresh-look-up-type sequence; the context
    // never takes it itself.
    void lock_user() { user_lock_.lock(); }
    void unlock_user() { user_lock_.unlock(); }

    // Snapshots for tests and logs.
    std::vector<xkb_key_entry_t> key_table() const;
    std::vector<spare_keycode_t> spare_keycodes() const;
    std::vector<uint32_t> pressed_keycodes() const;
    std::vector<keyboard_layout_t> layouts() const;
    base::string_t symbols_name() const;
    int32_t table_group() const;
    const std::vector<modifier_key_t>& modifier_keys() const { return modifier_keys_; }
    bool modifiers_saved() const;
    uint8_t saved_modifiers() const;

private:
    template <typename F>
    void on_x_thread(F&& work);
    void require_x_thread(const char* operation) const;
    bool fake_key_locked(uint8_t keycode, bool press, uint32_t delay_ms);
    // A press and a release of `keycode` with one sync after both.
    bool tap_key_locked(uint8_t keycode);
    void release_spare_keycode_locked(uint8_t keycode, bool force);
    void bind_keycode(uint8_t keycode, const uint64_t* keysyms, int32_t per_keycode);

    std::vector<modifier_key_t> modifier_keys_;
    base::logger_t logger_;
    base::x11_display_ptr_t display_;
    base::x11_event_dispatcher_ptr_t dispatcher_;
    std::unique_ptr<base::x11_xkb_t> xkb_;

    mutable base::recursive_mutex_t layouts_lock_;
    uint8_t saved_mask_ = 0;  // the three modifier-save bytes (atomic ops)
    uint8_t saved_flag_ = 0;
    uint8_t restoring_flag_ = 0;
    std::vector<keyboard_layout_t> layouts_;
    base::string_t symbols_name_;

    std::vector<xkb_key_entry_t> key_table_;
    std::vector<spare_keycode_t> spares_;
    uint8_t current_modifiers_ = 0;
    int32_t current_group_ = -1;
    // Keyboard change notices seen by refresh and by the Scroll Lock
    // binding's cache (on the X thread, under the main lock).
    bool layouts_known_ = false;
    uint64_t layout_changes_seen_ = 0;
    bool scroll_binding_known_ = false;
    bool scroll_binding_ = false;
    uint64_t scroll_binding_changes_ = 0;
    base::recursive_mutex_t user_lock_;
    std::vector<uint32_t> pressed_;
    mutable base::recursive_mutex_t main_lock_;

    // What the context changed on the display, undone at destruction.
    bool bound_keycode8_ = false;
    bool inserted_scroll_lock_ = false;
};

// Holds a context's user lock for a scope; a null context holds nothing.
class xkb_keyboard_lock_t {
public:
    explicit xkb_keyboard_lock_t(xkb_keyboard_t* keyboard);
    xkb_keyboard_lock_t(const xkb_keyboard_lock_t&) = delete;
    xkb_keyboard_lock_t& operator=(const xkb_keyboard_lock_t&) = delete;
    ~xkb_keyboard_lock_t();

private:
    xkb_keyboard_t* keyboard_;
};

}  // namespace input
