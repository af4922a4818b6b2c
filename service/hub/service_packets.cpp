#include "service/hub/service_packets.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "ipc/ipc_packets.h"
#include "prot/dispatch.h"
#include "vexnet/relay_services.h"

namespace service {

ipc_pkt_37_t::ipc_pkt_37_t() : packet_t(make_type_word(type_code, 0)) { numbers.reserve(5); }

ipc_pkt_37_t::ipc_pkt_37_t(const vexnet::relay_pkt_2e_t& source) : ipc_pkt_37_t() {
    kind = uint16_t(source.notification_kind);
    value = source.notification_value;
    if (kind == kind_numbers)
        numbers = source.notification_ids;
    if (kind == kind_packet && source.attached) {
        base::prot::byte_buffer_t bytes;
        base::prot::data_writer_be_t writer(bytes);
        base::prot::write_message(writer, *source.attached);
        payload = std::move(bytes);
    }
}

ipc_pkt_37_t::~ipc_pkt_37_t() = default;

void ipc_pkt_37_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u16(kind);
    writer.write_u64(value);
    if (kind == kind_numbers) {
        writer.write_u32(uint32_t(numbers.size()));
        for (uint64_t n : numbers)
            writer.write_u64(n);
    } else if (kind == kind_packet) {
        writer.write_byte_buffer(payload);
    }
}

void ipc_pkt_37_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u16(kind);
    reader.read_u64(value);
    if (reader.failed())
        return;
    if (kind == kind_numbers) {
        uint32_t count = 0;
        reader.read_u32(count);
        if (!ipc::count_fits(reader, count, 8))
            return;
        numbers.resize(count);
        for (uint64_t& n : numbers)
            reader.read_u64(n);
    } else if (kind == kind_packet) {
        base::prot::byte_buffer_t bytes;
        reader.read_byte_buffer(bytes);
        if (!reader.failed())
            payload = std::move(bytes);
    }
}

}  // namespace service
