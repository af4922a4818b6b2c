#include "prot/session_frame.h"

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"

namespace prot {

session_frame_pkt_t::session_frame_pkt_t() : packet_t(make_type_word(type_code, 0)) {}

session_frame_pkt_t::~session_frame_pkt_t() = default;

void session_frame_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_shared_buffer(payload);
    writer.write_u8(send_class);
    writer.write_u8(frame_flags);
    writer.write_u32(channel);
    writer.write_u32(value);
}

void session_frame_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_shared_slice(payload);
    reader.read_u8(send_class);
    reader.read_u8(frame_flags);
    reader.read_u32(channel);
    reader.read_u32(value);
}

uint32_t session_frame_pkt_t::set_packet(const packet_t& packet) {
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    const uint32_t written = base::prot::write_message(writer, packet);
    payload = base::shared_buffer_t::from_bytes(bytes.read_pointer(), bytes.readable());
    return written;
}

}  // namespace prot
