// input/key_event.h: the key event both peers exchange (a key, a character
// with its key, or a bare character), the system's key codes (KC_*) and
// their X keycodes on the evdev keyboard model, and the Windows virtual-key
// table.
#pragma once

#include <cstdint>
#include <string>

namespace input {

enum key_op_t : uint8_t { op_key = 0, op_char_key = 1, op_char = 2 };

// Key codes of key events (the session protocol's numbering).
enum key_code_t : uint16_t {
    KC_INVALID = 0,
    KC_UNICODE = 1,
    KC_ESCAPE = 2,
    KC_F1 = 3,
    KC_F10 = 12,
    KC_F11 = 13,
    KC_F12 = 14,
    KC_PRINT = 15,
    KC_SCROLL = 16,
    KC_PAUSE = 17,
    KC_BACKTICK = 18,
    KC_1 = 19,
    KC_9 = 27,
    KC_0 = 28,
    KC_MINUS = 29,
    KC_EQUAL = 30,
    KC_BACKSPACE = 31,
    KC_TAB = 32,
    KC_Q = 33,
    KC_P = 42,
    KC_LBRACKET = 43,
    KC_RBRACKET = 44,
    KC_BACKSLASH = 45,
    KC_CAPSLOCK = 46,
    KC_A = 47,
    KC_S = 48,
    KC_D = 49,
    KC_F = 50,
    KC_G = 51,
    KC_H = 52,
    KC_J = 53,
    KC_K = 54,
    KC_L = 55,
    KC_SEMICOLON = 56,
    KC_QUOTE = 57,
    KC_RETURN = 58,
    KC_LSHIFT = 59,
    KC_Z = 60,
    KC_X = 61,
    KC_C = 62,
    KC_V = 63,
    KC_B = 64,
    KC_N = 65,
    KC_M = 66,
    KC_COMMA = 67,
    KC_PERIOD = 68,
    KC_SLASH = 69,
    KC_RSHIFT = 70,
    KC_LCTRL = 71,
    KC_LWIN = 72,
    KC_LALT = 73,
    KC_SPACE = 74,
    KC_RALT = 75,
    KC_RWIN = 76,
    KC_APPS = 77,
    KC_RCTRL = 78,
    KC_INSERT = 79,
    KC_HOME = 80,
    KC_PAGE_UP = 81,
    KC_DELETE = 82,
    KC_END = 83,
    KC_PAGE_DOWN = 84,
    KC_UP = 85,
    KC_LEFT = 86,
    KC_DOWN = 87,
    KC_RIGHT = 88,
    KC_NUM_LOCK = 89,
    KC_NUM_DIVIDE = 90,
    KC_NUM_MULTIPLY = 91,
    KC_NUM_MINUS = 92,
    KC_NUM_7 = 93,
    KC_NUM_8 = 94,
    KC_NUM_9 = 95,
    KC_NUM_PLUS = 96,
    KC_NUM_4 = 97,
    KC_NUM_5 = 98,
    KC_NUM_6 = 99,
    KC_NUM_1 = 100,
    KC_NUM_2 = 101,
    KC_NUM_3 = 102,
    KC_NUM_ENTER = 103,
    KC_NUM_0 = 104,
    KC_NUM_PERIOD = 105,
    KC_LTGT = 106,
    KC_MUHENKAN = 107,
    KC_HENKAN = 108,
    KC_HIRAGANA = 109,
    KC_YEN = 110,
    KC_JA_BACKSLASH = 111,
    KC_JP_MAC_KANA = 113,
    KC_JP_MAC_EISU = 114,
    KC_BREAK = 122,
};

struct key_event_t {
    static constexpr uint16_t flag_caps = 0x01;
    static constexpr uint16_t flag_num = 0x02;
    static constexpr uint16_t flag_scroll = 0x04;
    static constexpr uint16_t flag_up = 0x08;

    key_event_t() = default;
    key_event_t(uint8_t op, uint16_t code, uint16_t flags, uint8_t virtual_key, uint8_t extended);

    uint8_t op = 0;
    uint16_t code = 0;
    uint16_t flags = 0;
    uint32_t value = 0;  // the code point of op_char_key and op_char
    uint32_t reserved_a = 0;
    uint16_t reserved_b = 0;
    uint8_t virtual_key = 0;
    uint8_t extended = 0;

    // Flags take no part.
    bool operator==(const key_event_t& other) const;
    bool operator!=(const key_event_t& other) const { return !(*this == other); }

    bool caps_lock() const { return flags & flag_caps; }
    bool num_lock() const { return flags & flag_num; }
    bool scroll_lock() const { return flags & flag_scroll; }
    bool up() const { return flags & flag_up; }
    const char* op_name() const;
    // "CNSU" with a blank for each clear flag.
    std::string flags_text() const;
};

// The X keycode of a key code (the first pair of the table); false when the
// code has none.
bool keycode_of(uint16_t code, uint8_t& keycode);
// The key code of an X keycode (the first pair with it).
bool code_of(uint8_t keycode, uint16_t& code);

// The Windows virtual-key table: virtual key to key code and back (the
// first virtual key of a code).
bool vk_kc_table_code(uint8_t virtual_key, uint16_t& code);
bool vk_kc_table_vk(uint16_t code, uint8_t& virtual_key);
// The number of pairs of each table (checks).
uint32_t keycode_table_size();
uint32_t vk_kc_table_size();

}  // namespace input
