#include "abook/roster_notice.h"

#include "abook/roster_kinds.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "vexnet/relay_services.h"

namespace abook {

roster_notice_pkt_t::roster_notice_pkt_t() : packet_t(make_type_word(type_code, 0)) {
    ids.reserve(5);
}

roster_notice_pkt_t::roster_notice_pkt_t(const vexnet::relay_pkt_2e_t& source)
    : roster_notice_pkt_t() {
    kind = uint16_t(source.notification_kind);
    value = source.notification_value;
    if (kind == kind_ids)
        ids = source.notification_ids;
    if (kind == kind_packet && source.attached) {
        base::prot::byte_buffer_t bytes;
        base::prot::data_writer_be_t writer(bytes);
        base::prot::write_message(writer, *source.attached);
        embedded = std::move(bytes);
    }
}

roster_notice_pkt_t::~roster_notice_pkt_t() = default;

void roster_notice_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u16(uint16_t(kind));
    writer.write_u64(value);
    if (kind == kind_ids) {
        writer.write_u32(uint32_t(ids.size()));
        for (uint64_t id : ids)
            writer.write_u64(id);
    } else if (kind == kind_packet) {
        writer.write_byte_buffer(embedded);
    }
}

void roster_notice_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    uint16_t wire_kind = 0;
    reader.read_u16(wire_kind);
    reader.read_u64(value);
    if (reader.failed())
        return;
    kind = wire_kind;
    if (kind == kind_ids) {
        const uint32_t count = read_roster_count(reader, 8);
        if (reader.failed())
            return;
        ids.resize(count);
        for (uint64_t& id : ids)
            reader.read_u64(id);
    } else if (kind == kind_packet) {
        base::prot::byte_buffer_t bytes;
        reader.read_byte_buffer(bytes);
        if (!reader.failed())
            embedded = std::move(bytes);
    }
}

}  // namespace abook
