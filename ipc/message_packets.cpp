#include "ipc/message_packets.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace ipc {

base::string_map_t parse_message_values(const base::string_t& text) {
    base::string_map_t table;
    base::string_array_t pieces;
    base::split(text, pieces, ',', false);
    for (const base::string_t& piece : pieces) {
        const int32_t equals = piece.find(base::string_t("="));
        if (equals <= 0)
            continue;
        table.insert(piece.substr(0, equals), piece.substr(uint32_t(equals) + 1));
    }
    return table;
}

ipc_inapp_message_pkt_t::ipc_inapp_message_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_inapp_message_pkt_t::ipc_inapp_message_pkt_t(const result_t& r, uint64_t f, uint8_t k,
                                                 const inapp_message_t& m)
    : ipc_inapp_message_pkt_t() {
    result = r;
    flags = f;
    kind = k;
    message = m;
}
ipc_inapp_message_pkt_t::~ipc_inapp_message_pkt_t() = default;

void ipc_inapp_message_pkt_t::write_content(base::prot::data_writer_t& writer) const {
    if (flags & flag_text_content)
        writer.write_string(message.m20);
    else
        writer.write_shared_buffer(message.m21);
}

void ipc_inapp_message_pkt_t::read_content(base::prot::data_reader_t& reader) {
    if (flags & flag_text_content)
        reader.read_sized_string(message.m20);
    else
        reader.read_shared_buffer(message.m21);
}

void ipc_inapp_message_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    const inapp_message_t& m = message;
    result.write(writer);
    if (!result.succeeded()) {
        writer.write_u32(m.m1);
        writer.write_u32(m.m2);
        return;
    }
    writer.write_u64(flags);
    writer.write_u32(m.m1);
    writer.write_string(m.m3);
    writer.write_u32(m.m2);
    writer.write_string(m.m4);
    writer.write_string(m.m5);
    writer.write_u16(m.m6);
    writer.write_u8(kind);
    if (kind == kind_plain || kind == kind_with_content) {
        writer.write_string(m.m7);
        writer.write_string(m.m3);
        writer.write_u32(m.m8);
        writer.write_u32(m.m9);
        if (kind == kind_plain)
            writer.write_u32(m.m10);
        else
            write_content(writer);
    } else if (kind == kind_content) {
        write_content(writer);
    }
    writer.write_string(m.m11);
    writer.write_u32(m.m2);
    writer.write_u32(m.m12);
    writer.write_u32(m.m13);
    writer.write_string(m.m14);
    if (flags & flag_m15)
        writer.write_u64(m.m15);
    if (flags & flag_m16)
        writer.write_u64(m.m16);
    writer.write_u16(m.m17);
    writer.write_u16(m.m18);
    writer.write_u32(m.m13);
    if (flags & flag_m19)
        writer.write_string(m.m19);
}

void ipc_inapp_message_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    inapp_message_t& m = message;
    result.read(reader);
    if (reader.failed())
        return;
    if (!result.succeeded()) {
        reader.read_u32(m.m1);
        reader.read_u32(m.m2);
        return;
    }
    reader.read_u64(flags);
    reader.read_u32(m.m1);
    reader.read_sized_string(m.m3);
    reader.read_u32(m.m2);
    reader.read_sized_string(m.m4);
    reader.read_sized_string(m.m5);
    reader.read_u16(m.m6);
    reader.read_u8(kind);
    if (kind == kind_plain || kind == kind_with_content) {
        reader.read_sized_string(m.m7);
        reader.read_sized_string(m.m3);
        reader.read_u32(m.m8);
        reader.read_u32(m.m9);
        if (kind == kind_plain)
            reader.read_u32(m.m10);
        else
            read_content(reader);
    } else if (kind == kind_content) {
        read_content(reader);
    }
    reader.read_sized_string(m.m11);
    reader.read_u32(m.m2);
    reader.read_u32(m.m12);
    reader.read_u32(m.m13);
    reader.read_sized_string(m.m14);
    if (flags & flag_m15)
        reader.read_u64(m.m15);
    if (flags & flag_m16)
        reader.read_u64(m.m16);
    reader.read_u16(m.m17);
    reader.read_u16(m.m18);
    reader.read_u32(m.m13);
    if (flags & flag_m19)
        reader.read_sized_string(m.m19);
}

ipc_pkt_4f_t::ipc_pkt_4f_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_4f_t::ipc_pkt_4f_t(int32_t va, uint32_t vb) : ipc_pkt_4f_t() {
    a = va;
    b = vb;
}
ipc_pkt_4f_t::~ipc_pkt_4f_t() = default;

void ipc_pkt_4f_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_i32(a);
    writer.write_u32(b);
    record.serialise(writer);
}

void ipc_pkt_4f_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_i32(a);
    reader.read_u32(b);
    record.deserialise(reader);
}

ipc_proxy_settings_pkt_t::ipc_proxy_settings_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_proxy_settings_pkt_t::ipc_proxy_settings_pkt_t(const vexnet::proxy_info_t& f,
                                                   const vexnet::proxy_info_t& s)
    : ipc_proxy_settings_pkt_t() {
    first = f;
    second = s;
}
ipc_proxy_settings_pkt_t::~ipc_proxy_settings_pkt_t() = default;

void ipc_proxy_settings_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    first.write(writer);
    second.write(writer);
}

void ipc_proxy_settings_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    first.read(reader);
    second.read(reader);
}

ipc_pkt_57_t::ipc_pkt_57_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_57_t::ipc_pkt_57_t(uint32_t r) : ipc_pkt_57_t() { request = r; }
ipc_pkt_57_t::~ipc_pkt_57_t() = default;

void ipc_pkt_57_t::serialise(base::prot::data_writer_t& writer) const { writer.write_u32(request); }

void ipc_pkt_57_t::deserialise(base::prot::data_reader_t& reader) { reader.read_u32(request); }

ipc_pkt_58_t::ipc_pkt_58_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_58_t::ipc_pkt_58_t(uint32_t r, uint64_t v) : ipc_pkt_58_t() {
    request = r;
    value = v;
}
ipc_pkt_58_t::~ipc_pkt_58_t() = default;

void ipc_pkt_58_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(request);
    writer.write_u64(value);
}

void ipc_pkt_58_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(request);
    reader.read_u64(value);
}

void telemetry_event_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u64(time_us);
    writer.write_u16(seq);
    writer.write_u32(cid);
    writer.write_u16(user_tag);
    writer.write_u16(process_tag);
    writer.write_u8(category);
    writer.write_u8(subcategory);
    writer.write_string(name);
    writer.write_string(params);
}

void telemetry_event_t::read(base::prot::data_reader_t& reader) {
    reader.read_u64(time_us);
    reader.read_u16(seq);
    reader.read_u32(cid);
    reader.read_u16(user_tag);
    reader.read_u16(process_tag);
    reader.read_u8(category);
    reader.read_u8(subcategory);
    reader.read_sized_string(name);
    reader.read_sized_string(params);
}

ipc_telemetry_event_pkt_t::ipc_telemetry_event_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_telemetry_event_pkt_t::ipc_telemetry_event_pkt_t(const base::ref_ptr_t<telemetry_event_t>& e,
                                                     uint32_t o)
    : ipc_telemetry_event_pkt_t() {
    event = e;
    origin = o;
}
ipc_telemetry_event_pkt_t::~ipc_telemetry_event_pkt_t() = default;

void ipc_telemetry_event_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    if (event)
        event->write(writer);
    else
        telemetry_event_t().write(writer);
    writer.write_u32(origin);
}

void ipc_telemetry_event_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    read_revision(reader, true);
    event = new telemetry_event_t();
    event->read(reader);
    reader.read_u32(origin);
}

namespace {

void write_numbers(base::prot::data_writer_t& writer, const std::vector<uint32_t>& numbers) {
    writer.write_u32(uint32_t(numbers.size()));
    for (uint32_t n : numbers)
        writer.write_u32(n);
}

void read_numbers(base::prot::data_reader_t& reader, std::vector<uint32_t>& numbers) {
    uint32_t count = 0;
    reader.read_u32(count);
    if (!count_fits(reader, count, 4))
        return;
    numbers.resize(count);
    for (uint32_t& n : numbers)
        reader.read_u32(n);
}

}  // namespace

ipc_wol_request_pkt_t::ipc_wol_request_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_wol_request_pkt_t::ipc_wol_request_pkt_t(uint8_t k) : ipc_wol_request_pkt_t() { kind = k; }
ipc_wol_request_pkt_t::~ipc_wol_request_pkt_t() = default;

void ipc_wol_request_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_u32(uint32_t(macs.size()));
    for (const vexnet::mac_address_t& mac : macs)
        mac.write(writer);
    write_numbers(writer, numbers);
    writer.write_u32(value);
    writer.write_bool(option);
}

void ipc_wol_request_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    uint32_t count = 0;
    reader.read_u32(count);
    if (!count_fits(reader, count, 6))
        return;
    macs.resize(count);
    for (vexnet::mac_address_t& mac : macs)
        mac.read(reader);
    read_numbers(reader, numbers);
    reader.read_u32(value);
    reader.read_bool(option);
}

ipc_wol_reply_pkt_t::ipc_wol_reply_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_wol_reply_pkt_t::ipc_wol_reply_pkt_t(uint8_t k) : ipc_wol_reply_pkt_t() { kind = k; }
ipc_wol_reply_pkt_t::~ipc_wol_reply_pkt_t() = default;

void ipc_wol_reply_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    write_numbers(writer, numbers);
    writer.write_bool(option);
    result.write_vexnet(writer);
}

void ipc_wol_reply_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    read_numbers(reader, numbers);
    reader.read_bool(option);
    result.read_vexnet(reader);
}

}  // namespace ipc
