// input/dead_keys.h: dead-key composition on the viewing side. When the
// session sends keys as characters, a dead key and the letter after it
// must reach the peer as one composed character: the composer feeds every
// press through a fixed composition tree, swallows the keys of an
// unfinished sequence and sends the result as an op_char event on the key
// that completes it; every other printable key goes out as its character.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "input/key_event.h"

namespace input {

class i_session_input;

// What the composer asks of the viewer's keyboard.
class i_key_characters {
public:
    virtual ~i_key_characters();
    // Some key of the local layout gives a character with this keycode
    // and modifier state.
    virtual bool is_printable_key(uint8_t modifiers, uint8_t keycode) = 0;
    // The keysym's Unicode code point, 0 when it has none.
    virtual uint32_t keysym_to_utf32(uint32_t keysym) = 0;
};

struct dead_key_node_t {
    uint32_t keysym = 0;
    uint32_t code_point = 0;
    std::vector<dead_key_node_t> children;
};

// The composition tree (14 dead keys, 223 nodes) and the sequence being
// typed. One thread at a time.
class dead_key_table_t {
public:
    enum feed_result_t : uint8_t {
        feed_more = 0,      // a sequence started or went on
        feed_composed = 1,  // a sequence ended at a leaf: `out` holds it
        feed_broken = 2,    // the key is no continuation: `out` holds the
                            // accent alone, which callers drop
        feed_none = 3,      // no sequence, and the key starts none
    };

    dead_key_table_t();
    feed_result_t feed(uint32_t keysym, uint32_t& out);
    bool in_sequence() const { return current_ != nullptr; }
    uint32_t node_count() const;

private:
    std::vector<dead_key_node_t> roots_;
    const dead_key_node_t* current_ = nullptr;
};

// Sits between the viewer's forwarder and the session's key events.
class dead_key_composer_t {
public:
    // Both borrowed; they outlive the composer.
    dead_key_composer_t(i_session_input* sink, i_key_characters* keyboard);
    // `event` as the forwarder built it (op_key; reserved_a the keysym,
    // reserved_b the state (low byte) and keycode (high byte)). The sink's
    // answer, or false when the key was swallowed. `event` is left as it
    // was sent (op and value), so the caller records what went out.
    bool process(key_event_t& event, bool force);

private:
    i_session_input* sink_;
    i_key_characters* keyboard_;
    dead_key_table_t table_;
    uint32_t pending_keysym_ = 0;
    uint32_t composed_ = 0;
    std::array<uint32_t, 256> press_values_{};
    std::bitset<256> swallowed_;  // by keycode: presses that sent nothing
};

}  // namespace input
