#include "vexnet/relay_reports.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"

namespace vexnet {

network_record_t::network_record_t(const base::shared_buffer_t& h,
                                   const std::array<uint8_t, 3>& prefix)
    : hash(h), oui(prefix) {}

network_record_t::network_record_t(const base::shared_buffer_t& h, const base::shared_buffer_t& p,
                                   const std::array<uint8_t, 3>& prefix, const base::string_t& t)
    : hash(h), parent_hash(p), text(t), oui(prefix) {}

void network_record_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u64(0);
    writer.write_u8(0);
    writer.write_shared_buffer(hash);
    writer.write_shared_buffer(parent_hash);
    writer.write_string(text);
    writer.write_bytes(oui.data(), 3);
}

relay_pkt_10_t::relay_pkt_10_t(const client_stats_t& s)
    : packet_t(make_type_word(type_code, 4)), stats(s) {}

relay_pkt_10_t::~relay_pkt_10_t() = default;

void relay_pkt_10_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    stats.write(writer);
}

relay_pkt_31_t::relay_pkt_31_t(uint32_t klass, const base::string_t& text)
    : packet_t(make_type_word(type_code, 0)), event_class(klass), event_text(text) {}

relay_pkt_31_t::~relay_pkt_31_t() = default;

void relay_pkt_31_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(event_class);
    writer.write_u32(reserved);
    writer.write_string(event_text);
}

relay_pkt_35_t::relay_pkt_35_t() : relay_request_t(make_type_word(type_code, 0)) {
    records.reserve(5);
}

relay_pkt_35_t::relay_pkt_35_t(uint32_t kind, std::vector<network_record_t>&& list)
    : relay_request_t(make_type_word(type_code, 0)), report_kind(kind), records(std::move(list)) {}

relay_pkt_35_t::~relay_pkt_35_t() = default;

void relay_pkt_35_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(request_id);
    writer.write_u64(0);
    writer.write_u32(report_kind);
    if (report_kind != 0)
        return;
    writer.write_u32(uint32_t(records.size()));
    for (const network_record_t& r : records)
        r.write(writer);
}

relay_pkt_3a_t::relay_pkt_3a_t() : relay_request_t(make_type_word(type_code, 0)) {}

relay_pkt_3a_t::relay_pkt_3a_t(uint32_t t, uint32_t type, const base::shared_buffer_t& bytes)
    : relay_request_t(make_type_word(type_code, 0)), target(t), packet_type(type), packet(bytes) {}

relay_pkt_3a_t::~relay_pkt_3a_t() = default;

void relay_pkt_3a_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(request_id);
    writer.write_u64(origin);
    writer.write_u32(target);
    writer.write_u32(packet_type);
    writer.write_shared_buffer(packet);
}

void relay_pkt_3a_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u32(request_id);
    reader.read_u64(origin);
    reader.read_u32(target);
    reader.read_u32(packet_type);
    reader.read_shared_buffer(packet);
}

relay_pkt_4e_t::relay_pkt_4e_t() : relay_request_t(make_type_word(type_code, 0)) {}

relay_pkt_4e_t::~relay_pkt_4e_t() = default;

void relay_pkt_4e_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(request_id);
    writer.write_u8(identity_kind);
    if (identity_kind == 0) {
        writer.write_u8(identity_flags);
        if (identity_flags & flag_block)
            writer.write_shared_buffer(device_block);
        if (identity_flags & flag_custom_id)
            writer.write_string(custom_client_id);
        writer.write_u32(uint32_t(identity_map.size()));
        for (const auto& [key, value] : identity_map) {
            writer.write_string(base::string_t::from_bytes(key.data(), uint32_t(key.size())));
            writer.write_string(base::string_t::from_bytes(value.data(), uint32_t(value.size())));
        }
    } else if (identity_kind == 1) {
        writer.write_u8(identity_flags);
        if (identity_flags & flag_custom_id)
            writer.write_string(custom_client_id);
        writer.write_u8(device_value);
        writer.write_shared_buffer(device_block);
    }
}

relay_pkt_4f_t::relay_pkt_4f_t() : relay_response_t(make_type_word(type_code, 0)) {}

relay_pkt_4f_t::~relay_pkt_4f_t() = default;

void relay_pkt_4f_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    result.read_vexnet(reader);
    reader.read_u32(request_id);
    reader.read_u8(identity_kind);
    if (reader.failed())
        return;
    if (identity_kind == kind_new) {
        reader.read_sized_string(device_id);
        reader.read_u8(device_byte);
        reader.read_shared_buffer(device_block);
    } else if (identity_kind == kind_validate) {
        uint8_t valid = 0;
        reader.read_u8(valid);
        device_valid = valid != 0;
    } else {
        return;
    }
    reader.read_u32(device_value);
}

}  // namespace vexnet
