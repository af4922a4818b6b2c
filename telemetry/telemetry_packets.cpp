#include "telemetry/telemetry_packets.h"

#include <algorithm>

#include "base/config/config_store.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/system/sysinfo.h"
#include "base/system/version.h"
#include "prot/dispatch.h"

namespace telemetry {

namespace {

// A u16 count, then the items while the bytes last: a count the body
// cannot hold allocates nothing beyond it.
template <typename T>
void read_items(base::prot::data_reader_t& reader, std::vector<T>& out) {
    uint16_t count = 0;
    reader.read_u16(count);
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        T item;
        item.read(reader);
        if (!reader.failed())
            out.push_back(item);
    }
}

// The wire's count is 16 bits: callers never put more in one packet.
template <typename T>
void write_items(base::prot::data_writer_t& writer, const std::vector<T>& items) {
    const uint16_t count = uint16_t(std::min<size_t>(items.size(), 0xffff));
    writer.write_u16(count);
    for (uint16_t i = 0; i < count; ++i)
        items[i].write(writer);
}

}  // namespace

telemetry_hello_t telemetry_hello_t::make(const base::config_store_t* store, uint32_t consent,
                                          const base::string_t& caller_text,
                                          const base::shared_buffer_t& caller_data) {
    telemetry_hello_t h;
    const base::version_t& v = base::program_version();
    h.major = uint16_t(v.major);
    h.minor = uint16_t(v.minor);
    h.patch = uint16_t(v.patch);
    h.consent = consent;
    if (store && !store->get_from(base::config_store_t::all_layers, edition_key, h.edition, nullptr,
                                  nullptr))
        h.edition = base::string_t();
    h.edition_flag = h.edition.length() != 0;
    h.platform = uint8_t(base::os_kind());
    h.os_description = base::os_description(base::os_distribution_part | base::os_release_part |
                                            base::os_version_part | base::os_machine_part);
    h.caller_text = caller_text;
    h.caller_data = caller_data;
    return h;
}

void telemetry_hello_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u16(major);
    writer.write_u16(minor);
    writer.write_u16(patch);
    writer.write_u32(reserved);
    writer.write_u32(consent);
    writer.write_bool(edition_flag);
    writer.write_string(edition);
    writer.write_u8(platform);
    writer.write_string(os_description);
    writer.write_string(fourth);
    writer.write_string(caller_text);
    writer.write_shared_buffer(caller_data);
}

void telemetry_hello_t::read(base::prot::data_reader_t& reader) {
    reader.read_u16(major);
    reader.read_u16(minor);
    reader.read_u16(patch);
    reader.read_u32(reserved);
    reader.read_u32(consent);
    reader.read_bool(edition_flag);
    reader.read_sized_string(edition);
    reader.read_u8(platform);
    reader.read_sized_string(os_description);
    reader.read_sized_string(fourth);
    reader.read_sized_string(caller_text);
    reader.read_shared_buffer(caller_data);
}

telemetry_request_pkt_t::telemetry_request_pkt_t()
    : relay_request_t(make_type_word(type_code, 0)) {}

telemetry_request_pkt_t::telemetry_request_pkt_t(const telemetry_hello_t& h)
    : telemetry_request_pkt_t() {
    kind = kind_hello;
    hello = h;
}

telemetry_request_pkt_t::telemetry_request_pkt_t(const base::shared_buffer_t& bytes)
    : telemetry_request_pkt_t() {
    kind = kind_batch;
    batch = base::shared_buffer_t::from_bytes(bytes.data(), bytes.size());
}

telemetry_request_pkt_t::telemetry_request_pkt_t(const std::vector<telemetry_consent_t>& records)
    : telemetry_request_pkt_t() {
    kind = kind_consents;
    consents = records;
}

telemetry_request_pkt_t::~telemetry_request_pkt_t() = default;

void telemetry_request_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(request_id);
    writer.write_u8(kind);
    switch (kind) {
    case kind_hello: hello.write(writer); break;
    case kind_batch:
        writer.write_u8(batch_byte);
        writer.write_shared_buffer(batch);
        break;
    case kind_consents: write_items(writer, consents); break;
    default: break;
    }
}

void telemetry_request_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u32(request_id);
    reader.read_u8(kind);
    switch (kind) {
    case kind_hello: hello.read(reader); break;
    case kind_batch:
        reader.read_u8(batch_byte);
        reader.read_shared_buffer(batch);
        break;
    case kind_consents: read_items(reader, consents); break;
    default: break;
    }
}

telemetry_response_pkt_t::telemetry_response_pkt_t()
    : relay_response_t(make_type_word(type_code, 0)) {}

telemetry_response_pkt_t::~telemetry_response_pkt_t() = default;

void telemetry_response_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(request_id);
    result.write_vexnet(writer);
    writer.write_u8(kind);
    switch (kind) {
    case kind_settings:
        writer.write_u8(server_byte);
        writer.write_u32(settings_value);
        write_items(writer, rules);
        break;
    case kind_batch_acknowledged: writer.write_u32(acknowledged_batch); break;
    case kind_consents_acknowledged:
        writer.write_u32(consent_value);
        write_items(writer, consents);
        break;
    default: break;
    }
}

void telemetry_response_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u32(request_id);
    result.read_vexnet(reader);
    reader.read_u8(kind);
    switch (kind) {
    case kind_settings:
        reader.read_u8(server_byte);
        reader.read_u32(settings_value);
        read_items(reader, rules);
        break;
    case kind_batch_acknowledged: reader.read_u32(acknowledged_batch); break;
    case kind_consents_acknowledged:
        reader.read_u32(consent_value);
        read_items(reader, consents);
        break;
    default: kind = 0; break;
    }
}

}  // namespace telemetry
