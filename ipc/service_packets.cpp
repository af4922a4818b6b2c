#include "ipc/service_packets.h"

#include <cstring>

#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace ipc {

ipc_pkt_31_t::ipc_pkt_31_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_31_t::ipc_pkt_31_t(const base::shared_buffer_t& account) : ipc_pkt_31_t() {
    account_block = account;
}
ipc_pkt_31_t::~ipc_pkt_31_t() = default;

void ipc_pkt_31_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_u32(number);
    writer.write_u8(flag_byte);
    writer.write_shared_buffer(account_block);
}

void ipc_pkt_31_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_u32(number);
    reader.read_u8(flag_byte);
    reader.read_shared_buffer(account_block);
}

void ipc_pkt_32_entry_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u64(id);
    writer.write_u32(value_a);
    writer.write_string(name);
    writer.write_u32(value_b);
    writer.write_string(text);
    writer.write_u64(time_a);
    writer.write_u64(time_b);
}

void ipc_pkt_32_entry_t::read(base::prot::data_reader_t& reader) {
    reader.read_u64(id);
    reader.read_u32(value_a);
    reader.read_sized_string(name);
    reader.read_u32(value_b);
    reader.read_sized_string(text);
    reader.read_u64(time_a);
    reader.read_u64(time_b);
}

ipc_pkt_32_t::ipc_pkt_32_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_32_t::~ipc_pkt_32_t() = default;

void ipc_pkt_32_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_u32(number);
    result.write(writer);
    if (!result.succeeded())
        return;
    const uint16_t count = uint16_t(entries.size());
    writer.write_u16(count);
    for (uint16_t i = 0; i < count; ++i)
        entries[i].write(writer);
}

void ipc_pkt_32_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_u32(number);
    result.read(reader);
    if (reader.failed() || !result.succeeded())
        return;
    uint16_t count = 0;
    reader.read_u16(count);
    // An entry is at least its 36 fixed bytes.
    if (!count_fits(reader, count, 36))
        return;
    entries.resize(count);
    for (ipc_pkt_32_entry_t& e : entries)
        e.read(reader);
}

ipc_pkt_33_t::ipc_pkt_33_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_33_t::ipc_pkt_33_t(uint64_t i) : ipc_pkt_33_t() { id = i; }
ipc_pkt_33_t::~ipc_pkt_33_t() = default;

void ipc_pkt_33_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_u32(number);
    writer.write_u64(id);
}

void ipc_pkt_33_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_u32(number);
    reader.read_u64(id);
}

ipc_pkt_34_t::ipc_pkt_34_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_34_t::~ipc_pkt_34_t() = default;

void ipc_pkt_34_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_u32(number);
    result.write(writer);
}

void ipc_pkt_34_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_u32(number);
    result.read(reader);
}

ipc_pkt_23_t::ipc_pkt_23_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_23_t::ipc_pkt_23_t(uint64_t i, const base::string_t& t,
                           const base::shared_buffer_t& account)
    : ipc_pkt_23_t() {
    kind = 2;
    account_block = account;
    id = i;
    text = t;
}
ipc_pkt_23_t::~ipc_pkt_23_t() = default;

void ipc_pkt_23_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_shared_buffer(account_block);
    if (kind != kind_get && kind != kind_set)
        return;
    writer.write_u32(number);
    writer.write_u64(id);
    if (kind == kind_set)
        writer.write_string(text);
}

void ipc_pkt_23_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_shared_buffer(account_block);
    if (kind != kind_get && kind != kind_set)
        return;
    reader.read_u32(number);
    reader.read_u64(id);
    if (kind == kind_set)
        reader.read_sized_string(text);
}

ipc_pkt_24_t::ipc_pkt_24_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_24_t::~ipc_pkt_24_t() = default;

void ipc_pkt_24_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    result.write(writer);
    if (!result.succeeded() || (kind != kind_get && kind != kind_set))
        return;
    writer.write_u32(number);
    if (kind == kind_get)
        writer.write_string(text);
}

void ipc_pkt_24_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    result.read(reader);
    if (reader.failed() || !result.succeeded() || (kind != kind_get && kind != kind_set))
        return;
    reader.read_u32(number);
    if (kind == kind_get)
        reader.read_sized_string(text);
}

ipc_caps_pkt_t::ipc_caps_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_caps_pkt_t::ipc_caps_pkt_t(const ipc_caps_pkt_t& other) = default;
ipc_caps_pkt_t::~ipc_caps_pkt_t() = default;

void ipc_caps_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u64(caps);
    writer.write_u16(os_kind);
    caps_tail::write(writer, tail_flags, 0, 0, major, minor, patch, properties);
}

void ipc_caps_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u64(caps);
    reader.read_u16(os_kind);
    caps_tail::read(reader, tail_flags, major, minor, patch, properties);
}

bool is_newer_file_channel_notice(uint32_t last, uint32_t sequence) {
    // The counter wraps: 2 after 0xfffffffe is newer.
    return last < sequence || int32_t(last - sequence) < 0;
}

svc_text_pair_pkt_t::svc_text_pair_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
svc_text_pair_pkt_t::~svc_text_pair_pkt_t() = default;

void svc_text_pair_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    uint32_t written = flags;
    if (!first.empty())
        written |= flag_first;
    if (!second.empty())
        written |= flag_second;
    writer.write_u32(written);
    if (written & flag_first)
        writer.write_string(first);
    if (written & flag_second)
        writer.write_string(second);
}

void svc_text_pair_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(flags);
    if (flags & flag_first)
        reader.read_sized_string(first);
    if (flags & flag_second)
        reader.read_sized_string(second);
}

svc_message_pkt_t::svc_message_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
svc_message_pkt_t::~svc_message_pkt_t() = default;

void svc_message_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_string(title);
    writer.write_string(body);
    writer.write_u16(kind);
    writer.write_u32(value);
    writer.write_u64(id);
    writer.write_shared_buffer(image);
}

void svc_message_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_sized_string(title);
    reader.read_sized_string(body);
    reader.read_u16(kind);
    reader.read_u32(value);
    reader.read_u64(id);
    reader.read_shared_buffer(image);
}

svc_record_pkt_t::svc_record_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
svc_record_pkt_t::~svc_record_pkt_t() = default;

void svc_record_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_u16(code);
    writer.write_u8(flag);
    writer.write_u32(value);
    writer.write_shared_buffer(data);
}

void svc_record_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_u16(code);
    reader.read_u8(flag);
    reader.read_u32(value);
    reader.read_shared_buffer(data);
}

svc_message_event_pkt_t::svc_message_event_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
svc_message_event_pkt_t::~svc_message_event_pkt_t() = default;

void svc_message_event_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_u32(value);
    writer.write_string(text_a);
    writer.write_string(text_b);
    writer.write_string(text_c);
}

void svc_message_event_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_u32(value);
    reader.read_sized_string(text_a);
    reader.read_sized_string(text_b);
    reader.read_sized_string(text_c);
}

svc_message_state_pkt_t::svc_message_state_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
svc_message_state_pkt_t::svc_message_state_pkt_t(uint64_t i, uint32_t v)
    : svc_message_state_pkt_t() {
    id = i;
    value = v;
}
svc_message_state_pkt_t::~svc_message_state_pkt_t() = default;

void svc_message_state_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u64(id);
    writer.write_u32(value);
}

void svc_message_state_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u64(id);
    reader.read_u32(value);
}

svc_id_list_pkt_t::svc_id_list_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
svc_id_list_pkt_t::svc_id_list_pkt_t(uint32_t v, uint8_t f, const std::vector<uint64_t>& list)
    : svc_id_list_pkt_t() {
    value = v;
    flag = f;
    ids = list;
}
svc_id_list_pkt_t::~svc_id_list_pkt_t() = default;

void svc_id_list_pkt_t::set_ids(const std::vector<uint64_t>& other) {
    if (&other == &ids)
        throw base::invalid_argument_exception_t("other");
    ids = other;
}

void svc_id_list_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(value);
    writer.write_u8(flag);
    writer.write_u32(uint32_t(ids.size()));
    // Raw host order: the receiver copies the bytes back the same way.
    if (!ids.empty())
        writer.write_bytes(ids.data(), uint32_t(ids.size() * sizeof(uint64_t)));
}

void svc_id_list_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(value);
    reader.read_u8(flag);
    uint32_t count = 0;
    reader.read_u32(count);
    if (!count_fits(reader, count, 8))
        return;
    ids.resize(count);
    if (count)
        reader.read_bytes(ids.data(), count * uint32_t(sizeof(uint64_t)));
}

svc_pair_pkt_t::svc_pair_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
svc_pair_pkt_t::~svc_pair_pkt_t() = default;

void svc_pair_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(first);
    writer.write_u32(second);
}

void svc_pair_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(first);
    reader.read_u32(second);
}

svc_pair_flag_pkt_t::svc_pair_flag_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
svc_pair_flag_pkt_t::svc_pair_flag_pkt_t(uint32_t a, uint32_t b, bool f) : svc_pair_flag_pkt_t() {
    first = a;
    second = b;
    flag = f;
}
svc_pair_flag_pkt_t::~svc_pair_flag_pkt_t() = default;

void svc_pair_flag_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(first);
    writer.write_u32(second);
    if (second == 1)
        writer.write_bool(flag);
}

void svc_pair_flag_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(first);
    reader.read_u32(second);
    if (second == 1)
        reader.read_bool(flag);
}

svc_session_notice_pkt_t::svc_session_notice_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
svc_session_notice_pkt_t::svc_session_notice_pkt_t(uint8_t k, uint32_t a, uint32_t b)
    : svc_session_notice_pkt_t() {
    kind = k;
    first = a;
    second = b;
}
svc_session_notice_pkt_t::~svc_session_notice_pkt_t() = default;

void svc_session_notice_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_u32(first);
    writer.write_u32(second);
    if (kind == kind_clipboard)
        item.write(writer);
    else if (kind == kind_clipboard_files)
        writer.write_u64(value);
}

void svc_session_notice_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_u32(first);
    reader.read_u32(second);
    if (kind == kind_clipboard)
        item.read(reader);
    else if (kind == kind_clipboard_files)
        reader.read_u64(value);
}

ipc_pkt_07_t::ipc_pkt_07_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_07_t::ipc_pkt_07_t(uint32_t layer_id) : ipc_pkt_07_t() { layer = layer_id; }
ipc_pkt_07_t::~ipc_pkt_07_t() = default;

void ipc_pkt_07_t::serialise(base::prot::data_writer_t& writer) const { writer.write_u32(layer); }
void ipc_pkt_07_t::deserialise(base::prot::data_reader_t& reader) { reader.read_u32(layer); }

ipc_pkt_19_t::ipc_pkt_19_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_19_t::ipc_pkt_19_t(uint8_t o, uint32_t v) : ipc_pkt_19_t() {
    op = o;
    value = v;
}
ipc_pkt_19_t::~ipc_pkt_19_t() = default;

void ipc_pkt_19_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(op);
    writer.write_u32(value);
}

void ipc_pkt_19_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(op);
    reader.read_u32(value);
}

ipc_pkt_38_t::ipc_pkt_38_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_38_t::ipc_pkt_38_t(uint32_t v, uint64_t f) : ipc_pkt_38_t() {
    value = v;
    flags = f;
}
ipc_pkt_38_t::~ipc_pkt_38_t() = default;

void ipc_pkt_38_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u16(uint16_t(value));
    writer.write_u64(flags);
}

void ipc_pkt_38_t::deserialise(base::prot::data_reader_t& reader) {
    uint16_t key = 0;
    reader.read_u16(key);
    reader.read_u64(flags);
    value = key;
}

}  // namespace ipc
