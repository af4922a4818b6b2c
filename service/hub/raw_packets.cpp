#include "service/hub/raw_packets.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace service {

void raw_body_read(base::prot::data_reader_t& reader, base::shared_buffer_t& body) {
    // Only a reader over bytes knows what remains; any other has no body.
    const uint32_t n = reader.current() ? reader.remaining() : 0;
    body = base::shared_buffer_t(n);
    if (n)
        reader.read_bytes(body.data(), n);
}

void raw_body_write(base::prot::data_writer_t& writer, const base::shared_buffer_t& body) {
    if (body.size())
        writer.write_bytes(body.data(), body.size());
}

ipc_pkt_10_t::ipc_pkt_10_t() : packet_t(make_type_word(type_code, 0)) {}

ipc_pkt_10_t::ipc_pkt_10_t(uint8_t code_value, uint8_t flag_value, const base::string_t& link,
                           const base::shared_buffer_t& bytes)
    : ipc_pkt_10_t() {
    code = code_value;
    flag = flag_value;
    text = link;
    data = bytes;
}

void ipc_pkt_10_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(code);
    writer.write_u8(flag);
    writer.write_sized_string(text, 32);
    writer.write_shared_buffer(data);
}

void ipc_pkt_10_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(code);
    reader.read_u8(flag);
    reader.read_sized_string(text);
    reader.read_shared_buffer(data);
}

}  // namespace service
