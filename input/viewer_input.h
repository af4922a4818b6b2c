// input/viewer_input.h: the viewer's side of remote input: the session's
// input sink, the page's point conversion and the forwarder that turns
// the remote view's key and pointer events into the session's key and
// pointer events, remembering the keys it sent as held so that all of them
// can be released when the view loses the keyboard.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log/log.h"
#include "base/math/geometry.h"
#include "input/dead_keys.h"
#include "input/key_event.h"

namespace input {

// The session's input as the viewer sends it. Called on the GUI thread.
class i_session_input {
public:
    virtual ~i_session_input();
    // Button flags 0x01/0x02 left down/up, 0x10/0x20 middle, 0x04/0x08
    // right; `wheel` +300 / -300 per notch; x, y in remote pixels.
    virtual bool send_pointer(uint32_t buttons, uint16_t x, uint16_t y, int16_t wheel) = 0;
    // `force`: sent even when input is not allowed (releases).
    virtual bool send_key_event(const key_event_t& event, bool force) = 0;
    virtual bool send_special_key(const key_event_t& event) = 0;
    // Keys travel as characters (the peer's layout differs).
    virtual bool translates_keys() = 0;
    // The view lost the keyboard for longer than a moment.
    virtual void input_focus_lost() = 0;
};

// The page's conversion of view points to remote screen pixels.
class i_point_mapper_t {
public:
    virtual ~i_point_mapper_t();
    // In place; true when the point lay inside the remote screen (else it
    // is clamped into it). Without a picture the point stays and the
    // answer is false.
    virtual bool map_point(base::int_pair_t& point, bool clamp) = 0;
};

// A key of the remote view as GDK reports it.
struct local_key_t {
    bool has_text = false;
    int32_t first_char = 0;
    uint16_t keycode = 0;  // X keycode
    uint32_t keyval = 0;   // keysym
    bool is_modifier = false;
    uint8_t group = 0;
    bool pressed = false;
    uint8_t state = 0;  // X modifier state without Mod2 and Mod3
};

// One per attached session; GUI thread.
class viewer_input_forwarder_t {
public:
    static constexpr uint8_t state_shift = 0x01;
    static constexpr uint8_t state_lock = 0x02;
    static constexpr uint8_t state_control = 0x04;
    static constexpr uint8_t state_mod1 = 0x08;

    // All borrowed; they outlive the forwarder. `view` may be null (points
    // go unconverted); without `keyboard` keys always travel as key codes,
    // else as composed characters when the session asks for them.
    viewer_input_forwarder_t(i_session_input* sink, i_point_mapper_t* view,
                             i_key_characters* keyboard = nullptr);
    // Releases every held key first.
    ~viewer_input_forwarder_t();
    viewer_input_forwarder_t(const viewer_input_forwarder_t&) = delete;
    viewer_input_forwarder_t& operator=(const viewer_input_forwarder_t&) = delete;

    void forward_key(const local_key_t& key);
    // x, y in view coordinates, truncated towards zero.
    void forward_pointer(uint32_t buttons, int16_t wheel, double x, double y);
    // A release (forced) for every held key, in the order they were
    // pressed.
    void release_all_keys();
    bool is_pressed(const key_event_t& event) const;
    size_t held_count() const;

private:
    // A release of a key pressed in the other travel mode (keys or
    // characters) goes as the press went; true when sent that way.
    bool release_as_pressed(uint16_t code, bool translated);

    struct held_key_t {
        key_event_t event;
        bool translated;  // sent as characters
    };
    // The held key of `code`; end() when none. Call with the lock held.
    std::vector<held_key_t>::iterator find_held(uint16_t code);

    base::logger_t logger_;
    i_session_input* sink_;
    i_point_mapper_t* view_;
    std::unique_ptr<dead_key_composer_t> composer_;
    uint16_t last_special_ = 0;
    mutable std::recursive_mutex pressed_mutex_;
    std::vector<held_key_t> pressed_;
};

}  // namespace input
