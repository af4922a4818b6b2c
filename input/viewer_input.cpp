#include "input/viewer_input.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace input {

namespace {
constexpr uint32_t keysym_break = 0xff6b;
constexpr uint16_t kc_break = 122;
}  // namespace

i_session_input::~i_session_input() = default;
i_point_mapper_t::~i_point_mapper_t() = default;

viewer_input_forwarder_t::viewer_input_forwarder_t(i_session_input* sink, i_point_mapper_t* view,
                                                   i_key_characters* keyboard)
    : logger_("viewer_input"), sink_(sink), view_(view) {
    if (keyboard)
        composer_ = std::make_unique<dead_key_composer_t>(sink, keyboard);
    if (!sink_)
        logger_.explode("A forwarder needs the session's input.");
    pressed_.reserve(5);
}

viewer_input_forwarder_t::~viewer_input_forwarder_t() { release_all_keys(); }

void viewer_input_forwarder_t::forward_key(const local_key_t& key) {
    uint16_t code = 0;
    if (!code_of(uint8_t(key.keycode), code)) {
        logger_.warning("Key with X keycode %u has no key code.", key.keycode);
        release_all_keys();
        return;
    }
    if (key.keyval == keysym_break)
        code = kc_break;
    // Keys typed with Ctrl+Alt+Shift held go as special keys when the
    // session takes them; otherwise they travel as ordinary keys, so the
    // peer's desktop sees the shortcut.
    constexpr uint8_t special = state_shift | state_control | state_mod1;
    if (key.pressed && (key.state & special) == special) {
        // Auto-repeat of the special key that is down.
        if (code == last_special_)
            return;
        if (sink_->send_special_key(key_event_t(op_key, code, 0, 0, 0))) {
            last_special_ = code;
            return;
        }
    } else if (!key.pressed && code == last_special_) {
        last_special_ = 0;
        (void)sink_->send_special_key(key_event_t(op_key, code, key_event_t::flag_up, 0, 0));
        return;
    }
    uint16_t flags = (key.state & state_lock) ? key_event_t::flag_caps : 0;
    if (!key.pressed)
        flags |= key_event_t::flag_up;
    key_event_t event(op_key, code, flags, 0, 0);
    event.reserved_a = key.keyval;
    event.reserved_b = uint16_t(uint16_t(key.keycode & 0xff) << 8 | key.state);
    const bool translated = composer_ && sink_->translates_keys();
    if (!key.pressed && release_as_pressed(event.code, translated))
        return;
    const bool sent =
        translated ? composer_->process(event, false) : sink_->send_key_event(event, false);
    std::lock_guard lock(pressed_mutex_);
    if (sent && key.pressed) {
        if (!is_pressed(event))
            pressed_.push_back(held_key_t{event, translated});
        return;
    }
    // A release finds its press by the key: the modifier state in the
    // local fields may have changed in between (Shift let go first), and
    // a press left behind would be released a second time later.
    if (auto it = find_held(event.code); it != pressed_.end())
        pressed_.erase(it);
}

std::vector<viewer_input_forwarder_t::held_key_t>::iterator viewer_input_forwarder_t::find_held(
    uint16_t code) {
    return std::find_if(pressed_.begin(), pressed_.end(),
                        [&](const held_key_t& held) { return held.event.code == code; });
}

bool viewer_input_forwarder_t::release_as_pressed(uint16_t code, bool translated) {
    key_event_t held;
    {
        std::lock_guard lock(pressed_mutex_);
        auto it = find_held(code);
        if (it == pressed_.end() || it->translated == translated)
            return false;
        held = it->event;
        pressed_.erase(it);
    }
    // The session changed between key and character travel while the key
    // was down (the peer's layout arrived): a release in the new form would
    // leave the press down on the peer.
    held.flags |= key_event_t::flag_up;
    (void)sink_->send_key_event(held, false);
    return true;
}

void viewer_input_forwarder_t::forward_pointer(uint32_t buttons, int16_t wheel, double x,
                                               double y) {
    // A broken view may hand out any double: nothing is sent for a point
    // that is no number, and the others are clamped before the conversion.
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    constexpr double low = std::numeric_limits<int32_t>::min();
    constexpr double high = std::numeric_limits<int32_t>::max();
    base::int_pair_t point{int32_t(std::clamp(x, low, high)), int32_t(std::clamp(y, low, high))};
    if (view_)
        (void)view_->map_point(point, true);
    (void)sink_->send_pointer(buttons, uint16_t(point.x), uint16_t(point.y), wheel);
}

void viewer_input_forwarder_t::release_all_keys() {
    std::vector<held_key_t> held;
    {
        std::lock_guard lock(pressed_mutex_);
        held.swap(pressed_);
    }
    for (const held_key_t& key : held) {
        key_event_t event = key.event;
        event.flags |= key_event_t::flag_up;
        (void)sink_->send_key_event(event, true);
    }
}

bool viewer_input_forwarder_t::is_pressed(const key_event_t& event) const {
    std::lock_guard lock(pressed_mutex_);
    return std::any_of(pressed_.begin(), pressed_.end(),
                       [&](const held_key_t& held) { return held.event == event; });
}

size_t viewer_input_forwarder_t::held_count() const {
    std::lock_guard lock(pressed_mutex_);
    return pressed_.size();
}

}  // namespace input
