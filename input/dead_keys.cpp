#include "input/dead_keys.h"

#include "input/keyboard.h"
#include "input/viewer_input.h"

namespace input {

namespace {

// Children are searched in this order; results "by the rule" are the
// NFC composition of the base letter with the dead key's combining mark.
const std::vector<dead_key_node_t>& composition_tree() {
    static const std::vector<dead_key_node_t> tree = {
        // dead_abovedot
        {0xfe56,
         0x02D9,
         {
             {0x0020, 0x02D9, {}},  // space
             {0x01ff, 0x02D9, {}},  // abovedot
             {0xfe56, 0x02D9, {}},  // dead_abovedot
             {0x0045, 0x0116, {}},  // E
             {0x0049, 0x0130, {}},  // I
             {0x005a, 0x017B, {}},  // Z
             {0x0065, 0x0117, {}},  // e
             {0x0069, 0x0131, {}},  // i
             {0x007a, 0x017C, {}},  // z
         }},
        // dead_abovering
        {0xfe58,
         0x02DA,
         {
             {0xfe58, 0x02DA, {}},  // dead_abovering
             {0x0020, 0x02DA, {}},  // space
             {0x0041, 0x00C5, {}},  // A
             {0x0055, 0x016E, {}},  // U
             {0x0061, 0x00E5, {}},  // a
             {0x0075, 0x016F, {}},  // u
         }},
        // dead_acute
        {0xfe51,
         0x0027,
         {
             {0x0020, 0x0027, {}},  // space
             {0x0027, 0x00B4, {}},  // apostrophe
             {0x00b4, 0x00B4, {}},  // acute
             {0xfe51, 0x00B4, {}},  // dead_acute
             {0xfe57,
              0x0385,
              {{0x0020, 0x0385, {}},
               {0x07e9, 0x0390, {}},
               {0x07f5, 0x03B0, {}}}},  // dead_diaeresis
             {0x07c1, 0x0386, {}},      // Greek_ALPHA
             {0x07c5, 0x0388, {}},      // Greek_EPSILON
             {0x07c7, 0x0389, {}},      // Greek_ETA
             {0x07c9, 0x038A, {}},      // Greek_IOTA
             {0x07cf, 0x038C, {}},      // Greek_OMICRON
             {0x07d5, 0x038E, {}},      // Greek_UPSILON
             {0x07d9, 0x038F, {}},      // Greek_OMEGA
             {0x07e1, 0x03AC, {}},      // Greek_alpha
             {0x07e5, 0x03AD, {}},      // Greek_epsilon
             {0x07e7, 0x03AE, {}},      // Greek_eta
             {0x07e9, 0x03AF, {}},      // Greek_iota
             {0x07ef, 0x03CC, {}},      // Greek_omicron
             {0x07f5, 0x03CD, {}},      // Greek_upsilon
             {0x07f9, 0x03CE, {}},      // Greek_omega
             {0x0041, 0x00C1, {}},      // A
             {0x0043, 0x0106, {}},      // C
             {0x0045, 0x00C9, {}},      // E
             {0x0049, 0x00CD, {}},      // I
             {0x004c, 0x0139, {}},      // L
             {0x004e, 0x0143, {}},      // N
             {0x004f, 0x00D3, {}},      // O
             {0x0052, 0x0154, {}},      // R
             {0x0053, 0x015A, {}},      // S
             {0x0055, 0x00DA, {}},      // U
             {0x0059, 0x00DD, {}},      // Y
             {0x005a, 0x0179, {}},      // Z
             {0x0061, 0x00E1, {}},      // a
             {0x0063, 0x0107, {}},      // c
             {0x0065, 0x00E9, {}},      // e
             {0x0069, 0x00ED, {}},      // i
             {0x006c, 0x013A, {}},      // l
             {0x006e, 0x0144, {}},      // n
             {0x006f, 0x00F3, {}},      // o
             {0x0072, 0x0155, {}},      // r
             {0x0073, 0x015B, {}},      // s
             {0x0075, 0x00FA, {}},      // u
             {0x0079, 0x00FD, {}},      // y
             {0x007a, 0x017A, {}},      // z
         }},
        // dead_breve
        {0xfe55,
         0x02D8,
         {
             {0x0020, 0x02D8, {}},  // space
             {0xfe55, 0x02D8, {}},  // dead_breve
             {0x0041, 0x0102, {}},  // A
             {0x0047, 0x011E, {}},  // G
             {0x0061, 0x0103, {}},  // a
             {0x0067, 0x011F, {}},  // g
         }},
        // dead_caron
        {0xfe5a,
         0x02C7,
         {
             {0x0020, 0x02C7, {}},  // space
             {0x01b7, 0x02C7, {}},  // caron
             {0xfe5a, 0x02C7, {}},  // dead_caron
             {0x0043, 0x010C, {}},  // C
             {0x0044, 0x010E, {}},  // D
             {0x0045, 0x011A, {}},  // E
             {0x004c, 0x013D, {}},  // L
             {0x004e, 0x0147, {}},  // N
             {0x0052, 0x0158, {}},  // R
             {0x0053, 0x0160, {}},  // S
             {0x0054, 0x0164, {}},  // T
             {0x005a, 0x017D, {}},  // Z
             {0x0063, 0x010D, {}},  // c
             {0x0064, 0x010F, {}},  // d
             {0x0065, 0x011B, {}},  // e
             {0x006c, 0x013E, {}},  // l
             {0x006e, 0x0148, {}},  // n
             {0x0072, 0x0159, {}},  // r
             {0x0073, 0x0161, {}},  // s
             {0x0074, 0x0165, {}},  // t
             {0x007a, 0x017E, {}},  // z
         }},
        // dead_cedilla
        {0xfe5b,
         0x00B8,
         {
             {0x0020, 0x00B8, {}},  // space
             {0x002c, 0x00B8, {}},  // comma
             {0x00b8, 0x00B8, {}},  // cedilla
             {0xfe5b, 0x00B8, {}},  // dead_cedilla
             {0x0043, 0x00C7, {}},  // C
             {0x0047, 0x0122, {}},  // G
             {0x004b, 0x0136, {}},  // K
             {0x004c, 0x013B, {}},  // L
             {0x004e, 0x0145, {}},  // N
             {0x0052, 0x0156, {}},  // R
             {0x0053, 0x015E, {}},  // S
             {0x0063, 0x00E7, {}},  // c
             {0x0067, 0x0123, {}},  // g
             {0x006b, 0x0137, {}},  // k
             {0x006c, 0x013C, {}},  // l
             {0x006e, 0x0146, {}},  // n
             {0x0072, 0x0157, {}},  // r
             {0x0073, 0x015F, {}},  // s
             {0x002d, 0x00AC, {}},  // minus
         }},
        // dead_circumflex
        {0xfe52,
         0x005E,
         {
             {0x0020, 0x005E, {}},  // space
             {0x002d, 0x00AF, {}},  // minus
             {0x005e, 0x005E, {}},  // asciicircum
             {0x005f, 0x00AF, {}},  // underscore
             {0xfe52, 0x005E, {}},  // dead_circumflex
             {0x0041, 0x00C2, {}},  // A
             {0x0045, 0x00CA, {}},  // E
             {0x0049, 0x00CE, {}},  // I
             {0x004f, 0x00D4, {}},  // O
             {0x0055, 0x00DB, {}},  // U
             {0x0061, 0x00E2, {}},  // a
             {0x0065, 0x00EA, {}},  // e
             {0x0069, 0x00EE, {}},  // i
             {0x006f, 0x00F4, {}},  // o
             {0x0075, 0x00FB, {}},  // u
             {0x002e, 0x00B7, {}},  // period
             {0x002f, 0x007C, {}},  // slash
             {0x0030, 0x00B0, {}},  // 0
             {0x0031, 0x00B9, {}},  // 1
             {0x0032, 0x00B2, {}},  // 2
             {0x0033, 0x00B3, {}},  // 3
         }},
        // dead_diaeresis
        {0xfe57,
         0x00A8,
         {
             {0x0022, 0x00A8, {}},  // quotedbl
             {0x00a8, 0x00A8, {}},  // diaeresis
             {0xfe57, 0x00A8, {}},  // dead_diaeresis
             {0x07c9, 0x03AA, {}},  // Greek_IOTA
             {0x07d5, 0x03AB, {}},  // Greek_UPSILON
             {0x07e9, 0x03CA, {}},  // Greek_iota
             {0x07f5, 0x03CB, {}},  // Greek_upsilon
             {0xfe51,
              0x0385,
              {{0x0020, 0x0385, {}}, {0x07e9, 0x0390, {}}, {0x07f5, 0x03B0, {}}}},  // dead_acute
             {0x0041, 0x00C4, {}},                                                  // A
             {0x0045, 0x00CB, {}},                                                  // E
             {0x0049, 0x00CF, {}},                                                  // I
             {0x004f, 0x00D6, {}},                                                  // O
             {0x0055, 0x00DC, {}},                                                  // U
             {0x0059, 0x0178, {}},                                                  // Y
             {0x0061, 0x00E4, {}},                                                  // a
             {0x0065, 0x00EB, {}},                                                  // e
             {0x0069, 0x00EF, {}},                                                  // i
             {0x006f, 0x00F6, {}},                                                  // o
             {0x0075, 0x00FC, {}},                                                  // u
             {0x0079, 0x00FF, {}},                                                  // y
             {0x0020, 0x0022, {}},                                                  // space
         }},
        // dead_doubleacute
        {0xfe59,
         0x02DD,
         {
             {0x0020, 0x02DD, {}},  // space
             {0xfe59, 0x02DD, {}},  // dead_doubleacute
             {0x004f, 0x0150, {}},  // O
             {0x0055, 0x0170, {}},  // U
             {0x006f, 0x0151, {}},  // o
             {0x0075, 0x0171, {}},  // u
         }},
        // dead_grave
        {0xfe50,
         0x0060,
         {
             {0x0020, 0x0060, {}},  // space
             {0x0060, 0x0060, {}},  // grave
             {0xfe50, 0x0060, {}},  // dead_grave
             {0x0041, 0x00C0, {}},  // A
             {0x0045, 0x00C8, {}},  // E
             {0x0049, 0x00CC, {}},  // I
             {0x004f, 0x00D2, {}},  // O
             {0x0055, 0x00D9, {}},  // U
             {0x0061, 0x00E0, {}},  // a
             {0x0065, 0x00E8, {}},  // e
             {0x0069, 0x00EC, {}},  // i
             {0x006f, 0x00F2, {}},  // o
             {0x0075, 0x00F9, {}},  // u
         }},
        // dead_macron
        {0xfe54,
         0x00AF,
         {
             {0x00af, 0x00AF, {}},  // macron
             {0xfe54, 0x00AF, {}},  // dead_macron
             {0x0041, 0x0100, {}},  // A
             {0x0045, 0x0112, {}},  // E
             {0x0049, 0x012A, {}},  // I
             {0x004f, 0x014C, {}},  // O
             {0x0055, 0x016A, {}},  // U
             {0x0061, 0x0101, {}},  // a
             {0x0065, 0x0113, {}},  // e
             {0x0069, 0x012B, {}},  // i
             {0x006f, 0x014D, {}},  // o
             {0x0075, 0x016B, {}},  // u
         }},
        // dead_ogonek
        {0xfe5c,
         0x02DB,
         {
             {0x0020, 0x02DB, {}},  // space
             {0x01b2, 0x02DB, {}},  // ogonek
             {0xfe5c, 0x02DB, {}},  // dead_ogonek
             {0x0041, 0x0104, {}},  // A
             {0x0045, 0x0118, {}},  // E
             {0x0049, 0x012E, {}},  // I
             {0x0055, 0x0172, {}},  // U
             {0x0061, 0x0105, {}},  // a
             {0x0065, 0x0119, {}},  // e
             {0x0069, 0x012F, {}},  // i
             {0x0075, 0x0173, {}},  // u
         }},
        // dead_tilde
        {0xfe53,
         0x007E,
         {
             {0x0020, 0x007E, {}},  // space
             {0x007e, 0x007E, {}},  // asciitilde
             {0xfe53, 0x007E, {}},  // dead_tilde
             {0x0041, 0x00C3, {}},  // A
             {0x0049, 0x0128, {}},  // I
             {0x004e, 0x00D1, {}},  // N
             {0x004f, 0x00D5, {}},  // O
             {0x0055, 0x0168, {}},  // U
             {0x0061, 0x00E3, {}},  // a
             {0x0069, 0x0129, {}},  // i
             {0x006e, 0x00F1, {}},  // n
             {0x006f, 0x00F5, {}},  // o
             {0x0075, 0x0169, {}},  // u
         }},
        // Greek_accentdieresis
        {0x07ae,
         0x0390,
         {
             {0x07e9, 0x0390, {}},  // Greek_iota
             {0x07f5, 0x03B0, {}},  // Greek_upsilon
         }},
    };
    return tree;
}

uint32_t count_nodes(const std::vector<dead_key_node_t>& nodes) {
    uint32_t n = 0;
    for (const dead_key_node_t& node : nodes)
        n += 1 + count_nodes(node.children);
    return n;
}

const dead_key_node_t* find(const std::vector<dead_key_node_t>& nodes, uint32_t keysym) {
    for (const dead_key_node_t& node : nodes)
        if (node.keysym == keysym)
            return &node;
    return nullptr;
}

}  // namespace

i_key_characters::~i_key_characters() = default;

dead_key_table_t::dead_key_table_t() : roots_(composition_tree()) {}

uint32_t dead_key_table_t::node_count() const { return count_nodes(roots_); }

dead_key_table_t::feed_result_t dead_key_table_t::feed(uint32_t keysym, uint32_t& out) {
    if (!current_) {
        const dead_key_node_t* node = find(roots_, keysym);
        if (!node)
            return feed_none;
        if (!node->children.empty()) {
            current_ = node;
            return feed_more;
        }
        out = node->code_point;
        return feed_composed;
    }
    const dead_key_node_t* child = find(current_->children, keysym);
    if (!child) {
        out = current_->code_point;
        current_ = nullptr;
        return feed_broken;
    }
    if (!child->children.empty()) {
        current_ = child;
        return feed_more;
    }
    current_ = nullptr;
    out = child->code_point;
    return feed_composed;
}

dead_key_composer_t::dead_key_composer_t(i_session_input* sink, i_key_characters* keyboard)
    : sink_(sink), keyboard_(keyboard) {}

bool dead_key_composer_t::process(key_event_t& event, bool force) {
    const uint32_t keysym = event.reserved_a;
    const uint8_t state = uint8_t(event.reserved_b & 0xff);
    const uint8_t keycode = uint8_t(event.reserved_b >> 8);
    if (event.up() && swallowed_[keycode]) {
        // Its press never reached the peer: a lone release would be refused.
        swallowed_[keycode] = false;
        return false;
    }
    if (!event.up()) {
        // An auto-repeated accent may complete what its first press began.
        swallowed_[keycode] = false;
        uint32_t out = 0;
        switch (table_.feed(keysym, out)) {
        case dead_key_table_t::feed_more:
            pending_keysym_ = keysym;
            swallowed_[keycode] = true;
            return false;
        case dead_key_table_t::feed_composed:
            pending_keysym_ = keysym;
            composed_ = out;
            if (out == 0)
                return false;
            event.op = op_char;
            event.value = out;
            return sink_->send_key_event(event, force);
        default: break;  // the accent typed before, if any, is dropped
        }
    } else if (keysym == pending_keysym_) {
        event.op = op_char;
        event.value = composed_;
        pending_keysym_ = 0;
        composed_ = 0;
        return sink_->send_key_event(event, force);
    }
    if (is_function_keysym(keysym))
        return sink_->send_key_event(event, force);
    event.op = op_char;
    if (!keyboard_->is_printable_key(state, keycode)) {
        event.op = op_char_key;
        event.reserved_b = uint16_t(event.reserved_b & 0xff00);
    }
    event.value = keyboard_->keysym_to_utf32(keysym);
    // A release repeats its press's character, whatever the modifiers
    // did in between.
    if (!event.up())
        press_values_[keycode] = event.value;
    else
        event.value = press_values_[keycode];
    return sink_->send_key_event(event, force);
}

}  // namespace input
