#include "prot/key_codes.h"

#include <iterator>

namespace prot {

namespace {

// Codes 0 to 111 in order.
constexpr const char* names[] = {
    "KC_INVALID",   "KC_UNICODE",    "KC_ESCAPE",     "KC_F1",
    "KC_F2",        "KC_F3",         "KC_F4",         "KC_F5",
    "KC_F6",        "KC_F7",         "KC_F8",         "KC_F9",
    "KC_F10",       "KC_F11",        "KC_F12",        "KC_PRINT",
    "KC_SCROLL",    "KC_PAUSE",      "KC_BACKTICK",   "KC_1",
    "KC_2",         "KC_3",          "KC_4",          "KC_5",
    "KC_6",         "KC_7",          "KC_8",          "KC_9",
    "KC_0",         "KC_MINUS",      "KC_EQUAL",      "KC_BACKSPACE",
    "KC_TAB",       "KC_Q",          "KC_W",          "KC_E",
    "KC_R",         "KC_T",          "KC_Y",          "KC_U",
    "KC_I",         "KC_O",          "KC_P",          "KC_LBRACKET",
    "KC_RBRACKET",  "KC_BACKSLASH",  "KC_CAPSLOCK",   "KC_A",
    "KC_S",         "KC_D",          "KC_F",          "KC_G",
    "KC_H",         "KC_J",          "KC_K",          "KC_L",
    "KC_SEMICOLON", "KC_QUOTE",      "KC_RETURN",     "KC_LSHIFT",
    "KC_Z",         "KC_X",          "KC_C",          "KC_V",
    "KC_B",         "KC_N",          "KC_M",          "KC_COMMA",
    "KC_PERIOD",    "KC_SLASH",      "KC_RSHIFT",     "KC_LCTRL",
    "KC_LWIN",      "KC_LALT",       "KC_SPACE",      "KC_RALT",
    "KC_RWIN",      "KC_APPS",       "KC_RCTRL",      "KC_INSERT",
    "KC_HOME",      "KC_PAGE_UP",    "KC_DELETE",     "KC_END",
    "KC_PAGE_DOWN", "KC_UP",         "KC_LEFT",       "KC_DOWN",
    "KC_RIGHT",     "KC_NUM_LOCK",   "KC_NUM_DIVIDE", "KC_NUM_MULTIPLY",
    "KC_NUM_MINUS", "KC_NUM_7",      "KC_NUM_8",      "KC_NUM_9",
    "KC_NUM_PLUS",  "KC_NUM_4",      "KC_NUM_5",      "KC_NUM_6",
    "KC_NUM_1",     "KC_NUM_2",      "KC_NUM_3",      "KC_NUM_ENTER",
    "KC_NUM_0",     "KC_NUM_PERIOD", "KC_LTGT",       "KC_MUHENKAN",
    "KC_HENKAN",    "KC_HIRAGANA",   "KC_YEN",        "KC_JA_BACKSLASH",
};
static_assert(std::size(names) == 112);

}  // namespace

const char* key_code_name(uint16_t code) {
    if (code < std::size(names))
        return names[code];
    switch (code) {
    case 113: return "KC_JP_MAC_KANA";
    case 114: return "KC_JP_MAC_EISU";
    case 122: return "KC_BREAK";
    default: return "UNKNOWN";
    }
}

}  // namespace prot
