#include "prot/input_packets.h"

#include <cmath>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace prot {

sess_key_event_pkt_t::sess_key_event_pkt_t() : sequenced_packet_t(make_type_word(type_code, 0)) {}
sess_key_event_pkt_t::sess_key_event_pkt_t(uint8_t sequence, uint8_t op_, uint16_t code_,
                                           uint16_t mods_, uint32_t ch_)
    : sess_key_event_pkt_t() {
    sequence_ = sequence;
    op = op_;
    code = code_;
    mods = mods_;
    ch = ch_;
}

void sess_key_event_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(sequence_);
    writer.write_u8(op);
    writer.write_u16(code);
    writer.write_u16(mods);
    writer.write_u32(ch);
}

void sess_key_event_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(sequence_);
    reader.read_u8(op);
    reader.read_u16(code);
    reader.read_u16(mods);
    reader.read_u32(ch);
}

sess_legacy_key_pkt_t::sess_legacy_key_pkt_t() : sequenced_packet_t(make_type_word(type_code, 0)) {}
sess_legacy_key_pkt_t::sess_legacy_key_pkt_t(uint8_t sequence, uint8_t key_op_, uint8_t key_,
                                             uint8_t key_mods_)
    : sess_legacy_key_pkt_t() {
    sequence_ = sequence;
    key_op = key_op_;
    key = key_;
    key_mods = key_mods_;
}

sess_legacy_key_pkt_t* sess_legacy_key_pkt_t::from_key_event(uint8_t sequence, uint16_t mods,
                                                             uint8_t legacy_key, bool legacy_ext) {
    const uint8_t op = (mods & sess_key_event_pkt_t::mods_release) ? op_key_up : op_key_down;
    const uint8_t key_mods = uint8_t((legacy_ext ? 1 : 0) | (mods & 7) << 1);
    return new sess_legacy_key_pkt_t(sequence, op, legacy_key, key_mods);
}

uint16_t sess_legacy_key_pkt_t::mods() const {
    return uint16_t(key_mods >> 1 & 7) |
           (key_op == op_key_up ? sess_key_event_pkt_t::mods_release : 0);
}

void sess_legacy_key_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(sequence_);
    writer.write_u8(key_op);
    writer.write_u8(key);
    writer.write_u8(key_mods);
}

void sess_legacy_key_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(sequence_);
    reader.read_u8(key_op);
    reader.read_u8(key);
    reader.read_u8(key_mods);
}

sess_text_input_pkt_t::sess_text_input_pkt_t() : sequenced_packet_t(make_type_word(type_code, 0)) {}
sess_text_input_pkt_t::sess_text_input_pkt_t(uint8_t sequence, const base::string_t& text_)
    : sess_text_input_pkt_t() {
    sequence_ = sequence;
    text = text_;
}

void sess_text_input_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(sequence_);
    writer.write_u32(text_flags);
    writer.write_string(text);
}

void sess_text_input_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(sequence_);
    reader.read_u32(text_flags);
    reader.read_sized_string(text);
}

sess_key_request_pkt_t::sess_key_request_pkt_t()
    : sequenced_packet_t(make_type_word(type_code, 0)) {}
sess_key_request_pkt_t::sess_key_request_pkt_t(uint8_t sequence) : sess_key_request_pkt_t() {
    sequence_ = sequence;
}

void sess_key_request_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(sequence_);
}

void sess_key_request_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(sequence_);
}

sess_pointer_pkt_t::sess_pointer_pkt_t() : sequenced_packet_t(make_type_word(type_code, 0)) {}
sess_pointer_pkt_t::sess_pointer_pkt_t(uint8_t sequence, uint16_t x_, uint16_t y_, int16_t wheel_,
                                       uint32_t buttons_)
    : sess_pointer_pkt_t() {
    sequence_ = sequence;
    x = x_;
    y = y_;
    wheel = wheel_;
    buttons = buttons_;
}

void sess_pointer_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u16(x);
    writer.write_u16(y);
    writer.write_i16(wheel);
    writer.write_varint(buttons);
    writer.write_u8(sequence_);
    writer.write_varint(scroll_a);
    writer.write_varint(scroll_b);
    writer.write_bool(extended);
}

void sess_pointer_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    sequenced_ = false;
    reader.read_u16(x);
    reader.read_u16(y);
    if (reader.failed())
        return;
    if (reader.remaining() == 1) {
        reader.read_u8(sequence_);
        sequenced_ = true;
        return;
    }
    reader.read_i16(wheel);
    reader.read_varint(buttons);
    if (!bytes_remain(reader))
        return;
    reader.read_u8(sequence_);
    sequenced_ = true;
    if (!bytes_remain(reader))
        return;
    reader.read_varint(scroll_a);
    reader.read_varint(scroll_b);
    reader.read_bool(extended);
}

int32_t to_fixed_point(float value) {
    const double scaled = std::trunc(double(value) * 16384.0);
    if (!(scaled >= double(INT32_MIN)))  // also NaN
        return scaled > 0 ? INT32_MAX : INT32_MIN;
    return scaled > double(INT32_MAX) ? INT32_MAX : int32_t(scaled);
}

float from_fixed_point(int32_t wire) { return float(double(wire) / 16384.0); }

namespace {
bool has_f_pair(uint8_t event_flags) { return (event_flags & 0x0a) != 0; }
bool has_value_e(uint8_t event_flags) { return (event_flags & 0x0f) != 0; }
}  // namespace

sess_pointer_event_pkt_t::sess_pointer_event_pkt_t()
    : sequenced_packet_t(make_type_word(type_code, 0)) {}
sess_pointer_event_pkt_t::sess_pointer_event_pkt_t(uint8_t sequence, const pointer_event_t& event_)
    : sess_pointer_event_pkt_t() {
    sequence_ = sequence;
    event = event_;
}

uint16_t sess_pointer_event_pkt_t::header_size_of(const pointer_event_t& e) {
    return uint16_t(26 + (has_f_pair(e.event_flags) ? 8 : 0) +
                    (has_value_e(e.event_flags) ? 4 : 0));
}

uint16_t sess_pointer_event_pkt_t::element_size_of(const pointer_event_t& e) {
    return uint16_t(4 + (e.contact_flags & pointer_event_t::contact_has_x ? 4 : 0) +
                    (e.contact_flags & pointer_event_t::contact_has_y ? 4 : 0));
}

void sess_pointer_event_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    // The contact count is one byte: a longer list is cut to 255 contacts.
    const uint8_t count = uint8_t(event.contacts.size() > 255 ? 255 : event.contacts.size());
    writer.write_u8(sequence_);
    writer.write_u16(header_size_of(event));
    writer.write_u8(event.kind);
    writer.write_u8(event.action);
    writer.write_u32(event.value_a);
    writer.write_u8(event.event_flags);
    writer.write_i32(event.value_b);
    writer.write_u32(event.value_c);
    writer.write_u8(count);
    writer.write_u32(event.value_d);
    writer.write_u32(event.contact_flags);
    if (has_f_pair(event.event_flags)) {
        writer.write_i32(to_fixed_point(event.fx));
        writer.write_i32(to_fixed_point(event.fy));
    }
    if (has_value_e(event.event_flags))
        writer.write_u32(event.value_e);
    writer.write_u16(element_size_of(event));
    for (uint32_t i = 0; i < count; ++i) {
        const pointer_contact_t& contact = event.contacts[i];
        writer.write_u32(contact.id);
        if (event.contact_flags & pointer_event_t::contact_has_x)
            writer.write_i32(to_fixed_point(contact.cx));
        if (event.contact_flags & pointer_event_t::contact_has_y)
            writer.write_i32(to_fixed_point(contact.cy));
    }
}

namespace {
// Fails the reader past the end of a declared section, skips to its end
// when short of it.
void close_section(base::prot::data_reader_t& reader, uint32_t start, uint32_t size) {
    if (reader.failed())
        return;
    const uint64_t end = uint64_t(start) + size;
    if (reader.position() > end || !reader.skip(int64_t(end) - reader.position()))
        reader.on_overflow();
}

float read_fixed(base::prot::data_reader_t& reader) {
    int32_t wire = 0;
    reader.read_i32(wire);
    return from_fixed_point(wire);
}
}  // namespace

void sess_pointer_event_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    uint16_t header_size = 0;
    reader.read_u8(sequence_);
    reader.read_u16(header_size);
    const uint32_t header_start = reader.position();
    uint8_t count = 0;
    reader.read_u8(event.kind);
    reader.read_u8(event.action);
    reader.read_u32(event.value_a);
    reader.read_u8(event.event_flags);
    reader.read_i32(event.value_b);
    reader.read_u32(event.value_c);
    reader.read_u8(count);
    reader.read_u32(event.value_d);
    reader.read_u32(event.contact_flags);
    if (has_f_pair(event.event_flags)) {
        event.fx = read_fixed(reader);
        event.fy = read_fixed(reader);
    }
    if (has_value_e(event.event_flags))
        reader.read_u32(event.value_e);
    uint16_t element_size = 0;
    reader.read_u16(element_size);
    close_section(reader, header_start, header_size);
    // Every contact takes at least its id.
    if (!count_fits(reader, count, 4))
        return;
    event.contacts.reserve(count);
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        const uint32_t start = reader.position();
        pointer_contact_t contact;
        reader.read_u32(contact.id);
        if (event.contact_flags & pointer_event_t::contact_has_x)
            contact.cx = read_fixed(reader);
        if (event.contact_flags & pointer_event_t::contact_has_y)
            contact.cy = read_fixed(reader);
        close_section(reader, start, element_size);
        if (reader.failed())
            break;
        bool replaced = false;
        for (pointer_contact_t& earlier : event.contacts)
            if (earlier.id == contact.id) {
                earlier.cx = contact.cx;
                earlier.cy = contact.cy;
                replaced = true;
                break;
            }
        if (!replaced)
            event.contacts.push_back(contact);
    }
}

}  // namespace prot
