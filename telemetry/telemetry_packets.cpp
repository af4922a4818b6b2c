#include "telemetry/telemetry_packets.h"

#include "base/prot/data_reader.h"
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

}  // namespace

void telemetry_rule_t::read(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_u8(category);
    reader.read_u8(subcategory);
    reader.read_u8(level);
    reader.read_u32(mask);
}

void telemetry_consent_t::read(base::prot::data_reader_t& reader) {
    reader.read_u32(client_id);
    reader.read_u16(user_tag);
    reader.read_u64(time_us);
    reader.read_u32(consent);
}

telemetry_response_pkt_t::telemetry_response_pkt_t()
    : relay_response_t(make_type_word(type_code, 0)) {}

telemetry_response_pkt_t::~telemetry_response_pkt_t() = default;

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
