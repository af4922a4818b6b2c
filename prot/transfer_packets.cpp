#include "prot/transfer_packets.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace prot {

base::string_t wire_path(const base::string_t& path) {
    base::string_t text(path);
    text.replace_char('\\', '/');
    return text;
}

sess_clipboard_pkt_t::sess_clipboard_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_clipboard_pkt_t::sess_clipboard_pkt_t(const clipboard_item_t& item_) : sess_clipboard_pkt_t() {
    item = item_;
}

void sess_clipboard_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    item.write(writer);
}

void sess_clipboard_pkt_t::deserialise(base::prot::data_reader_t& reader) { item.read(reader); }

sess_clip_file_list_pkt_t::sess_clip_file_list_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_clip_file_list_pkt_t::sess_clip_file_list_pkt_t(uint8_t kind_, uint64_t transfer_id_)
    : sess_clip_file_list_pkt_t() {
    kind = kind_;
    transfer_id = transfer_id_;
}

void sess_clip_file_list_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    if (kind == 0 || kind > kind_full)
        return;
    writer.write_u64(transfer_id);
    if (kind != kind_full)
        return;
    writer.write_u32(uint32_t(entries.size()));
    for (const clip_file_entry_t& entry : entries) {
        writer.write_string(entry.name);
        writer.write_u64(entry.size);
        writer.write_u32(entry.attributes);
    }
    for (const clip_file_entry_t& entry : entries)
        for (uint64_t time : entry.times)
            writer.write_u64(time);
}

void sess_clip_file_list_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    if (kind == 0 || kind > kind_full)
        return;
    reader.read_u64(transfer_id);
    if (kind != kind_full)
        return;
    uint32_t count = 0;
    reader.read_u32(count);
    // name length, size and attributes
    if (!count_fits(reader, count, 16))
        return;
    entries.resize(count);
    for (clip_file_entry_t& entry : entries) {
        reader.read_sized_string(entry.name);
        reader.read_u64(entry.size);
        reader.read_u32(entry.attributes);
    }
    has_times = bytes_remain(reader);
    if (!has_times)
        return;
    for (clip_file_entry_t& entry : entries)
        for (uint64_t& time : entry.times)
            reader.read_u64(time);
}

void clip_file_description_t::write(base::prot::data_writer_t& writer) const {
    writer.write_string(wire_path(path));
    writer.write_u64(value_a);
    writer.write_u64(value_b);
}

void clip_file_description_t::read(base::prot::data_reader_t& reader) {
    reader.read_sized_string(path);
    reader.read_u64(value_a);
    reader.read_u64(value_b);
}

sess_clip_file_data_pkt_t::sess_clip_file_data_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_clip_file_data_pkt_t::sess_clip_file_data_pkt_t(uint8_t kind_, uint64_t transfer_id_,
                                                     uint32_t request_id_)
    : sess_clip_file_data_pkt_t() {
    kind = kind_;
    transfer_id = transfer_id_;
    request_id = request_id_;
}

void sess_clip_file_data_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_u64(transfer_id);
    writer.write_u32(request_id);
    if (kind == kind_part_bytes || kind == kind_part_number)
        writer.write_u32(part_value);
    if (kind == kind_part_bytes)
        writer.write_shared_buffer(data);
    else if (kind == kind_description)
        description.write(writer);
}

void sess_clip_file_data_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_u64(transfer_id);
    reader.read_u32(request_id);
    if (kind == kind_part_bytes || kind == kind_part_number)
        reader.read_u32(part_value);
    if (kind == kind_part_bytes)
        reader.read_shared_buffer(data);
    else if (kind == kind_description)
        description.read(reader);
}

sess_clip_file_request_pkt_t::sess_clip_file_request_pkt_t()
    : packet_t(make_type_word(type_code, 0)) {}
sess_clip_file_request_pkt_t::sess_clip_file_request_pkt_t(uint64_t transfer_id_,
                                                           uint32_t request_id_,
                                                           uint32_t part_value_)
    : sess_clip_file_request_pkt_t() {
    transfer_id = transfer_id_;
    request_id = request_id_;
    part_value = part_value_;
}

void sess_clip_file_request_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u64(transfer_id);
    writer.write_u32(request_id);
    writer.write_u32(part_value);
    if (has_description)
        description.write(writer);
}

void sess_clip_file_request_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u64(transfer_id);
    reader.read_u32(request_id);
    reader.read_u32(part_value);
    has_description = bytes_remain(reader);
    if (has_description)
        description.read(reader);
}

sess_audio_frame_pkt_t::sess_audio_frame_pkt_t()
    : sequenced_packet_t(make_type_word(type_code, 0)) {}
sess_audio_frame_pkt_t::sess_audio_frame_pkt_t(uint8_t sequence,
                                               const base::shared_buffer_t& frame_)
    : sess_audio_frame_pkt_t() {
    sequence_ = sequence;
    frame = frame_;
}

void sess_audio_frame_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(sequence_);
    writer.write_shared_buffer(frame);
}

void sess_audio_frame_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(sequence_);
    reader.read_shared_buffer(frame);
}

namespace {

void write_names(base::prot::data_writer_t& writer, const std::vector<base::string_t>& names) {
    writer.write_u32(uint32_t(names.size()));
    for (const base::string_t& name : names)
        writer.write_string(wire_path(name));
}

void read_names(base::prot::data_reader_t& reader, std::vector<base::string_t>& names) {
    uint32_t count = 0;
    reader.read_u32(count);
    if (!count_fits(reader, count, 4))
        return;
    names.resize(count);
    for (base::string_t& name : names)
        reader.read_sized_string(name);
}

// What follows request_id in a 0x28 body, by kind.
enum request_part_t : uint32_t {
    part_id = 1,
    part_handle = 2,
    part_path = 4,
    part_list = 8,
    part_names = 16,
    part_ab_flag = 32,  // value_a, value_b, flag
    part_write = 64,    // value_a, offset, data, flag
    part_target = 128,
    part_c = 256,
    part_a = 512,
};

uint32_t request_parts(uint8_t request) {
    using kinds_t = sess_file_request_pkt_t;
    switch (request) {
    case kinds_t::request_list:
    case kinds_t::request_current:
    case kinds_t::request_cancel: return part_id;
    case kinds_t::request_listing:
    case kinds_t::request_entries: return part_id | part_handle | part_list;
    case kinds_t::request_change:
    case kinds_t::request_make: return part_id | part_path;
    case kinds_t::request_folder:
    case kinds_t::request_current_reply: return part_id | part_handle | part_path;
    case kinds_t::request_expand: return part_id | part_names;
    case kinds_t::request_read: return part_id | part_ab_flag;
    case kinds_t::request_piece: return part_id | part_handle | part_write;
    case kinds_t::request_offer:
    case kinds_t::request_delete: return part_id | part_path | part_names;
    case kinds_t::request_made:
    case kinds_t::request_renamed: return part_id | part_handle;
    case kinds_t::request_rename: return part_id | part_path | part_target;
    case kinds_t::request_special: return part_id | part_c;
    case kinds_t::request_close: return part_id | part_a;
    default: return 0;
    }
}

}  // namespace

sess_file_request_pkt_t::sess_file_request_pkt_t()
    : sequenced_packet_t(make_type_word(type_code, 0)) {}
sess_file_request_pkt_t::sess_file_request_pkt_t(uint8_t sequence, uint8_t request_,
                                                 uint32_t request_id_)
    : sess_file_request_pkt_t() {
    sequence_ = sequence;
    request = request_;
    request_id = request_id_;
}

bool sess_file_request_pkt_t::is_job_request(uint8_t request) {
    switch (request) {
    case request_listing:
    case request_folder:
    case request_current_reply:
    case request_entries:
    case request_piece:
    case request_made:
    case request_renamed: return true;
    default: return false;
    }
}

uint8_t sess_file_request_pkt_t::reply_kind_of(uint8_t request) {
    static constexpr uint8_t reply_of[] = {0, 0, 3, 0, 5,  0, 7,  0, 9, 0, 11,
                                           0, 0, 0, 0, 16, 0, 18, 0, 5, 0};
    return request < sizeof reply_of ? reply_of[request] : 0;
}

bool sess_file_request_pkt_t::is_server_request(uint8_t request) {
    switch (request) {
    case request_list:
    case request_change:
    case request_current:
    case request_expand:
    case request_read:
    case request_cancel:
    case request_offer:
    case request_delete:
    case request_make:
    case request_rename:
    case request_special: return true;
    default: return false;
    }
}

void sess_file_request_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(sequence_);
    writer.write_u8(request);
    const uint32_t parts = request_parts(request);
    if (parts & part_id)
        writer.write_varint(request_id);
    if (parts & part_handle)
        writer.write_varint(handle);
    if (parts & part_ab_flag) {
        writer.write_varint(value_a);
        writer.write_varint(value_b);
        writer.write_u8(flag);
    }
    if (parts & part_write) {
        writer.write_varint(value_a);
        writer.write_varint64(offset);
        writer.write_shared_buffer(data);
        writer.write_u8(flag);
    }
    if (parts & part_list)
        elements.write(writer);
    if (parts & part_path)
        writer.write_string(wire_path(path));
    if (parts & part_names)
        write_names(writer, names);
    if (parts & part_target)
        writer.write_string(target);
    if (parts & part_c)
        writer.write_varint(value_c);
    if (parts & part_a)
        writer.write_varint(value_a);
}

void sess_file_request_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(sequence_);
    reader.read_u8(request);
    const uint32_t parts = request_parts(request);
    if (parts & part_id)
        reader.read_varint(request_id);
    if (parts & part_handle)
        reader.read_varint(handle);
    if (parts & part_ab_flag) {
        reader.read_varint(value_a);
        reader.read_varint(value_b);
        reader.read_u8(flag);
    }
    if (parts & part_write) {
        reader.read_varint(value_a);
        reader.read_varint64(offset);
        // A piece read from a frame's payload stays in the payload's block.
        reader.read_shared_slice(data);
        reader.read_u8(flag);
    }
    if (parts & part_list)
        elements.read(reader, list_kind);
    if (parts & part_path)
        reader.read_sized_string(path);
    if (parts & part_names)
        read_names(reader, names);
    if (parts & part_target)
        reader.read_sized_string(target);
    if (parts & part_c)
        reader.read_varint(value_c);
    if (parts & part_a)
        reader.read_varint(value_a);
}

sess_file_response_pkt_t::sess_file_response_pkt_t()
    : sequenced_packet_t(make_type_word(type_code, 0)) {}
sess_file_response_pkt_t::sess_file_response_pkt_t(uint8_t sequence, uint8_t response_)
    : sess_file_response_pkt_t() {
    sequence_ = sequence;
    response = response_;
}

void sess_file_response_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(sequence_);
    writer.write_u8(response);
    switch (response) {
    case response_event:
        writer.write_u8(result);
        write_element(writer, entry.get());
        break;
    case response_conflict:
        writer.write_u32(number_a);
        writer.write_u32(number_b);
        writer.write_u32(number_c);
        writer.write_bool(flag);
        break;
    case response_entries:
        for (const element_list_t& list : lists)
            list.write(writer);
        break;
    case response_cancel: writer.write_u32(number_a); break;
    case response_delete:
        writer.write_u32(number_a);
        writer.write_u32(number_c);
        writer.write_bool(flag);
        break;
    case response_action:
        writer.write_u8(result);
        lists[0].write(writer);
        break;
    default: break;
    }
}

void sess_file_response_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(sequence_);
    reader.read_u8(response);
    switch (response) {
    case response_event:
        reader.read_u8(result);
        entry = read_element(reader, element_kind_t::transfer_record);
        break;
    case response_conflict:
        reader.read_u32(number_a);
        reader.read_u32(number_b);
        reader.read_u32(number_c);
        reader.read_bool(flag);
        break;
    case response_entries:
        for (element_list_t& list : lists)
            list.read(reader, element_kind_t::file_entry);
        break;
    case response_cancel: reader.read_u32(number_a); break;
    case response_delete:
        reader.read_u32(number_a);
        reader.read_u32(number_c);
        reader.read_bool(flag);
        break;
    case response_action:
        reader.read_u8(result);
        lists[0].read(reader, element_kind_t::transfer_item);
        break;
    default: break;
    }
}

}  // namespace prot
