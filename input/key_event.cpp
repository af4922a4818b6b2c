#include "input/key_event.h"

namespace input {
namespace {

struct code_pair_t {
    uint16_t code;
    uint8_t keycode;
};

// Searched front to back: KC_RALT finds 108 before 92, keycode 127 finds
// KC_PAUSE before KC_BREAK.
const code_pair_t keycode_table[] = {
    {2, 9},     {3, 67},    {4, 68},    {5, 69},    {6, 70},    {7, 71},    {8, 72},   {9, 73},
    {10, 74},   {11, 75},   {12, 76},   {13, 95},   {14, 96},   {19, 10},   {20, 11},  {21, 12},
    {22, 13},   {23, 14},   {24, 15},   {25, 16},   {26, 17},   {27, 18},   {28, 19},  {29, 20},
    {30, 21},   {18, 49},   {31, 22},   {32, 23},   {33, 24},   {34, 25},   {35, 26},  {36, 27},
    {37, 28},   {38, 29},   {39, 30},   {40, 31},   {41, 32},   {42, 33},   {43, 34},  {44, 35},
    {45, 51},   {46, 66},   {47, 38},   {48, 39},   {49, 40},   {50, 41},   {51, 42},  {52, 43},
    {53, 44},   {54, 45},   {55, 46},   {56, 47},   {57, 48},   {58, 36},   {59, 50},  {60, 52},
    {61, 53},   {62, 54},   {63, 55},   {64, 56},   {65, 57},   {66, 58},   {67, 59},  {68, 60},
    {69, 61},   {70, 62},   {71, 37},   {72, 133},  {73, 64},   {74, 65},   {75, 108}, {76, 134},
    {77, 135},  {78, 105},  {79, 118},  {80, 110},  {81, 112},  {82, 119},  {83, 115}, {84, 117},
    {85, 111},  {86, 113},  {87, 116},  {88, 114},  {89, 77},   {90, 106},  {91, 63},  {92, 82},
    {96, 86},   {103, 104}, {93, 79},   {94, 80},   {95, 81},   {97, 83},   {98, 84},  {99, 85},
    {100, 87},  {101, 88},  {102, 89},  {104, 90},  {105, 91},  {15, 107},  {16, 78},  {17, 127},
    {122, 127}, {106, 94},  {107, 102}, {108, 100}, {109, 101}, {110, 132}, {111, 97}, {75, 92},
};

struct vk_pair_t {
    uint8_t virtual_key;
    uint16_t code;
};

const vk_pair_t vk_table[] = {
    {48, 28},   {49, 19},  {50, 20},  {51, 21},  {52, 22},  {53, 23},  {54, 24},  {55, 25},
    {56, 26},   {57, 27},  {65, 47},  {66, 64},  {67, 62},  {68, 49},  {69, 35},  {70, 50},
    {71, 51},   {72, 52},  {73, 40},  {74, 53},  {75, 54},  {76, 55},  {77, 66},  {78, 65},
    {79, 41},   {80, 42},  {81, 33},  {82, 36},  {83, 48},  {84, 37},  {85, 39},  {86, 63},
    {87, 34},   {88, 61},  {89, 38},  {90, 60},  {8, 31},   {9, 32},   {13, 58},  {16, 59},
    {160, 59},  {161, 70}, {17, 71},  {162, 71}, {163, 78}, {18, 73},  {164, 73}, {165, 75},
    {19, 17},   {20, 46},  {27, 2},   {32, 74},  {33, 81},  {34, 84},  {35, 83},  {36, 80},
    {37, 86},   {38, 85},  {39, 88},  {40, 87},  {45, 79},  {46, 82},  {91, 72},  {92, 76},
    {93, 77},   {112, 3},  {113, 4},  {114, 5},  {115, 6},  {116, 7},  {117, 8},  {118, 9},
    {119, 10},  {120, 11}, {121, 12}, {122, 13}, {123, 14}, {220, 18}, {219, 29}, {221, 30},
    {186, 43},  {187, 44}, {192, 56}, {222, 57}, {191, 45}, {190, 68}, {188, 67}, {189, 69},
    {226, 106},
};

}  // namespace

key_event_t::key_event_t(uint8_t op_, uint16_t code_, uint16_t flags_, uint8_t virtual_key_,
                         uint8_t extended_)
    : op(op_), code(code_), flags(flags_), virtual_key(virtual_key_), extended(extended_) {}

bool key_event_t::operator==(const key_event_t& o) const {
    return op == o.op && code == o.code && value == o.value && reserved_a == o.reserved_a &&
           reserved_b == o.reserved_b && virtual_key == o.virtual_key && extended == o.extended;
}

const char* key_event_t::op_name() const {
    switch (op) {
    case op_key: return "op_key";
    case op_char_key: return "op_char_key";
    case op_char: return "op_char";
    default: return "unknown";
    }
}

std::string key_event_t::flags_text() const {
    std::string text = "    ";
    const char letters[] = "CNSU";
    for (int i = 0; i < 4; ++i)
        if (flags & (1u << i))
            text[size_t(i)] = letters[i];
    return text;
}

bool keycode_of(uint16_t code, uint8_t& keycode) {
    for (const code_pair_t& p : keycode_table) {
        if (p.code == code) {
            keycode = p.keycode;
            return true;
        }
    }
    return false;
}

bool code_of(uint8_t keycode, uint16_t& code) {
    for (const code_pair_t& p : keycode_table) {
        if (p.keycode == keycode) {
            code = p.code;
            return true;
        }
    }
    return false;
}

bool vk_kc_table_code(uint8_t virtual_key, uint16_t& code) {
    for (const vk_pair_t& p : vk_table) {
        if (p.virtual_key == virtual_key) {
            code = p.code;
            return true;
        }
    }
    return false;
}

bool vk_kc_table_vk(uint16_t code, uint8_t& virtual_key) {
    for (const vk_pair_t& p : vk_table) {
        if (p.code == code) {
            virtual_key = p.virtual_key;
            return true;
        }
    }
    return false;
}

uint32_t keycode_table_size() { return sizeof keycode_table / sizeof keycode_table[0]; }
uint32_t vk_kc_table_size() { return sizeof vk_table / sizeof vk_table[0]; }

}  // namespace input
