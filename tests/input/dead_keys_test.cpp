// Dead-key composition through the viewer's forwarder into a session that
// sends keys as characters: composed characters on the completing key,
// releases matching their presses, broken sequences dropping the accent.
#include "input/dead_keys.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/viewer_input.h"

namespace input {
namespace {

class char_input_t : public i_session_input {
public:
    bool send_pointer(uint32_t, uint16_t, uint16_t, int16_t) override { return true; }
    bool send_key_event(const key_event_t& e, bool) override {
        char line[64];
        std::snprintf(line, sizeof line, "%s %04X%s mods %u", e.op_name(), e.value,
                      e.up() ? " up" : "", unsigned(e.reserved_b & 0xff));
        lines.push_back(line);
        return true;
    }
    bool send_special_key(const key_event_t&) override { return true; }
    bool translates_keys() override { return true; }
    void input_focus_lost() override {}
    std::vector<std::string> lines;
};

// Every key gives a character, except with Control held.
class latin_keyboard_t : public i_key_characters {
public:
    bool is_printable_key(uint8_t modifiers, uint8_t) override { return !(modifiers & 4); }
    uint32_t keysym_to_utf32(uint32_t keysym) override {
        if (keysym < 0x100)
            return keysym;
        return keysym == 0x7e9 ? 0x3B9 : 0;  // Greek_iota
    }
};

struct key_t {
    uint32_t keysym;
    bool pressed;
    uint8_t state = 0;
    uint16_t keycode = 38;
};

constexpr uint32_t dead_acute = 0xfe51, dead_circumflex = 0xfe52, dead_diaeresis = 0xfe57;
constexpr uint32_t greek_iota = 0x7e9, ks_return = 0xff0d;

std::vector<std::string> type(const std::vector<key_t>& keys) {
    char_input_t sink;
    latin_keyboard_t keyboard;
    viewer_input_forwarder_t forwarder(&sink, nullptr, &keyboard);
    for (const key_t& k : keys) {
        local_key_t key;
        key.keyval = k.keysym;
        key.keycode = k.keycode;
        key.pressed = k.pressed;
        key.state = k.state;
        forwarder.forward_key(key);
    }
    forwarder.release_all_keys();
    return sink.lines;
}

TEST(dead_key_table_t, holds_the_whole_tree) {
    dead_key_table_t table;
    EXPECT_EQ(table.node_count(), 223u);
    uint32_t out = 0;
    EXPECT_EQ(table.feed(dead_acute, out), dead_key_table_t::feed_more);
    EXPECT_EQ(table.feed(' ', out), dead_key_table_t::feed_composed);
    EXPECT_EQ(out, 0x27u);  // the apostrophe, not the acute accent
    EXPECT_EQ(table.feed(0xfe56, out), dead_key_table_t::feed_more);  // dead_abovedot
    EXPECT_EQ(table.feed('i', out), dead_key_table_t::feed_composed);
    EXPECT_EQ(out, 0x131u);  // dotless i
    EXPECT_EQ(table.feed('q', out), dead_key_table_t::feed_none);
}

TEST(dead_key_composer_t, keys_become_characters_and_accents_compose) {
    const struct {
        const char* name;
        std::vector<key_t> keys;
        std::vector<std::string> sent;
    } cases[] = {
        {"a", {{'a', true}, {'a', false}}, {"op_char 0061 mods 0", "op_char 0061 up mods 0"}},
        {"Shift+a, Shift let go first",
         {{'A', true, 1}, {'a', false, 0}},
         {"op_char 0041 mods 1", "op_char 0041 up mods 0"}},
        {"dead acute then e",
         {{dead_acute, true, 0, 21},
          {dead_acute, false, 0, 21},
          {'e', true, 0, 26},
          {'e', false, 0, 26}},
         {"op_char 00E9 mods 0", "op_char 00E9 up mods 0"}},
        // The accent's press went nowhere, so neither does its release,
        // whether it comes before the letter or after it.
        {"dead acute let go after e",
         {{dead_acute, true, 0, 21},
          {'e', true, 0, 26},
          {dead_acute, false, 0, 21},
          {'e', false, 0, 26}},
         {"op_char 00E9 mods 0", "op_char 00E9 up mods 0"}},
        {"dead acute held: its repeat gives the accent, released as sent",
         {{dead_acute, true, 0, 21}, {dead_acute, true, 0, 21}, {dead_acute, false, 0, 21}},
         {"op_char 00B4 mods 0", "op_char 00B4 up mods 0"}},
        {"dead acute pressed twice gives the accent itself",
         {{dead_acute, true, 0, 21},
          {dead_acute, false, 0, 21},
          {dead_acute, true, 0, 21},
          {dead_acute, false, 0, 21}},
         {"op_char 00B4 mods 0", "op_char 00B4 up mods 0"}},
        {"dead acute then x: the accent is lost",
         {{dead_acute, true, 0, 21}, {'x', true, 0, 53}, {'x', false, 0, 53}},
         {"op_char 0078 mods 0", "op_char 0078 up mods 0"}},
        {"dead circumflex then Return",
         {{dead_circumflex, true, 0, 21}, {ks_return, true, 0, 36}, {ks_return, false, 0, 36}},
         {"op_key 0000 mods 0", "op_key 0000 up mods 0"}},
        {"three keys compose one character",
         {{dead_diaeresis, true, 0, 20}, {dead_acute, true, 0, 21}, {greek_iota, true, 0, 31}},
         {"op_char 0390 mods 0", "op_char 0390 up mods 0"}},
        {"a character no local key gives",
         {{0xe9, true, 4}, {0xe9, false, 4}},
         {"op_char_key 00E9 mods 0", "op_char_key 00E9 up mods 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(type(c.keys), c.sent);
    }
}

}  // namespace
}  // namespace input
