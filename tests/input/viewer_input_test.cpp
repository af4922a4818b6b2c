// The viewer's input forwarder against a recording session input: key
// codes from X keycodes, held keys released in order, special keys sent
// once per press, and pointer points converted through the page.
#include "input/viewer_input.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace input {
namespace {

class recording_input_t : public i_session_input {
public:
    bool send_pointer(uint32_t buttons, uint16_t x, uint16_t y, int16_t wheel) override {
        lines.push_back("pointer " + std::to_string(buttons) + " " + std::to_string(x) + " " +
                        std::to_string(y) + " " + std::to_string(wheel));
        return true;
    }
    bool send_key_event(const key_event_t& e, bool force) override {
        lines.push_back("key " + std::to_string(e.code) + (e.up() ? " up" : " down") +
                        (force ? " force" : ""));
        forms.push_back({e.op, e.value});
        return accept;
    }
    bool send_special_key(const key_event_t& e) override {
        lines.push_back("special " + std::to_string(e.code) + " " + std::to_string(e.flags));
        return special_taken;
    }
    bool translates_keys() override { return translate; }
    void input_focus_lost() override { lines.push_back("focus_lost"); }

    std::vector<std::string> lines;
    // The op and value of each key event, in the order of `lines`' keys.
    std::vector<std::pair<uint32_t, uint32_t>> forms;
    bool translate = false;
    bool accept = true;
    bool special_taken = true;
};

// Shifts every point by (100, 200), as a page with a picture would.
class shifting_mapper_t : public i_point_mapper_t {
public:
    bool map_point(base::int_pair_t& p, bool) override {
        p.x += 100;
        p.y += 200;
        return true;
    }
};

// X keycodes of the evdev model.
constexpr uint16_t xk_a = 38, xk_s = 39, xk_pause = 127, xk_f1 = 67;

local_key_t key(uint16_t keycode, bool pressed, uint8_t state = 0, uint32_t keyval = 0x61) {
    local_key_t k;
    k.keycode = keycode;
    k.keyval = keyval;
    k.pressed = pressed;
    k.state = state;
    return k;
}

TEST(viewer_input_forwarder_t, keys_travel_as_key_codes_and_held_ones_are_released_in_order) {
    recording_input_t sink;
    {
        viewer_input_forwarder_t f(&sink, nullptr);
        f.forward_key(key(xk_a, true));
        f.forward_key(key(xk_a, true));  // auto-repeat: sent, held once
        f.forward_key(key(xk_s, true));
        f.forward_key(key(xk_pause, true, 0, 0xff6b));  // Break, not Pause
        EXPECT_EQ(f.held_count(), 3u);
        f.forward_key(key(xk_s, false));
        EXPECT_EQ(f.held_count(), 2u);
        f.release_all_keys();
        EXPECT_EQ(f.held_count(), 0u);
    }
    const std::vector<std::string> expected = {
        "key 47 down", "key 47 down",     "key 48 down",      "key 122 down",
        "key 48 up",   "key 47 up force", "key 122 up force",
    };
    EXPECT_EQ(sink.lines, expected);
}

// Ctrl+Alt+Shift+key: a session that takes special keys gets one special
// press and release, never held; one that refuses them (a desktop peer)
// gets the shortcut as ordinary keys, held and released as usual.
TEST(viewer_input_forwarder_t, special_keys_go_once_per_press_or_as_ordinary_keys) {
    const uint8_t all = viewer_input_forwarder_t::state_shift |
                        viewer_input_forwarder_t::state_control |
                        viewer_input_forwarder_t::state_mod1;
    struct case_t {
        bool taken;
        size_t held_after_press;
        std::vector<std::string> lines;
    };
    const case_t cases[] = {
        {true, 0, {"special 3 0", "special 3 8"}},
        {false, 1, {"special 3 0", "key 3 down", "special 3 0", "key 3 down", "key 3 up"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.taken);
        recording_input_t sink;
        sink.special_taken = c.taken;
        viewer_input_forwarder_t f(&sink, nullptr);
        f.forward_key(key(xk_f1, true, all));
        f.forward_key(key(xk_f1, true, all));  // auto-repeat
        EXPECT_EQ(f.held_count(), c.held_after_press);
        f.forward_key(key(xk_f1, false, all));
        EXPECT_EQ(f.held_count(), 0u);
        EXPECT_EQ(sink.lines, c.lines);
    }
}

TEST(viewer_input_forwarder_t, refused_presses_and_unknown_keycodes_hold_nothing) {
    recording_input_t sink;
    viewer_input_forwarder_t f(&sink, nullptr);
    f.forward_key(key(xk_a, true));
    sink.accept = false;
    f.forward_key(key(xk_s, true));
    EXPECT_EQ(f.held_count(), 1u);
    sink.accept = true;
    // A keycode without a key code releases what is held.
    f.forward_key(key(2, true));
    EXPECT_EQ(f.held_count(), 0u);
    EXPECT_EQ(sink.lines.back(), "key 47 up force");
    // A release whose press came before the session: sent, nothing removed.
    f.forward_key(key(xk_s, false));
    EXPECT_EQ(sink.lines.back(), "key 48 up");
}

TEST(viewer_input_forwarder_t, pointer_points_are_truncated_then_converted) {
    recording_input_t sink;
    shifting_mapper_t mapper;
    viewer_input_forwarder_t f(&sink, &mapper);
    f.forward_pointer(0x10, 0, 10.9, 20.2);
    f.forward_pointer(0, -300, 0.5, 0.5);
    const std::vector<std::string> expected = {"pointer 16 110 220 0", "pointer 0 100 200 -300"};
    EXPECT_EQ(sink.lines, expected);
}

// Points from a broken view: non-finite ones are dropped, huge ones clamped
// into the coordinate range before the conversion.
TEST(viewer_input_forwarder_t, non_finite_points_are_dropped_and_huge_ones_clamped) {
    recording_input_t sink;
    viewer_input_forwarder_t f(&sink, nullptr);
    const double inf = std::numeric_limits<double>::infinity();
    f.forward_pointer(1, 0, std::nan(""), 5);
    f.forward_pointer(1, 0, 5, inf);
    f.forward_pointer(1, 0, 1e300, -1e300);
    f.forward_pointer(1, 0, -0.5, 3.99);
    const std::vector<std::string> expected = {"pointer 1 65535 0 0", "pointer 1 0 3 0"};
    EXPECT_EQ(sink.lines, expected);
}

}  // namespace
}  // namespace input

namespace input {
namespace {

// Every key gives the character of its Latin-1 keysym.
class latin1_keyboard_t : public i_key_characters {
public:
    bool is_printable_key(uint8_t, uint8_t) override { return true; }
    uint32_t keysym_to_utf32(uint32_t keysym) override { return keysym < 0x100 ? keysym : 0; }
};

// The session may switch between key and character travel while a key is
// down (the peer's layout arrives): the release goes in the press's form,
// or the peer would keep the key down.
TEST(viewer_input_forwarder_t, a_release_after_the_travel_mode_changed_goes_as_its_press_went) {
    recording_input_t sink;
    latin1_keyboard_t keyboard;
    viewer_input_forwarder_t f(&sink, nullptr, &keyboard);
    f.forward_key(key(xk_a, true, 0, 0x61));
    sink.translate = true;
    f.forward_key(key(xk_a, false, 0, 0x61));
    f.forward_key(key(xk_s, true, 0, 0x73));
    sink.translate = false;
    f.forward_key(key(xk_s, false, 0, 0x73));
    EXPECT_EQ(f.held_count(), 0u);
    const std::vector<std::string> lines = {"key 47 down", "key 47 up", "key 48 down", "key 48 up"};
    EXPECT_EQ(sink.lines, lines);
    ASSERT_EQ(sink.forms.size(), 4u);
    EXPECT_EQ(sink.forms[0].first, uint32_t(op_key));
    EXPECT_EQ(sink.forms[1], sink.forms[0]);
    EXPECT_NE(sink.forms[2].first, uint32_t(op_key));
    EXPECT_EQ(sink.forms[2].second, 0x73u);
    EXPECT_EQ(sink.forms[3], sink.forms[2]);
}

}  // namespace
}  // namespace input
