#include "prot/option_packets.h"

#include <iterator>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace prot {

namespace {
// By permission index: input, audio, clipboard, block_input, sas,
// file_manager, lock_desk, record_session, whiteboard, tcp_tunnel, vpn,
// privacy_feature, clipboard_files, restart, sysinfo, user_pointer,
// modify_forbidden_windows.
constexpr uint32_t feature_wire_numbers[] = {4,  2,  3,  7,  1, 9,  10, 11, 12,
                                             13, 15, 14, 16, 8, 17, 18, 19};
}  // namespace

uint32_t feature_wire_number(uint32_t permission_index) {
    return permission_index < std::size(feature_wire_numbers)
               ? feature_wire_numbers[permission_index]
               : 0;
}

int32_t feature_permission_index(uint32_t wire_number) {
    for (uint32_t i = 0; i < std::size(feature_wire_numbers); ++i)
        if (feature_wire_numbers[i] == wire_number)
            return int32_t(i);
    return -1;
}

sess_option_pkt_t::sess_option_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_option_pkt_t::sess_option_pkt_t(uint8_t option_, int32_t value_) : sess_option_pkt_t() {
    option = option_;
    value = value_;
}

void sess_option_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(option);
    writer.write_i32(value);
}

void sess_option_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(option);
    reader.read_i32(value);
}

sess_option_reply_pkt_t::sess_option_reply_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_option_reply_pkt_t::sess_option_reply_pkt_t(uint8_t option_, int32_t value_, uint8_t status_,
                                                 uint32_t detail_)
    : sess_option_reply_pkt_t() {
    option = option_;
    value = value_;
    status = status_;
    detail = detail_;
}

void sess_option_reply_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(option);
    writer.write_i32(value);
    writer.write_u8(status);
    if (has_detail())
        writer.write_u32(detail);
}

void sess_option_reply_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(option);
    reader.read_i32(value);
    reader.read_u8(status);
    if (has_detail())
        reader.read_u32(detail);
}

sess_feature_state_pkt_t::sess_feature_state_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_feature_state_pkt_t::sess_feature_state_pkt_t(uint32_t feature_, uint32_t state_)
    : sess_feature_state_pkt_t() {
    feature = feature_;
    state = state_;
}

void sess_feature_state_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(feature);
    writer.write_u32(state);
}

void sess_feature_state_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(feature);
    reader.read_u32(state);
}

sess_select_monitor_pkt_t::sess_select_monitor_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_select_monitor_pkt_t::sess_select_monitor_pkt_t(uint8_t monitor_)
    : sess_select_monitor_pkt_t() {
    monitor = monitor_;
}

void sess_select_monitor_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(monitor);
}

void sess_select_monitor_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(monitor);
}

sess_monitor_index_pkt_t::sess_monitor_index_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_monitor_index_pkt_t::sess_monitor_index_pkt_t(uint8_t monitor_) : sess_monitor_index_pkt_t() {
    monitor = monitor_;
}

void sess_monitor_index_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_i8(int8_t(monitor));
}

void sess_monitor_index_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    int8_t wire = int8_t(monitor);
    reader.read_i8(wire);
    monitor = uint8_t(wire);
}

sess_state_notice_pkt_t::sess_state_notice_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_state_notice_pkt_t::sess_state_notice_pkt_t(uint8_t kind_, bool state_, int32_t first_,
                                                 int32_t second_)
    : sess_state_notice_pkt_t() {
    kind = kind_;
    state = state_;
    first = first_;
    second = second_;
}

void sess_state_notice_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_bool(state);
    if (kind == kind_with_pair) {
        writer.write_i32(first);
        writer.write_i32(second);
    }
}

void sess_state_notice_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_bool(state);
    if (kind == kind_with_pair) {
        reader.read_i32(first);
        reader.read_i32(second);
    }
}

sess_privacy_image_pkt_t::sess_privacy_image_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_privacy_image_pkt_t::sess_privacy_image_pkt_t(uint8_t kind_) : sess_privacy_image_pkt_t() {
    kind = kind_;
}

void sess_privacy_image_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    if (kind == request) {
        writer.write_u32(width);
        writer.write_u32(height);
    } else if (kind == image_kind) {
        writer.write_shared_buffer(image);
    }
    if (kind == request || kind == image_kind) {
        writer.write_bool(has_current);
        if (has_current)
            writer.write_shared_buffer(current);
    }
}

void sess_privacy_image_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    if (kind == request) {
        reader.read_u32(width);
        reader.read_u32(height);
    } else if (kind == image_kind) {
        reader.read_shared_buffer(image);
    }
    if (kind == request || kind == image_kind) {
        reader.read_bool(has_current);
        if (has_current)
            reader.read_shared_buffer(current);
    }
}

sess_chat_pkt_t::sess_chat_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_chat_pkt_t::sess_chat_pkt_t(const base::string_t& text_) : sess_chat_pkt_t() { text = text_; }

void sess_chat_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_string(text);
}

void sess_chat_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_sized_string(text);
}

sess_input_notice_pkt_t::sess_input_notice_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_input_notice_pkt_t::sess_input_notice_pkt_t(uint32_t flags_) : sess_input_notice_pkt_t() {
    flags = flags_;
}

void sess_input_notice_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(flags);
}

void sess_input_notice_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(flags);
}

sess_keyboard_layout_pkt_t::sess_keyboard_layout_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_keyboard_layout_pkt_t::sess_keyboard_layout_pkt_t(uint32_t layout_)
    : sess_keyboard_layout_pkt_t() {
    layout = layout_;
}

void sess_keyboard_layout_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    if (kind == kind_layout)
        writer.write_u32(layout);
}

void sess_keyboard_layout_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    if (kind == kind_layout)
        reader.read_u32(layout);
}

sess_display_size_pkt_t::sess_display_size_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_display_size_pkt_t::sess_display_size_pkt_t(bool flag_, uint64_t size)
    : sess_display_size_pkt_t() {
    flag = flag_;
    width = uint16_t(size);
    height = uint16_t(size >> 32);
}

void sess_display_size_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_bool(flag);
    writer.write_u16(width);
    writer.write_u16(height);
}

void sess_display_size_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_bool(flag);
    reader.read_u16(width);
    reader.read_u16(height);
}

sess_pkt_4d_t::sess_pkt_4d_t() : packet_t(make_type_word(type_code, 0)) {}
sess_pkt_4d_t::sess_pkt_4d_t(uint64_t value_) : sess_pkt_4d_t() { value = value_; }

void sess_pkt_4d_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u64(value);
}

void sess_pkt_4d_t::deserialise(base::prot::data_reader_t& reader) {
    read_revision(reader, false);
    reader.read_u64(value);
}

}  // namespace prot
