#include "input/keyboard.h"

#include <atomic>
#include <functional>
#include <thread>

#include "tests/input/x_fixture.h"
#include "tests/support/wait.h"

namespace input {
namespace {

using test::key_recorder_t;
using test::on_x_thread;
using test::probe_t;

// ---- pure functions ----

TEST(xkb_keyboard_symbols, parses_layout_parts) {
    struct case_t {
        const char* part;
        const char* layout;
        const char* variant;
        const char* name;
    };
    const case_t cases[] = {
        {"us", "us", "", "us"},
        {"ru:2", "ru", "", "ru"},
        {"de(nodeadkeys)", "de", "nodeadkeys", "de_nodeadkeys"},
        {"ru(phonetic):2", "ru", "phonetic", "ru_phonetic"},
        {"(x)", "", "", ""},
        {":2", "", "", ""},
        {"ch(fr", "ch", "fr", "ch_fr"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.part);
        keyboard_layout_t l = parse_layout_part(c.part);
        EXPECT_STREQ(l.layout.c_str(), c.layout);
        EXPECT_STREQ(l.variant.c_str(), c.variant);
        EXPECT_STREQ(l.name.c_str(), c.name);
    }
}

TEST(xkb_keyboard_symbols, finds_the_layouts_of_a_symbols_name) {
    struct case_t {
        const char* symbols;
        std::vector<std::string> names;
    };
    const case_t cases[] = {
        {"pc+us+inet(evdev)", {"us"}},
        {"pc+us+ru:2+inet(evdev)+group(alt_shift_toggle)", {"us", "ru"}},
        {"pc+de(nodeadkeys)+inet(evdev)", {"de_nodeadkeys"}},
        {"us+inet(evdev)", {}},              // no "pc" part opens the run
        {"pc+us+inet(evdev)+ru:2", {"us"}},  // after inet: ignored
        {"pc105+de", {"de"}},
        {"pc+us+de:2+inet(evdev)+group(alt_shift_toggle)", {"us", "de"}},
        {"pc+ch(fr)+inet(evdev)", {"ch_fr"}},
        {"++pc+++us++", {"us"}},
        {"", {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.symbols);
        std::vector<std::string> names;
        for (const keyboard_layout_t& l : parse_symbols_name(c.symbols))
            names.push_back(l.name.c_str());
        EXPECT_EQ(names, c.names);
    }
}

TEST(xkb_keyboard_keys, spare_keycodes_of_a_core_mapping) {
    // Keycodes 8..12, two keysyms each: 9 has one symbol, 8 is never spare.
    std::vector<uint64_t> map = {0, 0, 0, 0x61, 0, 0, 0, 0, 0x62, 0};
    std::vector<uint8_t> spares;
    for (const spare_keycode_t& s : find_spare_keycodes(8, 12, 2, map))
        spares.push_back(s.keycode);
    EXPECT_EQ(spares, (std::vector<uint8_t>{10, 11}));
    // No keysyms per keycode: every keycode but 8.
    EXPECT_EQ(find_spare_keycodes(8, 255, 0, {}).size(), 247u);
}

TEST(xkb_keyboard_keys, keysym_classes_and_translation) {
    EXPECT_TRUE(is_keypad_keysym(0xffb5));   // KP_5
    EXPECT_TRUE(is_keypad_keysym(0xff95));   // KP_Home
    EXPECT_FALSE(is_keypad_keysym(0xffaa));  // KP_Multiply: same with Num Lock
    EXPECT_TRUE(is_function_keysym(0x20));
    EXPECT_TRUE(is_function_keysym(0xfe03));
    EXPECT_FALSE(is_function_keysym(0x61));
    EXPECT_EQ(translate_keysym(0x61, 0), 0x61u);
    EXPECT_EQ(translate_keysym(0x61, 0x02), 0x41u);   // Lock upper-cases
    EXPECT_EQ(translate_keysym(0x61, 0x04), 0x01u);   // Control
    EXPECT_EQ(translate_keysym(0x20ac, 0), 0x20acu);  // EuroSign
    EXPECT_EQ(translate_keysym(0xffe1, 0), 0u);       // Shift_L
    EXPECT_FALSE(is_typable_code_point(0));
    EXPECT_FALSE(is_typable_code_point(0xd800));
    EXPECT_FALSE(is_typable_code_point(0x110000));
    EXPECT_TRUE(is_typable_code_point(0x10ffff));
}

// ---- against the server ----

class xkb_keyboard_test : public test::x_test_t {};

// Types `text` the way the injector does: type_character, and a spare
// keycode for what no key produces; one character at a time, waiting for the
// recorder (it translates with the mapping of the moment it reads).
void type_text(xkb_keyboard_t& keyboard, key_recorder_t& recorder, const std::u32string& text,
               const std::string& expected_utf8) {
    size_t done_bytes = recorder.text().size();
    for (char32_t c : text) {
        on_x_thread([&] {
            if (keyboard.type_character(c, nullptr, false))
                return;
            uint8_t keycode = keyboard.spare_keycode_for(c, true);
            ASSERT_NE(keycode, 0) << uint32_t(c);
            ASSERT_TRUE(keyboard.set_modifiers(keyboard.current_modifiers() & 0x33, false));
            ASSERT_TRUE(keyboard.fake_key(keycode, true, 0));
            ASSERT_TRUE(keyboard.fake_key(keycode, false, 0));
            keyboard.release_spare_keycode(keycode, false);
        });
        // Each character is one key sequence: its modifiers end with it.
        on_x_thread([&] { EXPECT_TRUE(keyboard.restore_modifiers()); });
        const uint32_t v = c;
        done_bytes += v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
        ASSERT_TRUE(recorder.wait_text(done_bytes))
            << "after U+" << std::hex << v << ": " << recorder.text();
    }
    EXPECT_EQ(recorder.text(), expected_utf8);
}

TEST_F(xkb_keyboard_test, types_every_character_on_each_layout) {
    struct case_t {
        const char* layout;
        const char* variant;
        int group;
        std::u32string text;
        const char* utf8;
    };
    const case_t cases[] = {
        {"us", "", 0, U"aZ1!@ ~", "aZ1!@ ~"}, {"us", "", 0, U"é€☃ß", "é€☃ß"},  // spare keycodes
        {"de", "", 0, U"zY€ß@äÖ", "zY€ß@äÖ"},  // AltGr for € and @
        {"de", "nodeadkeys", 0, U"´^", "´^"}, {"fr", "", 0, U"aé2€", "aé2€"},
        {"us,ru", "", 1, U"фa", "фa"},  // 'a' is not in group 1
        {"ch", "fr", 0, U"éè", "éè"},
    };
    probe_t probe;
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + "(" + c.variant + ")");
        ASSERT_TRUE(test::set_layout(c.layout, c.variant));
        probe.lock_group(c.group);
        key_recorder_t recorder;
        ASSERT_TRUE(recorder.ok());
        const unsigned mods_before = probe.effective_mods();
        {
            xkb_keyboard_t keyboard;
            EXPECT_TRUE(keyboard.refresh());
            EXPECT_EQ(keyboard.table_group(), c.group);
            type_text(keyboard, recorder, c.text, c.utf8);
            EXPECT_TRUE(probe.keys_down().empty());
            EXPECT_EQ(probe.effective_mods(), mods_before);
        }
        probe.lock_group(0);
    }
}

TEST_F(xkb_keyboard_test, reports_layouts_group_modifiers_and_leds) {
    probe_t probe;
    xkb_keyboard_t keyboard;
    EXPECT_TRUE(keyboard.key_table().empty());
    xkb_key_entry_t entry;
    EXPECT_FALSE(keyboard.find_key('a', entry));  // no table before refresh
    EXPECT_TRUE(keyboard.refresh());              // first refresh: always
    EXPECT_STREQ(keyboard.symbols_name().c_str(), "pc+us+inet(evdev)");
    EXPECT_FALSE(keyboard.refresh());
    EXPECT_STREQ(keyboard.current_layout().name.c_str(), "us");
    EXPECT_EQ(keyboard.current_group(), 0);

    probe.lock_mods(0x12, 0x12);  // Caps and Num Lock
    EXPECT_EQ(keyboard.current_modifiers(), 0x12);
    EXPECT_EQ(keyboard.led_state() & 0x3, 0x3);
    probe.lock_mods(0x12, 0);
    EXPECT_EQ(keyboard.led_state() & 0x3, 0);

    ASSERT_TRUE(test::set_layout("us,ru"));
    EXPECT_TRUE(keyboard.refresh());  // layouts changed
    EXPECT_FALSE(keyboard.update_layouts());
    ASSERT_EQ(keyboard.layouts().size(), 2u);
    probe.lock_group(1);
    EXPECT_STREQ(keyboard.current_layout().layout.c_str(), "ru");
    EXPECT_TRUE(keyboard.refresh());  // group changed
    EXPECT_EQ(keyboard.table_group(), 1);
    probe.lock_group(0);
}

TEST_F(xkb_keyboard_test, find_key_follows_the_current_modifiers) {
    probe_t probe;
    xkb_keyboard_t keyboard;
    ASSERT_TRUE(keyboard.refresh());
    const uint8_t key_a = keyboard.keysym_to_keycode(XK_a);
    struct case_t {
        const char* name;
        unsigned locked;
        uint32_t code_point;
        bool found;
        uint8_t keycode;
        uint8_t modifiers;
    };
    const case_t cases[] = {
        {"A plain", 0, 0x41, true, key_a, 0x01},
        {"A with Num Lock", 0x10, 0x41, true, key_a, 0x11},
        {"A with Caps Lock", 0x02, 0x41, true, key_a, 0x02},
        {"1 main row", 0, '1', true, 10, 0x00},
        {"snowman", 0, 0x2603, false, 0, 0},
        {"surrogate", 0, 0xd800, false, 0, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        probe.lock_mods(0xff, c.locked);
        xkb_key_entry_t entry;
        ASSERT_EQ(keyboard.find_key(c.code_point, entry), c.found);
        if (c.found) {
            EXPECT_EQ(entry.keycode, c.keycode);
            EXPECT_EQ(entry.modifiers, c.modifiers);
        }
    }
    probe.lock_mods(0xff, 0);
    // The keypad keeps its own Num Lock mask for '1' (this keymap's KEYPAD
    // type maps only NumLock to the digit level).
    std::vector<uint8_t> keypad_masks;
    for (const xkb_key_entry_t& e : keyboard.key_table())
        if (e.code_point == '1' && is_keypad_keysym(e.keysym))
            keypad_masks.push_back(e.modifiers);
    EXPECT_EQ(keypad_masks, (std::vector<uint8_t>{0x10}));
    EXPECT_TRUE(keyboard.is_printable_key(0, key_a));
    EXPECT_FALSE(keyboard.is_printable_key(0x40, key_a));
}

TEST_F(xkb_keyboard_test, spare_keycodes_bind_cache_and_unbind) {
    probe_t probe;
    key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    const int spares = probe.spare_count();
    uint8_t snowman = 0;
    {
        xkb_keyboard_t keyboard;
        ASSERT_TRUE(keyboard.refresh());
        ASSERT_EQ(int(keyboard.spare_keycodes().size()), spares);
        const uint8_t first_spare = keyboard.spare_keycodes().front().keycode;

        on_x_thread([&] { snowman = keyboard.spare_keycode_for(0x2603, false); });
        EXPECT_EQ(snowman, first_spare);
        EXPECT_EQ(probe.first_keysym(snowman), KeySym(0x1002603));
        // One binding can reach the recorder as several map notifies, not
        // all at once: count them only after every event sent so far is in.
        ASSERT_TRUE(recorder.drain());
        const int notifies = recorder.mapping_notifies();
        EXPECT_GE(notifies, 1);
        uint8_t again = 0;
        on_x_thread([&] { again = keyboard.spare_keycode_for(0x2603, false); });
        EXPECT_EQ(again, snowman);
        ::test::pause_ms(50);  // a quiet period: no mapping notify may come
        ASSERT_TRUE(recorder.drain());
        EXPECT_EQ(recorder.mapping_notifies(), notifies);  // no remapping

        // Not forced while other spares are free: bound and cached.
        keyboard.release_spare_keycode(snowman, false);
        EXPECT_TRUE(keyboard.is_spare_keycode(snowman));
        EXPECT_EQ(probe.first_keysym(snowman), KeySym(0x1002603));
        xkb_key_entry_t entry;
        EXPECT_TRUE(keyboard.find_key(0x2603, entry));
        EXPECT_EQ(entry.keycode, snowman);
        keyboard.release_spare_keycode(snowman, true);
        EXPECT_FALSE(keyboard.is_spare_keycode(snowman));
        EXPECT_EQ(probe.first_keysym(snowman), KeySym(NoSymbol));

        // Values a peer may send that are no characters bind nothing.
        for (uint32_t bad : {0x1Fu, 0x110000u, 0xD800u, 0xFFFFFFFFu}) {
            uint8_t keycode = 1;
            on_x_thread([&] { keycode = keyboard.spare_keycode_for(bad, true); });
            EXPECT_EQ(keycode, 0) << std::hex << bad;
        }
        for (const spare_keycode_t& s : keyboard.spare_keycodes())
            EXPECT_FALSE(s.bound);

        // Every spare taken: new characters go to keycode 8, one at a time.
        on_x_thread([&] {
            for (int i = 0; i < spares; ++i)
                EXPECT_NE(keyboard.spare_keycode_for(0x2600 + uint32_t(i), true), 8);
        });
        recorder.clear();
        const char32_t extra[] = {0x2700, 0x2701};
        const char* extra_utf8[] = {"\xe2\x9c\x80", "\xe2\x9c\x81"};
        std::string expected;
        for (int i = 0; i < 2; ++i) {
            uint8_t keycode = 0;
            on_x_thread([&] {
                keycode = keyboard.spare_keycode_for(extra[i], true);
                (void)keyboard.fake_key(keycode, true, 0);
                (void)keyboard.fake_key(keycode, false, 0);
            });
            EXPECT_EQ(keycode, 8);
            expected += extra_utf8[i];
            ASSERT_TRUE(recorder.wait_text(expected.size())) << recorder.text();
        }
        EXPECT_EQ(recorder.text(), expected);
        EXPECT_EQ(probe.first_keysym(8), KeySym(0x1002701));
        EXPECT_TRUE(keyboard.pressed_keycodes().empty());
    }
    // Destruction maps everything it bound back, keycode 8 included.
    EXPECT_EQ(probe.spare_count(), spares);
    EXPECT_EQ(probe.first_keysym(8), KeySym(NoSymbol));
}

TEST_F(xkb_keyboard_test, modifier_state_is_set_and_restored) {
    probe_t probe;
    key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    xkb_keyboard_t keyboard;
    ASSERT_TRUE(keyboard.refresh());
    const uint8_t shift_l = keyboard.keysym_to_keycode(XK_Shift_L);
    const uint8_t caps = keyboard.keysym_to_keycode(XK_Caps_Lock);
    const uint8_t control_l = keyboard.keysym_to_keycode(XK_Control_L);

    // Shift with save, then restore.
    EXPECT_TRUE(keyboard.set_modifiers(0x01, true));
    EXPECT_EQ(probe.keys_down(), std::vector<int>{shift_l});
    EXPECT_TRUE(keyboard.modifiers_saved());
    EXPECT_EQ(keyboard.saved_modifiers(), 0);
    EXPECT_TRUE(keyboard.restore_modifiers());
    EXPECT_TRUE(probe.keys_down().empty());
    EXPECT_FALSE(keyboard.modifiers_saved());

    // Lock is tapped on and off.
    recorder.clear();
    EXPECT_TRUE(keyboard.set_modifiers(0x02, false));
    EXPECT_EQ(probe.locked_mods() & 0x02, 0x02u);
    EXPECT_EQ(probe.leds() & 1, 1u);
    EXPECT_TRUE(keyboard.set_modifiers(0x00, false));
    EXPECT_EQ(probe.locked_mods() & 0x02, 0u);
    ASSERT_TRUE(test::wait_until([&] { return recorder.records().size() >= 4; }));
    for (const test::key_record_t& r : recorder.records())
        EXPECT_EQ(r.keycode, caps);

    // Mod3 has no key: the target cannot be reached, the saved state returns.
    EXPECT_FALSE(keyboard.set_modifiers(0x21, true));
    EXPECT_TRUE(probe.keys_down().empty());
    EXPECT_FALSE(keyboard.modifiers_saved());

    // A second save before a restore fails; the restore returns to the state
    // the second call read.
    EXPECT_TRUE(keyboard.set_modifiers(0x01, true));
    EXPECT_FALSE(keyboard.set_modifiers(0x04, true));
    EXPECT_EQ(keyboard.saved_modifiers(), 0x01);
    EXPECT_TRUE(keyboard.restore_modifiers());
    EXPECT_EQ(probe.keys_down(), std::vector<int>{shift_l});
    EXPECT_TRUE(keyboard.set_modifiers(0x00, false));

    // type_character of 'A': Shift press, key press, key release; Shift held.
    recorder.clear();
    on_x_thread([&] { EXPECT_TRUE(keyboard.type_character(0x41, nullptr, false)); });
    ASSERT_TRUE(recorder.wait_text(1));
    ASSERT_TRUE(test::wait_until([&] { return recorder.records().size() >= 3; }));
    auto records = recorder.records();
    ASSERT_GE(records.size(), 3u);
    EXPECT_TRUE(records[0].press && records[0].keycode == shift_l);
    EXPECT_TRUE(records[1].press && records[1].text == "A");
    EXPECT_TRUE(!records[2].press && records[2].keycode == records[1].keycode);
    EXPECT_EQ(probe.keys_down(), std::vector<int>{shift_l});
    EXPECT_TRUE(keyboard.restore_modifiers());
    EXPECT_TRUE(probe.keys_down().empty());

    // A spare character while Control is held: Control goes first.
    ASSERT_TRUE(keyboard.set_modifiers(0x04, false));
    recorder.clear();
    uint8_t spare = 0;
    on_x_thread([&] {
        spare = keyboard.spare_keycode_for(0x2603, true);
        EXPECT_TRUE(keyboard.type_character(0x2603, nullptr, false));
    });
    ASSERT_TRUE(recorder.wait_text(3));
    records = recorder.records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_TRUE(!records[0].press && records[0].keycode == control_l);
    EXPECT_TRUE(records[1].press && records[1].keycode == spare);
    EXPECT_EQ(recorder.text(), "☃");
    EXPECT_TRUE(keyboard.restore_modifiers());
}

TEST_F(xkb_keyboard_test, held_keys_are_released_in_order_and_reach_the_server) {
    probe_t probe;
    key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    {
        xkb_keyboard_t keyboard;
        ASSERT_TRUE(keyboard.refresh());
        const std::vector<uint32_t> keys = {38, 56, 54};  // a, b, c on us
        for (uint32_t k : keys)
            ASSERT_TRUE(keyboard.fake_key(uint8_t(k), true, 0));
        EXPECT_EQ(keyboard.pressed_keycodes(), keys);
        keyboard.release_pressed_keys(false);
        EXPECT_TRUE(keyboard.pressed_keycodes().empty());
        // Read from another connection, with no further request on the
        // context's connection.
        EXPECT_TRUE(probe.keys_down().empty());
        ASSERT_TRUE(test::wait_until([&] { return recorder.records().size() >= 6; }));
        std::vector<unsigned> released;
        for (const test::key_record_t& r : recorder.records())
            if (!r.press)
                released.push_back(r.keycode);
        EXPECT_EQ(released, (std::vector<unsigned>{38, 56, 54}));

        // A group switch between two refreshes releases held and spare keys.
        ASSERT_TRUE(test::set_layout("us,ru"));
        EXPECT_TRUE(keyboard.refresh());
        uint8_t spare = 0;
        on_x_thread([&] { spare = keyboard.spare_keycode_for(0x2603, true); });
        ASSERT_TRUE(keyboard.fake_key(40, true, 0));
        probe.lock_group(1);
        EXPECT_TRUE(keyboard.refresh());
        EXPECT_TRUE(keyboard.pressed_keycodes().empty());
        EXPECT_TRUE(probe.keys_down().empty());
        EXPECT_EQ(probe.first_keysym(spare), KeySym(NoSymbol));
        EXPECT_EQ(keyboard.table_group(), 1);
        probe.lock_group(0);
        // Keys still held when the context goes are released.
        ASSERT_TRUE(keyboard.fake_key(38, true, 0));
    }
    EXPECT_TRUE(probe.keys_down().empty());
}

TEST_F(xkb_keyboard_test, scroll_lock_led_follows_and_mod3_binding_is_undone) {
    probe_t probe;
    key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    {
        xkb_keyboard_t keyboard;
        ASSERT_TRUE(keyboard.refresh());
        const uint8_t scroll = keyboard.keysym_to_keycode(XK_Scroll_Lock);
        ASSERT_NE(scroll, 0);
        EXPECT_FALSE(keyboard.scroll_lock_is_modifier());
        EXPECT_TRUE(keyboard.set_scroll_lock_state(true));
        EXPECT_EQ(probe.leds() & 0x4, 0x4u);
        EXPECT_TRUE(keyboard.scroll_lock_is_modifier());
        EXPECT_EQ(keyboard.current_modifiers() & 0x20, 0);  // Mod3 hidden
        ASSERT_TRUE(test::wait_until([&] { return recorder.records().size() >= 2; }));
        EXPECT_TRUE(keyboard.set_scroll_lock_state(true));  // already on
        ::test::pause_ms(50);                               // a quiet period: no record may come
        EXPECT_EQ(recorder.records().size(), 2u);
        EXPECT_TRUE(keyboard.set_scroll_lock_state(false));
        EXPECT_EQ(probe.leds() & 0x4, 0u);
        ASSERT_TRUE(test::wait_until([&] { return recorder.records().size() >= 4; }));
    }
    // The context put Scroll_Lock into Mod3, so it takes it out again.
    XModifierKeymap* map = XGetModifierMapping(probe.native());
    bool in_mod3 = false;
    for (int i = 0; i < map->max_keypermod; ++i)
        in_mod3 = in_mod3 || map->modifiermap[5 * map->max_keypermod + i] != 0;
    XFreeModifiermap(map);
    EXPECT_FALSE(in_mod3);

    // Another key already first in Mod3: no binding, no key event.
    map = XGetModifierMapping(probe.native());
    map = XInsertModifiermapEntry(map, 9, Mod3MapIndex);  // Escape
    ASSERT_EQ(XSetModifierMapping(probe.native(), map), MappingSuccess);
    XFreeModifiermap(map);
    recorder.clear();
    {
        xkb_keyboard_t keyboard;
        EXPECT_FALSE(keyboard.set_scroll_lock_modifier(true));
        EXPECT_FALSE(keyboard.set_scroll_lock_state(true));
    }
    ::test::pause_ms(50);  // a quiet period: no record may come
    EXPECT_TRUE(recorder.records().empty());
    // The binding it found (and failed to extend) is not its own to undo.
    map = XGetModifierMapping(probe.native());
    EXPECT_EQ(map->modifiermap[5 * map->max_keypermod], 9);
    map = XDeleteModifiermapEntry(map, 9, Mod3MapIndex);
    XSetModifierMapping(probe.native(), map);
    XFreeModifiermap(map);
}

// Each request before a key delays it: an unchanged keyboard costs refresh
// one round trip (state and LEDs together), and what it keeps (the layout
// names, the Scroll Lock binding) is read again after another client's change.
TEST_F(xkb_keyboard_test, refresh_asks_again_only_after_a_change_notice) {
    probe_t probe;
    xkb_keyboard_t keyboard;
    auto display = x11::display();
    // The keyboard change notices counted when the last refresh ran.
    uint64_t seen = 0;
    on_x_thread([&] {
        EXPECT_TRUE(keyboard.refresh());
        seen = display->keyboard_changes();
    });
    struct step_t {
        const char* what;
        std::function<void()> change;  // by another client; null: nothing
        bool rebuilt;
        unsigned long requests;  // the refresh's own; -1: not counted
    };
    // The state and the LEDs come from the notices: an unchanged keyboard
    // costs no request at all. A change notice since the last refresh (one
    // of a layout change may come after the refresh that rebuilt) asks the
    // layout names once more.
    const step_t steps[] = {
        {"unchanged", nullptr, false, 0},
        {"unchanged again", nullptr, false, 0},
        {"layout", [] { ASSERT_TRUE(test::set_layout("us,ru")); }, true, ~0ul},
        {"after the layout", nullptr, false, 0},
        {"group", [&] { probe.lock_group(1); }, true, ~0ul},
        {"caps lock", [&] { probe.lock_mods(0x02, 0x02); }, false, 0},
        {"caps lock off", [&] { probe.lock_mods(0x02, 0); }, false, 0},
        {"group back", [&] { probe.lock_group(0); }, true, ~0ul},
        {"layout back", [] { ASSERT_TRUE(test::set_layout("us")); }, true, ~0ul},
        {"settled", nullptr, false, 0},
    };
    for (const step_t& step : steps) {
        if (step.change)
            step.change();
        bool rebuilt = false;
        unsigned long requests = 0;
        uint8_t mods = 0xff, leds = 0xff;
        bool noticed = false, quiet = false;
        on_x_thread([&] {
            noticed = display->keyboard_changes() != seen || display->keyboard_change_queued();
            const unsigned long before = display->next_request();
            rebuilt = keyboard.refresh(&mods, &leds, &quiet);
            requests = display->next_request() - before;
            seen = display->keyboard_changes();
        });
        EXPECT_EQ(rebuilt, step.rebuilt) << step.what;
        // Quiet exactly when no change was counted or queued: a key's
        // later checks then skip their own look at the queue.
        EXPECT_EQ(quiet, !noticed) << step.what;
        if (step.requests != ~0ul) {
            EXPECT_EQ(requests, step.requests + (noticed ? 1 : 0)) << step.what;
        }
        EXPECT_EQ(mods, probe.effective_mods() & 0xdf) << step.what;
        EXPECT_EQ(leds, probe.leds() & 7) << step.what;
    }

    // The Scroll Lock binding: kept while unchanged, read again after
    // another client takes Scroll_Lock out of Mod3.
    const uint64_t notices = display->keyboard_changes();
    ASSERT_TRUE(keyboard.set_scroll_lock_modifier(true));
    // Its own change's notice is read back once, after the dispatcher took it.
    ASSERT_TRUE(test::wait_until([&] { return display->keyboard_changes() > notices; }));
    EXPECT_TRUE(keyboard.scroll_lock_is_modifier());
    unsigned long requests = 0;
    on_x_thread([&] {
        const unsigned long before = display->next_request();
        EXPECT_TRUE(keyboard.scroll_lock_is_modifier());
        requests = display->next_request() - before;
    });
    EXPECT_EQ(requests, 0u);
    XModifierKeymap* map = XGetModifierMapping(probe.native());
    map = XDeleteModifiermapEntry(map, keyboard.keysym_to_keycode(XK_Scroll_Lock), Mod3MapIndex);
    ASSERT_EQ(XSetModifierMapping(probe.native(), map), MappingSuccess);
    XFreeModifiermap(map);
    // The look before every key sees the notice, and the binding is read
    // again on its word.
    bool quiet = true;
    (void)keyboard.refresh(nullptr, nullptr, &quiet);
    EXPECT_FALSE(quiet);
    EXPECT_FALSE(keyboard.scroll_lock_is_modifier(quiet));
    // And a modifier state set by another client is what the next key sees.
    probe.lock_mods(0x02, 0x02);
    uint8_t mods = 0;
    on_x_thread([&] { (void)keyboard.refresh(&mods); });
    EXPECT_EQ(mods & 0x02, 0x02);
    probe.lock_mods(0x02, 0);
}

TEST_F(xkb_keyboard_test, eight_threads_share_one_context) {
    xkb_keyboard_t keyboard;
    ASSERT_TRUE(keyboard.refresh());
    bool inline_group = false;
    on_x_thread([&] { inline_group = keyboard.current_group() == 0; });
    EXPECT_TRUE(inline_group);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                (void)keyboard.refresh();
                xkb_key_entry_t entry;
                (void)keyboard.find_key('q', entry);
                (void)keyboard.fake_key(24, true, 0);
                (void)keyboard.fake_key(24, false, 0);
            }
            ++done;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(done.load(), 8);
    probe_t probe;
    EXPECT_TRUE(probe.keys_down().empty());
}

TEST_F(xkb_keyboard_test, typing_off_the_x_thread_ends_the_process) {
    GTEST_FLAG_SET(death_test_style, "fast");
    xkb_keyboard_t keyboard;
    EXPECT_DEATH((void)keyboard.type_character('a', nullptr, false), "off the X event thread");
    EXPECT_DEATH((void)keyboard.spare_keycode_for(0x2603, false), "off the X event thread");
}

}  // namespace
}  // namespace input
