// input/injector.h: turns the viewing peer's key, text and pointer events
// into XTest events on the controlled display, never into the system's own
// protected windows, and releases everything it pressed when input ends.
// It is also the local input blocker (one object per backend).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"
#include "base/time/clock.h"
#include "input/input_blocker.h"
#include "input/key_event.h"
#include "x11/display.h"

namespace base {
class config_store_t;
}
namespace fiber {
class msg_loop_t;
}

namespace input {

class xkb_keyboard_t;

// The X window of this process's own window that holds the keyboard focus
// (0: none): the focus record of base/system/own_focus.h, which the widget
// layer sets on focus-in and clears on focus-out. Any thread.
uint64_t focused_window_id();
void set_focused_window_id(uint64_t window);
// Clears it only while it still names `window`.
void clear_focused_window_id(uint64_t window);

// Every entry point runs on the X event thread (sent there from elsewhere)
// and answers its refusal at once when that thread does not run. Values from
// the peer are checked: unknown key codes, code points that are not Unicode
// scalar values and points off the screen are refused or clamped.
class input_injector_t : public local_input_blocker_t, public base::x11_error_listener_t {
public:
    // `listener` and `config` are borrowed (may be null); the blocker part
    // still needs start().
    explicit input_injector_t(i_blocked_devices_listener* listener,
                              const base::config_store_t* config = nullptr,
                              method_t method = method_t::automatic);
    input_injector_t(const input_injector_t&) = delete;
    input_injector_t& operator=(const input_injector_t&) = delete;
    // Releases every key and button it still holds.
    ~input_injector_t() override;

    bool inject_key(const key_event_t& event);
    // A Windows virtual key; one the table lacks is accepted and ignored.
    bool inject_virtual_key(uint8_t virtual_key, bool up);
    // Presses and releases each character, each handed to the X thread on
    // its own; false at the first refusal, or when `go_on` (asked before
    // each character, may be empty) answers false.
    bool type_text(const base::string_t& text, const base::callback_t<bool()>& go_on = nullptr);
    // `flags`: 0x01/0x02 left down/up, 0x04/0x08 right, 0x10/0x20 middle,
    // 0x400 no wheel. The point is clamped to the screen first. False when a
    // protected window is at the point (only a plain motion is injected).
    bool inject_pointer(int32_t x, int32_t y, uint32_t flags, int16_t wheel);
    bool inject_relative_pointer(int32_t dx, int32_t dy);
    bool inject_touch();
    // Characters without a key remap the keyboard (every X client then
    // reloads its keymap): at most this many new ones a second, the rest
    // are refused.
    static constexpr uint32_t max_remaps_per_second = 20;

    // Releases every key (spare keycodes included) and button pressed
    // through the injector, forgets the pending character and brings the
    // saved modifier state back.
    void release_all_keys();

    void protect_window(uint64_t window);
    void unprotect_window(uint64_t window);
    std::vector<uint64_t> protected_windows() const;

    xkb_keyboard_t& keyboard() { return *keyboard_; }
    // The X event thread's loop, on which the entry points run without a
    // hop; null while that thread does not run.
    fiber::msg_loop_t* x_loop() const;
    void on_error(const base::x11_error_t& error) override;

private:
    template <typename F>
    void on_x_thread(F&& work);
    bool inject_key_here(const key_event_t& event);
    bool emit(uint8_t keycode, bool up);
    bool emit_spare(uint8_t keycode, bool up);
    void release_pending();
    bool keys_allowed_for(uint64_t window);
    bool pointer_allowed_at(int32_t x, int32_t y);
    bool press_button(uint32_t button, bool press);
    // A peer can send refusals in a flood: a few lines a second, and the
    // count of those left out.
    void log_refusal(const char* fmt, uint32_t value);

    base::logger_t logger_;
    bool dump_keys_ = false;
    base::x11_display_ptr_t display_;
    base::x11_event_dispatcher_ptr_t dispatcher_;
    std::unique_ptr<xkb_keyboard_t> keyboard_;
    int32_t screen_ = 0;
    mutable base::recursive_mutex_t windows_lock_;
    std::vector<uint64_t> protected_;
    base::recursive_mutex_t probe_lock_;
    uint64_t probe_window_ = 0;
    uint8_t probe_error_code_ = 0;
    std::vector<uint16_t> pressed_codes_;
    std::vector<uint32_t> pressed_buttons_;
    uint8_t pending_keycode_ = 0;
    uint32_t pending_char_ = 0;
    base::stopwatch_t remap_window_;
    uint32_t remaps_in_window_ = 0;
    base::stopwatch_t log_window_;
    uint32_t lines_in_window_ = 0;
    uint32_t lines_left_out_ = 0;
};

}  // namespace input
