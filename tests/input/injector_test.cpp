#include "input/injector.h"

#include "base/system/own_focus.h"
#include "input/keyboard.h"
#include "tests/input/x_fixture.h"

#include <X11/extensions/XTest.h>

namespace input {
namespace {

TEST(key_event, tables_and_lookups) {
    EXPECT_EQ(keycode_table_size(), 112u);
    EXPECT_EQ(vk_kc_table_size(), 89u);
    struct case_t {
        uint16_t code;
        bool found;
        uint8_t keycode;
    };
    const case_t forward[] = {
        {KC_A, true, 38},       {KC_RALT, true, 108},       {KC_ESCAPE, true, 9},
        {KC_F12, true, 96},     {KC_NUM_0, true, 90},       {KC_INVALID, false, 0},
        {KC_UNICODE, false, 0}, {KC_JP_MAC_KANA, false, 0}, {123, false, 0},
        {65535, false, 0},
    };
    for (const case_t& c : forward) {
        uint8_t keycode = 0;
        EXPECT_EQ(keycode_of(c.code, keycode), c.found) << c.code;
        if (c.found) {
            EXPECT_EQ(keycode, c.keycode) << c.code;
        }
    }
    uint16_t code = 0;
    ASSERT_TRUE(code_of(92, code));
    EXPECT_EQ(code, KC_RALT);
    ASSERT_TRUE(code_of(127, code));
    EXPECT_EQ(code, KC_PAUSE);
    EXPECT_FALSE(code_of(8, code));
    ASSERT_TRUE(vk_kc_table_code(0x41, code));
    EXPECT_EQ(code, KC_A);
    ASSERT_TRUE(vk_kc_table_code(160, code));
    EXPECT_EQ(code, KC_LSHIFT);
    uint8_t vk = 0;
    ASSERT_TRUE(vk_kc_table_vk(KC_LSHIFT, vk));
    EXPECT_EQ(vk, 16);  // the first virtual key of the code
    EXPECT_FALSE(vk_kc_table_code(0xff, code));
}

TEST(key_event, equality_ignores_flags_and_flags_text_spells_them) {
    key_event_t a(op_key, KC_A, 0x0f, 0, 0), b(op_key, KC_A, 0, 0, 0);
    EXPECT_TRUE(a == b);
    b.value = 1;
    EXPECT_TRUE(a != b);
    EXPECT_EQ(a.flags_text(), "CNSU");
    EXPECT_EQ(key_event_t().flags_text(), "    ");
    EXPECT_STREQ(key_event_t(7, 0, 0, 0, 0).op_name(), "unknown");
}

key_event_t key(uint16_t code, bool up, uint16_t flags = 0) {
    return key_event_t(op_key, code, uint16_t(flags | (up ? key_event_t::flag_up : 0)), 0, 0);
}

key_event_t character(uint32_t value, bool up) {
    key_event_t e(op_char, KC_INVALID, up ? key_event_t::flag_up : 0, 0, 0);
    e.value = value;
    return e;
}

class input_injector_test : public test::x_test_t {
protected:
    test::probe_t probe_;
};

TEST_F(input_injector_test, keys_and_characters_reach_the_focused_window) {
    test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    input_injector_t injector(nullptr);
    const unsigned mods_before = probe_.effective_mods();

    EXPECT_TRUE(injector.inject_key(key(KC_A, false)));
    EXPECT_TRUE(injector.inject_key(key(KC_A, true)));
    EXPECT_TRUE(injector.inject_virtual_key(0x42, false));  // 'B' -> b
    EXPECT_TRUE(injector.inject_virtual_key(0x42, true));
    EXPECT_TRUE(injector.inject_virtual_key(0xff, false));  // not in the table
    // 'A' holds Shift until its release; ☃ goes through a spare keycode.
    EXPECT_TRUE(injector.inject_key(character('A', false)));
    EXPECT_EQ(probe_.effective_mods() & 0x01, 0x01u);
    EXPECT_TRUE(injector.inject_key(character('A', true)));
    EXPECT_EQ(probe_.effective_mods(), mods_before);
    EXPECT_TRUE(injector.inject_key(character(0x2603, false)));
    EXPECT_TRUE(injector.inject_key(character(0x2603, true)));
    EXPECT_TRUE(injector.type_text("x€"));
    EXPECT_TRUE(injector.type_text(""));
    ASSERT_TRUE(recorder.wait_text(10)) << recorder.text();
    EXPECT_EQ(recorder.text(), "abA☃x€");
    EXPECT_TRUE(probe_.keys_down().empty());
    EXPECT_EQ(probe_.effective_mods(), mods_before);
}

// Typing stops at the first character the display refuses: what came
// before is typed (pressed and released), nothing after it, and the caller
// hears false. An empty text types nothing and succeeds.
TEST_F(input_injector_test, a_refused_character_ends_the_typed_text_there) {
    test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    input_injector_t injector(nullptr);
    const unsigned mods_before = probe_.effective_mods();
    EXPECT_TRUE(injector.type_text(""));
    // U+D800 written as UTF-8 bytes: not a character anyone can type.
    EXPECT_FALSE(injector.type_text("q\xed\xa0\x80z"));
    EXPECT_TRUE(injector.type_text("."));
    ASSERT_TRUE(recorder.wait_text(2)) << recorder.text();
    EXPECT_EQ(recorder.text(), "q.");
    EXPECT_TRUE(probe_.keys_down().empty());
    EXPECT_EQ(probe_.effective_mods(), mods_before);
}

// A key waits for every round trip asked before it: a plain key on an
// unchanged keyboard asks nothing (the state and the LEDs come from the
// notices), only the key and one sync after it; a Scroll Lock flag that
// differs from the LED adds its tap.
TEST_F(input_injector_test, a_plain_key_asks_nothing_before_it) {
    test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    input_injector_t injector(nullptr);
    auto display = x11::display();
    // The first key binds Scroll Lock to Mod3: its notices are read back
    // until the dispatcher has taken them all.
    EXPECT_TRUE(injector.inject_key(key(KC_A, false)));
    EXPECT_TRUE(injector.inject_key(key(KC_A, true)));
    ASSERT_TRUE(test::wait_until([&] {
        bool queued = true;
        test::on_x_thread([&] { queued = display->keyboard_change_queued(); });
        return !queued;
    }));
    // The next key reads what the notices changed, once.
    EXPECT_TRUE(injector.inject_key(key(KC_A, false)));
    EXPECT_TRUE(injector.inject_key(key(KC_A, true)));
    struct case_t {
        uint16_t code;
        bool up;
        unsigned long requests;
    };
    const case_t cases[] = {{KC_B, false, 2}, {KC_B, true, 2}, {KC_C, false, 2}, {KC_C, true, 2}};
    for (const case_t& c : cases) {
        unsigned long requests = 0;
        test::on_x_thread([&] {
            const unsigned long before = display->next_request();
            EXPECT_TRUE(injector.inject_key(key(c.code, c.up)));
            requests = display->next_request() - before;
        });
        EXPECT_EQ(requests, c.requests) << c.code << (c.up ? " up" : " down");
    }
    ASSERT_TRUE(recorder.wait_text(4)) << recorder.text();
    EXPECT_EQ(recorder.text(), "aabc");
    EXPECT_EQ(probe_.leds() & 0x4, 0u);
    EXPECT_TRUE(injector.inject_key(key(KC_D, false, key_event_t::flag_scroll)));
    EXPECT_EQ(probe_.leds() & 0x4, 0x4u);
    EXPECT_TRUE(injector.inject_key(key(KC_D, true, key_event_t::flag_scroll)));
    EXPECT_TRUE(injector.inject_key(key(KC_D, false, 0)));
    EXPECT_EQ(probe_.leds() & 0x4, 0u);
    EXPECT_TRUE(injector.inject_key(key(KC_D, true, 0)));
    // Another client takes Scroll Lock out of Mod3 while the X thread is
    // busy, so its notice still waits in the queue when the next key comes:
    // the key's look at the queue sees it, and its Scroll Lock flag binds
    // Scroll Lock again.
    const uint8_t scroll_lock = injector.keyboard().keysym_to_keycode(XK_Scroll_Lock);
    test::on_x_thread([&] {
        XModifierKeymap* map = XGetModifierMapping(probe_.native());
        map = XDeleteModifiermapEntry(map, scroll_lock, Mod3MapIndex);
        EXPECT_EQ(XSetModifierMapping(probe_.native(), map), MappingSuccess);
        XFreeModifiermap(map);
        EXPECT_TRUE(injector.inject_key(key(KC_F, false, key_event_t::flag_scroll)));
    });
    EXPECT_TRUE(injector.keyboard().scroll_lock_is_modifier());
    EXPECT_EQ(probe_.leds() & 0x4, 0x4u);
    EXPECT_TRUE(injector.inject_key(key(KC_F, true, key_event_t::flag_scroll)));
    // The display goes on to the next test with the LED off.
    EXPECT_TRUE(injector.inject_key(key(KC_F, false, 0)));
    EXPECT_TRUE(injector.inject_key(key(KC_F, true, 0)));
    EXPECT_EQ(probe_.leds() & 0x4, 0u);
    EXPECT_TRUE(probe_.keys_down().empty());
}

// A typed character on an unchanged keyboard costs one round trip: its
// press and release, then one sync (the modifier mask comes from the state
// notices, and its release sends nothing more); a capital adds Shift's
// press and release, each synced. A Shift that another client holds is
// seen all the same: the notice reached this connection before that
// client's own sync returned.
TEST_F(input_injector_test, a_typed_character_costs_one_round_trip) {
    test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    input_injector_t injector(nullptr);
    auto display = x11::display();
    const unsigned mods_before = probe_.effective_mods();
    // The first characters take the keyboard's notices and load Xlib's
    // keymap; the count starts after the dispatcher has taken them all.
    EXPECT_TRUE(injector.type_text("aA"));
    ASSERT_TRUE(test::wait_until([&] {
        bool queued = true;
        test::on_x_thread([&] { queued = display->keyboard_change_queued(); });
        return !queued;
    }));
    struct case_t {
        const char* text;
        unsigned long requests;
    };
    const case_t cases[] = {{"b", 3}, {"c", 3}, {"D", 7}, {"e", 3}, {"fg", 6}};
    for (const case_t& c : cases) {
        unsigned long requests = 0;
        test::on_x_thread([&] {
            const unsigned long before = display->next_request();
            EXPECT_TRUE(injector.type_text(c.text));
            requests = display->next_request() - before;
        });
        EXPECT_EQ(requests, c.requests) << c.text;
    }
    ASSERT_TRUE(recorder.wait_text(8)) << recorder.text();
    EXPECT_EQ(recorder.text(), "aAbcDefg");
    EXPECT_TRUE(probe_.keys_down().empty());
    EXPECT_EQ(probe_.effective_mods(), mods_before);

    Display* other = probe_.native();
    const KeyCode shift = XKeysymToKeycode(other, XK_Shift_L);
    XTestFakeKeyEvent(other, shift, True, 0);
    XSync(other, False);
    EXPECT_TRUE(injector.type_text("hI"));
    ASSERT_TRUE(recorder.wait_text(10)) << recorder.text();
    EXPECT_EQ(recorder.text(), "aAbcDefghI");
    // The other client's Shift is down again, as it left it.
    EXPECT_EQ(probe_.effective_mods() & ShiftMask, unsigned(ShiftMask));
    XTestFakeKeyEvent(other, shift, False, 0);
    XSync(other, False);
    EXPECT_TRUE(probe_.keys_down().empty());
}

TEST_F(input_injector_test, refuses_values_a_peer_cannot_mean) {
    test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    input_injector_t injector(nullptr);
    for (uint16_t code : {uint16_t(0), uint16_t(123), uint16_t(65535)})
        EXPECT_FALSE(injector.inject_key(key(code, false))) << code;
    for (uint32_t value : {0u, 0x110000u, 0xD800u}) {
        EXPECT_FALSE(injector.inject_key(character(value, false))) << value;
    }
    // A control character has no keysym name: refused, nothing bound.
    EXPECT_FALSE(injector.inject_key(character(0x01, false)));
    recorder.drain();
    EXPECT_EQ(recorder.mapping_notifies(), 0);
    EXPECT_FALSE(
        injector.type_text("ab\x01"
                           "c"));
    ASSERT_TRUE(recorder.wait_text(2));
    recorder.drain();
    EXPECT_EQ(recorder.text(), "ab");
    EXPECT_FALSE(injector.inject_relative_pointer(1, 1));
    EXPECT_FALSE(injector.inject_touch());
}

TEST_F(input_injector_test, lock_flags_and_altgr_after_control) {
    test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    input_injector_t injector(nullptr);
    EXPECT_TRUE(injector.inject_key(key(KC_CAPSLOCK, false, key_event_t::flag_caps)));
    EXPECT_EQ(probe_.locked_mods() & 0x02, 0x02u);
    recorder.clear();
    EXPECT_TRUE(injector.inject_key(key(KC_CAPSLOCK, false, key_event_t::flag_caps)));
    recorder.drain();
    EXPECT_TRUE(recorder.records().empty());  // already on: no tap
    EXPECT_TRUE(injector.inject_key(key(KC_CAPSLOCK, false, 0)));
    EXPECT_EQ(probe_.locked_mods() & 0x02, 0u);

    recorder.clear();
    EXPECT_TRUE(injector.inject_key(key(KC_LCTRL, false)));
    EXPECT_TRUE(injector.inject_key(key(KC_RALT, false)));
    recorder.drain();
    auto records = recorder.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0].press && records[0].keycode == 37);
    EXPECT_TRUE(!records[1].press && records[1].keycode == 37);
    EXPECT_TRUE(records[2].press && records[2].keycode == 108);
    injector.release_all_keys();
    EXPECT_TRUE(probe_.keys_down().empty());
}

TEST_F(input_injector_test, a_focused_protected_window_refuses_keys_and_releases_them) {
    Display* d = probe_.native();
    Window dialog = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    Window child = XCreateSimpleWindow(d, dialog, 0, 0, 10, 10, 0, 0, 0);
    XSync(d, False);
    input_injector_t injector(nullptr);
    EXPECT_TRUE(injector.inject_key(key(KC_B, false)));
    injector.protect_window(dialog);
    injector.protect_window(dialog);
    EXPECT_EQ(injector.protected_windows().size(), 1u);
    // Set as the widget layer's focus handler sets it.
    base::own_focus_set(child);
    EXPECT_EQ(focused_window_id(), child);
    EXPECT_FALSE(injector.inject_key(key(KC_A, false)));
    EXPECT_TRUE(probe_.keys_down().empty());
    // A focused window that is gone protects nothing.
    XDestroyWindow(d, child);
    XSync(d, False);
    EXPECT_TRUE(injector.inject_key(key(KC_A, false)));
    clear_focused_window_id(child);
    EXPECT_EQ(focused_window_id(), 0u);
    injector.release_all_keys();
    injector.unprotect_window(12345);  // absent: nothing changes
    EXPECT_EQ(injector.protected_windows().size(), 1u);
}

// A full-screen window on the test's connection that records button events.
class button_recorder_t {
public:
    explicit button_recorder_t(Display* d) : d_(d) {
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, DisplayWidth(d, 0),
                                      DisplayHeight(d, 0), 0, 0, 0);
        XSelectInput(d, window_, ButtonPressMask | ButtonReleaseMask);
        XMapWindow(d, window_);
        XSync(d, False);
    }
    ~button_recorder_t() {
        XDestroyWindow(d_, window_);
        XSync(d_, False);
    }
    // "p3" for a press of button 3, "r3" for its release.
    std::vector<std::string> take() {
        XSync(d_, False);
        std::vector<std::string> out;
        XEvent e;
        while (XCheckWindowEvent(d_, window_, ButtonPressMask | ButtonReleaseMask, &e))
            out.push_back((e.type == ButtonPress ? "p" : "r") + std::to_string(e.xbutton.button));
        return out;
    }
    Window window() const { return window_; }

private:
    Display* d_;
    Window window_;
};

TEST_F(input_injector_test, pointer_flags_and_wheel_become_buttons) {
    button_recorder_t buttons(probe_.native());
    input_injector_t injector(nullptr);
    struct case_t {
        uint32_t flags;
        int16_t wheel;
        std::vector<std::string> events;
    };
    const case_t cases[] = {
        {0x0004, 0, {"p3"}},     {0x000C, 0, {"r3"}},    {0x0004, 0, {"p3"}},
        {0x0008, 0, {"r3"}},     {0x0001, 0, {"p1"}},    {0x0002, 0, {"r1"}},
        {0x0010, 0, {"p2"}},     {0x0020, 0, {"r2"}},    {0x0012, 0, {"p2"}},
        {0x0020, 0, {"r2"}},     {0, 120, {"p4", "r4"}}, {0, 1, {"p4", "r4"}},
        {0, -120, {"p5", "r5"}}, {0x0401, 120, {"p1"}},  {0x0002, 0, {"r1"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + " wheel " + std::to_string(c.wheel));
        EXPECT_TRUE(injector.inject_pointer(100, 100, c.flags, c.wheel));
        EXPECT_EQ(buttons.take(), c.events);
    }
    // Points off the screen land on its edge.
    int x = 0, y = 0;
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    for (int32_t target : {5000, 40000, 70000, -100}) {
        EXPECT_TRUE(injector.inject_pointer(target, 10, 0, 0));
        XQueryPointer(probe_.native(), DefaultRootWindow(probe_.native()), &root, &child, &x, &y,
                      &wx, &wy, &mask);
        EXPECT_EQ(x, target < 0 ? 0 : DisplayWidth(probe_.native(), 0) - 1) << target;
    }
    // Buttons still held are released with the keys.
    EXPECT_TRUE(injector.inject_pointer(100, 100, 0x0001, 0));
    injector.release_all_keys();
    XQueryPointer(probe_.native(), DefaultRootWindow(probe_.native()), &root, &child, &x, &y, &wx,
                  &wy, &mask);
    EXPECT_EQ(mask & Button1Mask, 0u);
}

TEST_F(input_injector_test, protected_windows_refuse_clicks_where_they_land) {
    Display* d = probe_.native();
    button_recorder_t buttons(d);
    // A dialog at the right edge with a 1-pixel border, and another window
    // to park the pointer over.
    const int width = DisplayWidth(d, 0);
    Window dialog =
        XCreateSimpleWindow(d, DefaultRootWindow(d), width - 101, 100, 100, 100, 1, 0, 0);
    Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XMapRaised(d, dialog);
    XMapRaised(d, other);
    XSync(d, False);
    input_injector_t injector(nullptr);
    injector.protect_window(dialog);
    int wx = 0, wy = 0;
    Window child = 0;
    XTranslateCoordinates(d, dialog, DefaultRootWindow(d), 0, 0, &wx, &wy, &child);

    EXPECT_TRUE(injector.inject_pointer(10, 10, 0, 0));  // park over "other"
    struct case_t {
        const char* name;
        int32_t x;
        uint32_t flags;
        int16_t wheel;
        bool result;
        std::vector<std::string> events;
    };
    const case_t cases[] = {
        {"jump and click inside", wx + 10, 0x0001, 0, false, {}},
        {"right edge + width", wx + 100, 0x0001, 0, false, {}},
        {"beyond the dialog", wx - 2, 0x0001, 0, true, {"p1"}},
        {"release beyond", wx - 2, 0x0002, 0, true, {"r1"}},
        {"x = 40000 lands at the edge, inside", 40000, 0x0004, 0, false, {}},
        {"wheel over the dialog", wx + 10, 0, 120, false, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(injector.inject_pointer(c.x, 150, c.flags, c.wheel), c.result);
        EXPECT_EQ(buttons.take(), c.events);
    }
    // Covered by another top-level window at the point: the click lands there.
    Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), wx, 100, 30, 100, 0, 0, 0);
    XMapRaised(d, cover);
    XSelectInput(d, cover, ButtonPressMask | ButtonReleaseMask);
    XSync(d, False);
    EXPECT_TRUE(injector.inject_pointer(wx + 5, 150, 0x0001, 0));
    EXPECT_TRUE(injector.inject_pointer(wx + 5, 150, 0x0002, 0));
    // A protected window that is gone is dropped; clicks there pass.
    XDestroyWindow(d, dialog);
    XSync(d, False);
    EXPECT_TRUE(injector.inject_pointer(wx + 50, 150, 0x0001, 0));
    EXPECT_TRUE(injector.protected_windows().empty());
    injector.release_all_keys();
}

TEST_F(input_injector_test, entry_points_refuse_at_once_when_the_x_thread_stopped) {
    input_injector_t injector(nullptr);
    x11::event_dispatcher()->stop();
    EXPECT_FALSE(injector.inject_key(key(KC_A, false)));
    EXPECT_FALSE(injector.inject_pointer(10, 10, 0x0001, 0));
    EXPECT_FALSE(injector.type_text("a"));
}

}  // namespace
}  // namespace input

namespace input {
namespace {

TEST_F(input_injector_test, random_events_leave_nothing_pressed) {
    input_injector_t injector(nullptr);
    int per = 0;
    const std::vector<KeySym> before = probe_.mapping(per);
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const uint32_t values[] = {0,      0x01,   'a',      'Z',        0xe9,    0x20ac,
                               0x2603, 0xd800, 0x110000, 0xffffffff, 0x1f600, ' '};
    for (int i = 0; i < 20000; ++i) {
        if (next() % 4 == 0) {
            const int32_t x = int32_t(next() % 70100) - 100;
            const int32_t y = int32_t(next() % 70100) - 100;
            const int16_t wheel = int16_t(int32_t(next() % 3) - 1);
            (void)injector.inject_pointer(x, y, next() % 0x800, wheel);
            continue;
        }
        key_event_t e(uint8_t(next() % 4), uint16_t(next() % 131), uint16_t(next() % 16), 0, 0);
        e.value = values[next() % (sizeof values / sizeof values[0])];
        (void)injector.inject_key(e);
    }
    injector.release_all_keys();
    EXPECT_TRUE(probe_.keys_down().empty());
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(probe_.native(), DefaultRootWindow(probe_.native()), &root, &child, &rx, &ry, &wx,
                  &wy, &mask);
    EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask), 0u);
    EXPECT_FALSE(injector.keyboard().modifiers_saved());
    // Apart from spare bindings kept for reuse (and keycode 8), the keymap is
    // the one from before.
    const std::vector<KeySym> after = probe_.mapping(per);
    ASSERT_EQ(after.size(), before.size());
    std::vector<uint8_t> cached;
    for (const spare_keycode_t& s : injector.keyboard().spare_keycodes())
        if (s.bound)
            cached.push_back(s.keycode);
    for (size_t i = 0; i < after.size(); ++i) {
        const int keycode = 8 + int(i) / per;
        if (keycode == 8 || std::find(cached.begin(), cached.end(), keycode) != cached.end())
            continue;
        EXPECT_EQ(after[i], before[i]) << "keycode " << keycode;
    }
}

}  // namespace
}  // namespace input

namespace input {
namespace {

TEST_F(input_injector_test, keymap_changes_for_characters_without_keys_are_capped) {
    input_injector_t injector(nullptr);
    uint32_t typed = 0, refused = 0;
    // Distinct characters no key produces, as fast as they come.
    for (uint32_t i = 0; i < input_injector_t::max_remaps_per_second + 5; ++i) {
        const bool ok = injector.inject_key(character(0x2600 + i, false)) &&
                        injector.inject_key(character(0x2600 + i, true));
        (ok ? typed : refused) += 1;
    }
    EXPECT_EQ(typed, input_injector_t::max_remaps_per_second);
    EXPECT_EQ(refused, 5u);
    // A character already bound is typed without a new remap.
    EXPECT_TRUE(injector.inject_key(character(0x2600, false)));
    EXPECT_TRUE(injector.inject_key(character(0x2600, true)));
    EXPECT_TRUE(probe_.keys_down().empty());
}

}  // namespace
}  // namespace input
