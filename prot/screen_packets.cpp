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
    writer.write_u32(cursor.flags);
    writer.write_i16(cursor.hot_x);
    writer.write_i16(cursor.hot_y);
    if (cursor.flags & cursor_record_t::flag_shape) {
        writer.write_u16(cursor.width);
        writer.write_u16(cursor.height);
        writer.write_u32(cursor.shape_id);
        writer.write_bool(cursor.image.size() != 0);
        if (cursor.image.size() != 0)
            writer.write_shared_buffer(cursor.image);
    }
    writer.write_u8(sequence_);
    if (cursor.flags & cursor_record_t::flag_extra) {
        writer.write_bool(cursor.has_extra);
        if (cursor.has_extra) {
            writer.write_u16(cursor.extra_width);
            writer.write_u16(cursor.extra_height);
            writer.write_shared_buffer(cursor.extra);
        }
    }
}

void sess_cursor_shape_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(cursor.flags);
    reader.read_i16(cursor.hot_x);
    reader.read_i16(cursor.hot_y);
    if (cursor.flags & cursor_record_t::flag_shape) {
        reader.read_u16(cursor.width);
        reader.read_u16(cursor.height);
        reader.read_u32(cursor.shape_id);
        bool has_image = false;
        reader.read_bool(has_image);
        if (has_image)
            reader.read_shared_buffer(cursor.image);
    }
    reader.read_u8(sequence_);
    if (!(cursor.flags & cursor_record_t::flag_extra))
        return;
    reader.read_bool(cursor.has_extra);
    if (!cursor.has_extra)
        return;
    reader.read_u16(cursor.extra_width);
    reader.read_u16(cursor.extra_height);
    if (cursor.extra_width != 0 && cursor.extra_height != 0) {
        reader.read_shared_buffer(cursor.extra);
        return;
    }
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
