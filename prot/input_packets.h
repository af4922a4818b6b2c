// prot/input_packets.h: the viewer's keyboard and pointer input for the
// controlled side: key events in the current and the legacy form, typed
// text, the keyboard request, the legacy pointer packet and the
// size-prefixed pointer event with its contacts. All are sequenced.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text/string.h"
#include "prot/session_packet.h"

namespace prot {

// 0x1e towards the controlled side: one key event. `mods` bits: 0 caps,
// 1 num, 2 scroll lock, 3 release.
class sess_key_event_pkt_t : public sequenced_packet_t {
public:
    static constexpr uint8_t type_code = 0x1e;
    static constexpr uint16_t mods_release = 8;
    sess_key_event_pkt_t();
    sess_key_event_pkt_t(uint8_t sequence, uint8_t op, uint16_t code, uint16_t mods, uint32_t ch);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t op = 0;
    uint16_t code = 0;
    uint16_t mods = 0;
    uint32_t ch = 0;
};

// 0x0e: a key in the legacy form: up (0) or down (1), the legacy key byte,
// and the modifiers (bit 0 extended, bits 1 to 3 the key event's mods bits
// 0 to 2).
class sess_legacy_key_pkt_t : public sequenced_packet_t {
public:
    static constexpr uint8_t type_code = 0x0e;
    enum key_op_t : uint8_t { op_key_up = 0, op_key_down = 1 };
    sess_legacy_key_pkt_t();
    sess_legacy_key_pkt_t(uint8_t sequence, uint8_t key_op, uint8_t key, uint8_t key_mods);
    // The legacy form of a key event with these mods and legacy fields.
    static sess_legacy_key_pkt_t* from_key_event(uint8_t sequence, uint16_t mods,
                                                 uint8_t legacy_key, bool legacy_ext);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    bool extended() const { return key_mods & 1; }
    // The key event mods bits 0 to 2, and bit 3 for a release.
    uint16_t mods() const;

    uint8_t key_op = op_key_down;
    uint8_t key = 0;
    uint8_t key_mods = 0;
};

// 0x4e, viewer to the controlled side: text the viewing user typed, to
// be entered as it is.
class sess_text_input_pkt_t : public sequenced_packet_t {
public:
    static constexpr uint8_t type_code = 0x4e;
    sess_text_input_pkt_t();
    sess_text_input_pkt_t(uint8_t sequence, const base::string_t& text);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t text_flags = 0;
    base::string_t text;
};

// 0x0f: the keyboard request, its sequence alone.
class sess_key_request_pkt_t : public sequenced_packet_t {
public:
    static constexpr uint8_t type_code = 0x0f;
    sess_key_request_pkt_t();
    explicit sess_key_request_pkt_t(uint8_t sequence);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;
};

// 0x10, viewer's controller to the controlled side's input handler: the
// legacy pointer packet. `buttons`: bits 0/1 left down/up, 2/3
// right, 4/5 middle; bit 10 no wheel click. The writer writes every field;
// the reader takes the shorter forms of older peers (see deserialise).
class sess_pointer_pkt_t : public sequenced_packet_t {
public:
    static constexpr uint8_t type_code = 0x10;
    static constexpr uint32_t no_wheel_click = 1u << 10;
    sess_pointer_pkt_t();
    sess_pointer_pkt_t(uint8_t sequence, uint16_t x, uint16_t y, int16_t wheel, uint32_t buttons);
    void serialise(base::prot::data_writer_t& writer) const override;
    // After x and y: one byte left is the sequence and nothing follows;
    // otherwise wheel and buttons, then the sequence when bytes remain,
    // then the scroll fields when bytes remain. Sequenced only when the
    // sequence byte was there.
    void deserialise(base::prot::data_reader_t& reader) override;
    bool is_sequenced() const override { return sequenced_; }
    // A button down bit (0, 2 or 4) is set.
    bool presses_button() const { return (buttons & 0x15) != 0; }

    uint16_t x = 0;
    uint16_t y = 0;
    int16_t wheel = 0;
    uint32_t buttons = 0;
    uint32_t scroll_a = 0;
    uint32_t scroll_b = 0;
    bool extended = false;

private:
    bool sequenced_ = true;
};

struct pointer_contact_t {
    bool operator==(const pointer_contact_t& other) const = default;
    uint32_t id = 0;
    float cx = 0;
    float cy = 0;
};

// One pointer event as both sides hold it; 0x44 carries it field by field.
struct pointer_event_t {
    static constexpr uint32_t contact_has_x = 1;
    static constexpr uint32_t contact_has_y = 2;

    bool operator==(const pointer_event_t& other) const = default;

    uint8_t kind = 0;
    uint8_t action = 0;
    uint32_t value_a = 0;
    uint8_t event_flags = 0;
    int32_t value_b = 0;
    uint32_t value_c = 0;
    uint32_t value_d = 0;
    uint32_t contact_flags = 0;
    float fx = 0;
    float fy = 0;
    uint32_t value_e = 0;
    std::vector<pointer_contact_t> contacts;
};

// Fixed-point coordinates of 0x44: the value times 16384, truncated.
int32_t to_fixed_point(float value);
float from_fixed_point(int32_t wire);

// 0x44, viewer's controller to the controlled side's input handler: a
// pointer event with its contacts, each section prefixed by its
// size so that newer writers can append fields.
class sess_pointer_event_pkt_t : public sequenced_packet_t {
public:
    static constexpr uint8_t type_code = 0x44;
    sess_pointer_event_pkt_t();
    sess_pointer_event_pkt_t(uint8_t sequence, const pointer_event_t& event);
    // The sizes this writer uses for `event`.
    static uint16_t header_size_of(const pointer_event_t& event);
    static uint16_t element_size_of(const pointer_event_t& event);
    void serialise(base::prot::data_writer_t& writer) const override;
    // Skips what a newer writer appended to the header or a contact; fails
    // when a section holds less than its flags select. A contact that
    // repeats an earlier id replaces that contact's coordinates.
    void deserialise(base::prot::data_reader_t& reader) override;

    pointer_event_t event;
};

}  // namespace prot
