#include "vexnet/relay_requests.h"

#include "base/prot/data_writer.h"

namespace vexnet {
namespace {

// Revision byte and request id: the head of every request.
void write_head(const relay_request_t& p, base::prot::data_writer_t& writer) {
    p.write_revision(writer);
    writer.write_u32(p.request_id);
}

void write_macs(base::prot::data_writer_t& writer, const std::vector<mac_octets_t>& macs) {
    writer.write_u32(uint32_t(macs.size()));
    for (const mac_octets_t& m : macs)
        writer.write_bytes(m.data(), 6);
}

void write_u32_list(base::prot::data_writer_t& writer, const std::vector<uint32_t>& list) {
    writer.write_u32(uint32_t(list.size()));
    for (uint32_t v : list)
        writer.write_u32(v);
}

}  // namespace

relay_pkt_04_t::relay_pkt_04_t(const base::string_t& text)
    : relay_request_t(make_type_word(type_code, 0)), alias(text) {}

void relay_pkt_04_t::serialise(base::prot::data_writer_t& writer) const {
    write_head(*this, writer);
    writer.write_string(alias);
}

relay_pkt_15_t::relay_pkt_15_t(uint32_t id)
    : relay_request_t(make_type_word(type_code, 0)), client_id(id) {}

void relay_pkt_15_t::serialise(base::prot::data_writer_t& writer) const {
    write_head(*this, writer);
    writer.write_u32(0);
    writer.write_u32(client_id);
}

relay_pkt_18_t::relay_pkt_18_t(uint8_t kind)
    : relay_request_t(make_type_word(type_code, 0)), woa_kind(kind) {
    macs.reserve(5);
}

relay_pkt_18_t::relay_pkt_18_t(uint8_t kind, const std::array<uint8_t, 16>& device,
                               std::vector<mac_octets_t>&& m)
    : relay_request_t(make_type_word(type_code, 0)),
      woa_kind(kind),
      device_id(device),
      macs(std::move(m)) {}

void relay_pkt_18_t::serialise(base::prot::data_writer_t& writer) const {
    write_head(*this, writer);
    writer.write_u8(woa_kind);
    writer.write_u32(0);
    if (woa_kind != kind_report)
        return;
    writer.write_bytes(device_id.data(), 16);
    write_macs(writer, macs);
}

relay_pkt_1d_t::relay_pkt_1d_t() : relay_request_t(make_type_word(type_code, 0)) {
    client_ids.reserve(5);
}

void relay_pkt_1d_t::serialise(base::prot::data_writer_t& writer) const {
    write_head(*this, writer);
    writer.write_u32(0);
    write_u32_list(writer, client_ids);
}

relay_pkt_1f_t::relay_pkt_1f_t(uint8_t kind, const base::string_t& n, uint32_t flag)
    : relay_request_t(make_type_word(type_code, 0)),
      transfer_kind(kind),
      open_flag(flag),
      name(n) {}

relay_pkt_1f_t::relay_pkt_1f_t(uint8_t kind, uint32_t handle)
    : relay_request_t(make_type_word(type_code, 0)), transfer_kind(kind), transfer_handle(handle) {}

relay_pkt_1f_t::relay_pkt_1f_t(uint8_t kind, uint32_t handle, uint32_t chunk)
    : relay_pkt_1f_t(kind, handle) {
    chunk_index = chunk;
}

void relay_pkt_1f_t::serialise(base::prot::data_writer_t& writer) const {
    write_head(*this, writer);
    writer.write_u8(transfer_kind);
    switch (transfer_kind) {
    case kind_info:
    case kind_open:
        writer.write_u32(open_flag);
        writer.write_string(name);
        break;
    case kind_chunk:
        writer.write_u32(transfer_handle);
        writer.write_u32(chunk_index);
        break;
    case kind_close: writer.write_u32(transfer_handle); break;
    default: break;
    }
}

relay_pkt_21_t::relay_pkt_21_t(uint8_t kind, uint8_t p, const base::string_t& text)
    : relay_request_t(make_type_word(type_code, 0)),
      check_kind(kind),
      platform(p),
      query_text(text) {}

void relay_pkt_21_t::serialise(base::prot::data_writer_t& writer) const {
    write_head(*this, writer);
    writer.write_u8(check_kind);
    if (check_kind != 1)
        return;
    writer.write_u32(0);
    writer.write_u8(platform);
    writer.write_string(query_text);
}

relay_pkt_32_t::relay_pkt_32_t(uint32_t kind)
    : relay_request_t(make_type_word(type_code, 0)), wol_kind(kind) {
    macs.reserve(5);
    client_ids.reserve(5);
}

void relay_pkt_32_t::serialise(base::prot::data_writer_t& writer) const {
    write_head(*this, writer);
    writer.write_u8(uint8_t(wol_kind));
    writer.write_u32(0);
    switch (wol_kind) {
    case kind_macs: write_macs(writer, macs); break;
    case kind_client_ids: write_u32_list(writer, client_ids); break;
    case kind_number: writer.write_u32(number_value); break;
    case kind_flag: writer.write_bool(flag_value); break;
    case kind_byte: writer.write_u8(small_value); break;
    default: break;
    }
}

relay_pkt_23_t::relay_pkt_23_t(uint8_t kind, uint64_t k)
    : relay_request_t(make_type_word(type_code, 0)), value_kind(kind), key(k) {}

relay_pkt_23_t::relay_pkt_23_t(uint8_t kind, uint64_t k, const base::string_t& t)
    : relay_pkt_23_t(kind, k) {
    text = t;
}

void relay_pkt_23_t::serialise(base::prot::data_writer_t& writer) const {
    write_head(*this, writer);
    writer.write_u8(value_kind);
    if (value_kind != kind_get && value_kind != kind_set)
        return;
    writer.write_u32(0);
    writer.write_u64(key);
    if (value_kind == kind_set)
        writer.write_string(text);
}

relay_pkt_25_t::relay_pkt_25_t() : relay_request_t(make_type_word(type_code, 0)) {}

void relay_pkt_25_t::serialise(base::prot::data_writer_t& writer) const {
    write_head(*this, writer);
    writer.write_u8(list_selector);
}

relay_pkt_27_t::relay_pkt_27_t(uint64_t v)
    : relay_request_t(make_type_word(type_code, 0)), value(v) {}

void relay_pkt_27_t::serialise(base::prot::data_writer_t& writer) const {
    write_head(*this, writer);
    writer.write_u64(value);
}

relay_pkt_2c_t::relay_pkt_2c_t(uint32_t id, const base::string_t& n)
    : relay_request_t(make_type_word(type_code, 1)), query_kind(0), name(n) {
    request_id = id;
}

relay_pkt_2c_t::relay_pkt_2c_t(uint32_t id, uint32_t value)
    : relay_request_t(make_type_word(type_code, 1)), query_kind(1), number(value) {
    request_id = id;
}

void relay_pkt_2c_t::serialise(base::prot::data_writer_t& writer) const {
    write_head(*this, writer);
    writer.write_u32(0);
    writer.write_u8(query_kind);
    if (query_kind == 0)
        writer.write_string(name);
    else if (query_kind == 1)
        writer.write_u32(number);
}

relay_pkt_2f_t::relay_pkt_2f_t(const base::string_t& t1, const base::string_t& t2, uint16_t s,
                               uint32_t n, uint64_t flags, uint64_t wide)
    : relay_request_t(make_type_word(type_code, 3)),
      request_flags(flags),
      text_1(t1),
      text_2(t2),
      number_value(n),
      short_value(s),
      wide_value(wide) {}

void relay_pkt_2f_t::serialise(base::prot::data_writer_t& writer) const {
    write_head(*this, writer);
    writer.write_u64(request_flags);
    writer.write_string(text_1);
    if (request_flags & flag_short_form) {
        writer.write_u64(wide_value);
        return;
    }
    writer.write_string(text_2);
    writer.write_u32(number_value);
    writer.write_u16(short_value);
}

}  // namespace vexnet
