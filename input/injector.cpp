#include "input/injector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/system/own_focus.h"
#include "base/text/string_view.h"
#include "input/keyboard.h"
#include "x11/layer.h"

namespace input {
namespace {

constexpr uint32_t flag_left_down = 0x0001, flag_left_up = 0x0002;
constexpr uint32_t flag_right_down = 0x0004, flag_right_up = 0x0008;
constexpr uint32_t flag_middle_down = 0x0010, flag_middle_up = 0x0020;
constexpr uint32_t flag_no_wheel = 0x0400;
constexpr uint8_t bad_window = 3;

bool contains(const std::vector<uint16_t>& codes, uint16_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

void remove(std::vector<uint16_t>& codes, uint16_t code) {
    codes.erase(std::remove(codes.begin(), codes.end(), code), codes.end());
}

}  // namespace

// The toolkit's own record: a copy kept here would never hear of a focus.
uint64_t focused_window_id() { return base::own_focus_get(); }
void set_focused_window_id(uint64_t window) { base::own_focus_set(window); }
void clear_focused_window_id(uint64_t window) { base::own_focus_clear_if(window); }

input_injector_t::input_injector_t(i_blocked_devices_listener* listener,
                                   const base::config_store_t* config, method_t method)
    : local_input_blocker_t(listener, method),
      logger_("input_injector"),
      display_(x11::display()),
      dispatcher_(x11::event_dispatcher()),
      keyboard_(std::make_unique<xkb_keyboard_t>()) {
    screen_ = display_->default_screen();
    base::x11_display_t::add_error_listener(this);
    base::string_t value;
    if (config && config->get_from(base::config_store_t::all_layers, "qx.debug.dump_inject_keys",
                                   value, nullptr, nullptr))
        dump_keys_ = value == "true" || value == "t" || value == "1";
    (void)keyboard_->refresh();
}

input_injector_t::~input_injector_t() {
    release_all_keys();
    base::x11_display_t::remove_error_listener(this);
}

template <typename F>
void input_injector_t::on_x_thread(F&& work) {
    if (dispatcher_->is_own_thread())
        work();
    else
        dispatcher_->send(base::closure_t([&work] { work(); }));
}

fiber::msg_loop_t* input_injector_t::x_loop() const {
    return dispatcher_ && dispatcher_->is_running() ? dispatcher_.get() : nullptr;
}

bool input_injector_t::inject_key(const key_event_t& event) {
    bool result = false;
    on_x_thread([&] { result = inject_key_here(event); });
    return result;
}

bool input_injector_t::inject_virtual_key(uint8_t virtual_key, bool up) {
    uint16_t code = 0;
    if (!vk_kc_table_code(virtual_key, code))
        return true;
    return inject_key(key_event_t(op_key, code, up ? key_event_t::flag_up : 0, 0, 0));
}

bool input_injector_t::type_text(const base::string_t& text,
                                 const base::callback_t<bool()>& go_on) {
    base::utf8_cursor_t cursor(text);
    try {
        for (uint32_t c = cursor.current(); c != 0; cursor.advance(), c = cursor.current()) {
            key_event_t press(op_char, KC_INVALID, 0, 0, 0);
            press.value = c;
            key_event_t release = press;
            release.flags = key_event_t::flag_up;
            if (go_on && !go_on())
                return false;
            // The press and its release in one visit to the X thread.
            bool typed = false;
            on_x_thread([&] { typed = inject_key_here(press) && inject_key_here(release); });
            if (!typed)
                return false;
        }
    } catch (const base::exception_t&) {
        return false;  // the text ends inside a character
    }
    return true;
}

bool input_injector_t::emit(uint8_t keycode, bool up) {
    xkb_keyboard_t& k = *keyboard_;
    const bool pending = pending_keycode_ != 0 && pending_char_ != 0;
    if (pending && keycode != 0 && keycode != pending_keycode_) {
        release_pending();
        (void)k.fake_key(keycode, !up, 0);
        return true;
    }
    if (pending) {
        // A typed character's key went up with its press: only a key still
        // held (an auto-repeated one) needs its release sent.
        if (!up || k.holds_key(pending_keycode_))
            (void)k.fake_key(pending_keycode_, !up, 0);
    } else if (keycode != 0)
        (void)k.fake_key(keycode, !up, 0);
    if (up && pending) {
        (void)k.restore_modifiers();
        pending_keycode_ = 0;
        pending_char_ = 0;
    }
    return true;
}

void input_injector_t::release_pending() {
    xkb_keyboard_t& k = *keyboard_;
    if (k.is_spare_keycode(pending_keycode_))
        k.release_spare_keycode(pending_keycode_, false);
    else
        (void)k.fake_key(pending_keycode_, false, 0);
    (void)k.restore_modifiers();
    pending_keycode_ = 0;
    pending_char_ = 0;
}

bool input_injector_t::emit_spare(uint8_t keycode, bool up) {
    xkb_keyboard_t& k = *keyboard_;
    (void)k.set_modifiers(uint8_t(k.current_modifiers() & 0x33), false);
    if (up) {
        k.release_spare_keycode(keycode, false);
        (void)k.restore_modifiers();
        pending_keycode_ = 0;
        pending_char_ = 0;
        return true;
    }
    if (k.fake_key(keycode, true, 0))
        (void)k.fake_key(keycode, false, 0);
    return true;
}

bool input_injector_t::inject_key_here(const key_event_t& event) {
    xkb_keyboard_t& k = *keyboard_;
    xkb_keyboard_lock_t user_lock(&k);
    if (dump_keys_)
        logger_.info("inject %s code %u value %u [%s]", event.op_name(), event.code, event.value,
                     event.flags_text().c_str());
    const uint64_t focused = focused_window_id();
    if (focused != 0 && !keys_allowed_for(focused)) {
        release_all_keys();
        return false;
    }
    uint8_t keycode = 0;
    if (!keycode_of(event.code, keycode))
        keycode = 0;
    const bool up = event.up();
    // One round trip before the key: the modifiers and the LEDs together.
    uint8_t mods0 = 0, leds0 = 0;
    bool quiet = false;
    (void)k.refresh(&mods0, &leds0, &quiet);

    const bool character = event.op == op_char || event.op == op_char_key;
    if (event.op == op_key) {
        if (keycode == 0) {
            log_refusal("key code %u has no key", event.code);
            return false;
        }
        uint8_t m = uint8_t(mods0 & ~0x12);
        if (event.caps_lock())
            m |= 0x02;
        if (event.num_lock())
            m |= 0x10;
        // The state just read answers "already there" without a request.
        // Caps and Num Lock keys leave the Scroll Lock LED as read.
        if (m == mods0 || k.set_modifiers(m, false))
            (void)k.set_scroll_lock_state(event.scroll_lock(), leds0, quiet);
        if (event.code == KC_CAPSLOCK || event.code == KC_NUM_LOCK || event.code == KC_SCROLL)
            return true;
        if (up) {
            remove(pressed_codes_, event.code);
            return emit(keycode, true);
        }
        if (!contains(pressed_codes_, event.code))
            pressed_codes_.push_back(event.code);
    } else if (character) {
        // Values from the peer: only Unicode scalar values are characters.
        if (!is_typable_code_point(event.value)) {
            log_refusal("character value %#x refused", event.value);
            return false;
        }
        if (contains(pressed_codes_, event.code)) {
            (void)k.fake_key(keycode, false, 0);
            remove(pressed_codes_, event.code);
        }
        const bool pending = pending_keycode_ != 0 && pending_char_ != 0;
        if (up) {
            if (pending && k.is_spare_keycode(pending_keycode_))
                return emit_spare(k.spare_keycode_for(pending_char_, true), true);
            return emit(keycode, true);
        }
        if (pending && pending_char_ == event.value) {
            // Auto-repeat of the character held.
            if (k.is_spare_keycode(pending_keycode_))
                return emit_spare(k.spare_keycode_for(pending_char_, true), false);
            keycode = pending_keycode_;
        } else {
            if (pending)
                release_pending();
            const bool plain =
                !contains(pressed_codes_, KC_RALT) && (k.current_modifiers() & (0x04 | 0x40)) != 0;
            xkb_key_entry_t entry;
            if (k.type_character(event.value, &entry, plain)) {
                pending_keycode_ = entry.keycode;
                pending_char_ = event.value;
                return true;
            }
            k.release_pressed_keys(false);
            pressed_codes_.clear();
            if (remap_window_.elapsed_us() >= 1'000'000) {
                remap_window_.restart();
                remaps_in_window_ = 0;
            }
            if (remaps_in_window_ >= max_remaps_per_second) {
                log_refusal("character U+%04X refused: too many keymap changes", event.value);
                return false;
            }
            const uint8_t spare = k.spare_keycode_for(event.value, true);
            if (spare == 0) {
                log_refusal("character U+%04X cannot be typed", event.value);
                return false;
            }
            ++remaps_in_window_;
            pending_keycode_ = spare;
            pending_char_ = event.value;
            return emit_spare(spare, false);
        }
    } else if (up) {
        return emit(keycode, true);
    }
    // A press: AltGr after a left Control is AltGr alone.
    if (contains(pressed_codes_, KC_LCTRL) && event.code == KC_RALT) {
        uint8_t control = 0;
        if (keycode_of(KC_LCTRL, control))
            (void)k.fake_key(control, false, 0);
        remove(pressed_codes_, KC_LCTRL);
    }
    return emit(keycode, false);
}

void input_injector_t::log_refusal(const char* fmt, uint32_t value) {
    if (log_window_.elapsed_us() >= 1'000'000) {
        if (lines_left_out_ > 0)
            logger_.info("%u more refusals not logged", lines_left_out_);
        log_window_.restart();
        lines_in_window_ = 0;
        lines_left_out_ = 0;
    }
    if (lines_in_window_ >= 5) {
        ++lines_left_out_;
        return;
    }
    ++lines_in_window_;
    logger_.log(base::log_info, fmt, value);
}

bool input_injector_t::keys_allowed_for(uint64_t window) {
    Display* d = display_->native();
    const Window root = display_->default_root_window();
    if (window == root)
        return true;
    {
        base::mutex_guard_t guard(probe_lock_);
        probe_error_code_ = 0;
    }
    bool result = true;
    Window current = Window(window);
    for (;;) {
        {
            base::mutex_guard_t guard(probe_lock_);
            probe_window_ = current;
        }
        {
            base::mutex_guard_t guard(windows_lock_);
            if (std::find(protected_.begin(), protected_.end(), current) != protected_.end()) {
                result = false;
                break;
            }
        }
        Window tree_root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, current, &tree_root, &parent, &children, &count)) {
            display_->sync(false);
            base::mutex_guard_t guard(probe_lock_);
            // A window that is gone protects nothing; any other error does.
            result = probe_error_code_ == bad_window;
            break;
        }
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            break;
        current = parent;
    }
    base::mutex_guard_t guard(probe_lock_);
    probe_window_ = 0;
    return result;
}

bool input_injector_t::pointer_allowed_at(int32_t x, int32_t y) {
    Display* d = display_->native();
    const Window root = display_->default_root_window();
    std::vector<uint64_t> windows = protected_windows();
    if (windows.empty())
        return true;
    // The top-level window that the event will land on: the one at the
    // point in stacking order, not the one under the pointer now.
    Window at_point = 0;
    int rx = 0, ry = 0;
    XTranslateCoordinates(d, root, root, x, y, &rx, &ry, &at_point);
    bool allowed = true;
    for (uint64_t w : windows) {
        if (w == root)
            continue;
        Window top = Window(w);
        bool failed = false;
        for (int step = 0; step < 999; ++step) {
            Window tree_root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(d, top, &tree_root, &parent, &children, &count)) {
                failed = true;
                break;
            }
            if (children)
                XFree(children);
            if (parent == root || parent == 0)
                break;
            top = parent;
        }
        if (failed) {
            logger_.info("protected window %#lx is gone", static_cast<unsigned long>(w));
            unprotect_window(w);
            continue;
        }
        if (top != at_point)
            continue;
        XWindowAttributes attributes;
        Window child = 0;
        int wx = 0, wy = 0;
        if (!XGetWindowAttributes(d, Window(w), &attributes) ||
            !XTranslateCoordinates(d, Window(w), root, 0, 0, &wx, &wy, &child))
            continue;
        if (x >= wx && x <= wx + attributes.width && y >= wy && y <= wy + attributes.height)
            allowed = false;
    }
    return allowed;
}

bool input_injector_t::press_button(uint32_t button, bool press) {
    const bool ok = display_->fake_button_event(button, press, 0) != 0;
    auto it = std::find(pressed_buttons_.begin(), pressed_buttons_.end(), button);
    if (press && it == pressed_buttons_.end())
        pressed_buttons_.push_back(button);
    else if (!press && it != pressed_buttons_.end())
        pressed_buttons_.erase(it);
    return ok;
}

bool input_injector_t::inject_pointer(int32_t x, int32_t y, uint32_t flags, int16_t wheel) {
    bool result = false;
    on_x_thread([&] {
        // XTest coordinates are 16-bit: clamp first, so that the point
        // tested is the point the event lands on.
        x = std::clamp(x, 0, std::max(0, display_->screen_width() - 1));
        y = std::clamp(y, 0, std::max(0, display_->screen_height() - 1));
        const bool allowed = pointer_allowed_at(x, y);
        if (flags != 0 && !allowed)
            return;
        Display* d = display_->native();
        if (flags == 0) {
            display_->fake_motion_event(screen_, x, y, 0);
        } else {
            Window root = 0, child = 0;
            int px = 0, py = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            XQueryPointer(d, display_->default_root_window(), &root, &child, &px, &py, &wx, &wy,
                          &mask);
            if (px != x || py != y)
                display_->fake_motion_event(screen_, x, y, 0);
            if (flags & flag_right_down)
                (void)press_button(3, !(flags & flag_right_up));
            else if (flags & flag_right_up)
                (void)press_button(3, false);
            else if (flags & (flag_left_down | flag_left_up | flag_middle_down | flag_middle_up)) {
                const bool middle = flags & (flag_middle_down | flag_middle_up);
                const bool release = (flags & flag_middle_up) ||
                                     ((flags & flag_left_up) && !(flags & flag_middle_down));
                (void)press_button(middle ? 2 : 1, !release);
            }
        }
        // Wheel clicks change what is under the pointer: never over a
        // protected window.
        if (wheel != 0 && (flags == 0 || !(flags & flag_no_wheel)) && allowed) {
            const uint32_t button = wheel > 0 ? 4 : 5;
            (void)press_button(button, true);
            (void)press_button(button, false);
        }
        display_->sync(false);
        result = allowed;
    });
    return result;
}

bool input_injector_t::inject_relative_pointer(int32_t, int32_t) { return false; }
bool input_injector_t::inject_touch() { return false; }

void input_injector_t::release_all_keys() {
    on_x_thread([this] {
        keyboard_->release_pressed_keys(true);
        for (uint32_t button : std::vector<uint32_t>(pressed_buttons_))
            (void)press_button(button, false);
        display_->sync(false);
        pressed_codes_.clear();
        pending_keycode_ = 0;
        pending_char_ = 0;
        if (keyboard_->modifiers_saved())
            (void)keyboard_->restore_modifiers();
    });
}

void input_injector_t::protect_window(uint64_t window) {
    base::mutex_guard_t guard(windows_lock_);
    if (std::find(protected_.begin(), protected_.end(), window) == protected_.end())
        protected_.push_back(window);
}

void input_injector_t::unprotect_window(uint64_t window) {
    base::mutex_guard_t guard(windows_lock_);
    protected_.erase(std::remove(protected_.begin(), protected_.end(), window), protected_.end());
}

std::vector<uint64_t> input_injector_t::protected_windows() const {
    base::mutex_guard_t guard(windows_lock_);
    return protected_;
}

void input_injector_t::on_error(const base::x11_error_t& error) {
    if (error.error_code == bad_window)
        unprotect_window(error.resource_id);
    base::mutex_guard_t guard(probe_lock_);
    if (error.resource_id == probe_window_ && probe_window_ != 0)
        probe_error_code_ = error.error_code;
}

}  // namespace input
