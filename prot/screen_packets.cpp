#include "prot/screen_packets.h"

#include <cmath>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace prot {

uint32_t monitor_entry_t::wire_scale(float scale) {
    const double scaled = std::trunc(double(scale) * unit_scale);
    if (!(scaled > 0))  // also NaN
        return 0;
    return scaled >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(scaled);
}

sess_monitor_list_pkt_t::sess_monitor_list_pkt_t()
    : sequenced_packet_t(make_type_word(type_code, 0)) {}
sess_monitor_list_pkt_t::sess_monitor_list_pkt_t(uint8_t sequence,
                                                 const std::vector<monitor_entry_t>& monitors_)
    : sess_monitor_list_pkt_t() {
    sequence_ = sequence;
    monitors = monitors_;
}

void sess_monitor_list_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    const uint32_t count = monitors.size() > 255 ? 255 : uint32_t(monitors.size());
    writer.write_u8(sequence_);
    writer.write_u8(uint8_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        const monitor_entry_t& m = monitors[i];
        writer.write_bool(m.primary);
        writer.write_i32(m.left);
        writer.write_i32(m.top);
        writer.write_i32(m.right);
        writer.write_i32(m.bottom);
    }
    for (uint32_t i = 0; i < count; ++i) {
        writer.write_u32(monitors[i].scale_x);
        writer.write_u32(monitors[i].scale_y);
    }
}

void sess_monitor_list_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    uint8_t count = 0;
    reader.read_u8(sequence_);
    reader.read_u8(count);
    if (!count_fits(reader, count, 17))
        return;
    monitors.resize(count);
    for (monitor_entry_t& m : monitors) {
        reader.read_bool(m.primary);
        reader.read_i32(m.left);
        reader.read_i32(m.top);
        reader.read_i32(m.right);
        reader.read_i32(m.bottom);
    }
    if (!bytes_remain(reader))
        return;
    for (monitor_entry_t& m : monitors) {
        reader.read_u32(m.scale_x);
        reader.read_u32(m.scale_y);
    }
}

sess_cursor_shape_pkt_t::sess_cursor_shape_pkt_t()
    : sequenced_packet_t(make_type_word(type_code, 0)) {}
sess_cursor_shape_pkt_t::sess_cursor_shape_pkt_t(uint8_t sequence, const cursor_record_t& cursor_)
    : sess_cursor_shape_pkt_t() {
    sequence_ = sequence;
    cursor = cursor_;
}

void sess_cursor_shape_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    cursor.write_shape(writer);
    writer.write_u8(sequence_);
    cursor.write_extra(writer);
}

void sess_cursor_shape_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    cursor.read_shape(reader);
    reader.read_u8(sequence_);
    cursor.read_extra(reader);
}

void cursor_record_t::write_shape(base::prot::data_writer_t& writer) const {
    writer.write_u32(flags);
    writer.write_i16(hot_x);
    writer.write_i16(hot_y);
    if (!(flags & flag_shape))
        return;
    writer.write_u16(width);
    writer.write_u16(height);
    writer.write_u32(shape_id);
    writer.write_bool(image.size() != 0);
    if (image.size() != 0)
        writer.write_shared_buffer(image);
}

void cursor_record_t::write_extra(base::prot::data_writer_t& writer) const {
    if (!(flags & flag_extra))
        return;
    // A receiver reads the block only when both sides are non-zero, so a
    // flat extra image is not sent at all.
    const bool has = has_extra && extra_width != 0 && extra_height != 0;
    writer.write_bool(has);
    if (!has)
        return;
    writer.write_u16(extra_width);
    writer.write_u16(extra_height);
    writer.write_shared_buffer(extra);
}

namespace {

// A has byte: 0 or 1, anything else fails the reader.
bool read_has(base::prot::data_reader_t& reader, bool& out) {
    uint8_t byte = 0;
    reader.read_u8(byte);
    if (reader.failed())
        return false;
    if (byte > 1) {
        reader.on_overflow();
        return false;
    }
    out = byte != 0;
    return true;
}

// Width and height, each at most max_side, else the reader fails.
bool read_sides(base::prot::data_reader_t& reader, uint16_t& width, uint16_t& height) {
    reader.read_u16(width);
    reader.read_u16(height);
    if (reader.failed())
        return false;
    if (width > cursor_record_t::max_side || height > cursor_record_t::max_side) {
        reader.on_overflow();
        return false;
    }
    return true;
}

}  // namespace

void cursor_record_t::read_shape(base::prot::data_reader_t& reader) {
    *this = cursor_record_t();
    uint32_t f = 0;
    int16_t hx = 0, hy = 0;
    reader.read_u32(f);
    reader.read_i16(hx);
    reader.read_i16(hy);
    if (reader.failed())
        return;
    flags = f;
    hot_x = hx;
    hot_y = hy;
    if (!(f & flag_shape))
        return;
    uint16_t w = 0, h = 0;
    if (!read_sides(reader, w, h))
        return;
    uint32_t id = 0;
    reader.read_u32(id);
    bool has_image = false;
    if (reader.failed() || !read_has(reader, has_image))
        return;
    width = w;
    height = h;
    shape_id = id;
    if (has_image)
        reader.read_shared_buffer(image);  // a length beyond the data fails unread
}

void cursor_record_t::read_extra(base::prot::data_reader_t& reader) {
    has_extra = false;
    extra_width = extra_height = 0;
    extra = base::shared_buffer_t();
    if (reader.failed() || !(flags & flag_extra))
        return;
    bool has = false;
    if (!read_has(reader, has) || !has)
        return;
    uint16_t w = 0, h = 0;
    if (!read_sides(reader, w, h))
        return;
    has_extra = true;
    extra_width = w;
    extra_height = h;
    if (w != 0 && h != 0) {
        reader.read_shared_buffer(extra);
        return;
    }
    // A sender may still write the block of a flat extra image: skipped.
    uint32_t length = 0;
    reader.read_u32(length);
    if (!reader.failed() && !reader.skip(length))
        reader.on_overflow();
}

sess_region_pkt_t::sess_region_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_region_pkt_t::sess_region_pkt_t(bool active_, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    : sess_region_pkt_t() {
    active = active_;
    region[0] = a;
    region[1] = b;
    region[2] = c;
    region[3] = d;
}

void sess_region_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_bool(active);
    if (active)
        for (uint32_t value : region)
            writer.write_varint(value);
}

void sess_region_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_bool(active);
    if (active)
        for (uint32_t& value : region)
            reader.read_varint(value);
}

sess_pointer_position_pkt_t::sess_pointer_position_pkt_t()
    : packet_t(make_type_word(type_code, 0)) {}
sess_pointer_position_pkt_t::sess_pointer_position_pkt_t(int32_t x_, int32_t y_, bool flag_)
    : sess_pointer_position_pkt_t() {
    x = x_;
    y = y_;
    flag = flag_;
}

void sess_pointer_position_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_varint_i32(x);
    writer.write_varint_i32(y);
    writer.write_bool(flag);
}

void sess_pointer_position_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_varint_i32(x);
    reader.read_varint_i32(y);
    reader.read_bool(flag);
}

sess_stream_ack_pkt_t::sess_stream_ack_pkt_t() : sequenced_packet_t(make_type_word(type_code, 0)) {}
sess_stream_ack_pkt_t::sess_stream_ack_pkt_t(uint8_t stream_kind_, uint8_t sequence,
                                             uint64_t ack_flags_)
    : sess_stream_ack_pkt_t() {
    stream_kind = stream_kind_;
    sequence_ = sequence;
    ack_flags = ack_flags_;
}

void sess_stream_ack_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(stream_kind);
    writer.write_u8(sequence_);
    writer.write_u64(ack_flags);
}

void sess_stream_ack_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(stream_kind);
    reader.read_u8(sequence_);
    reader.read_u64(ack_flags);
}

}  // namespace prot
