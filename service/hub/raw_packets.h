// service/hub/raw_packets.h: packet classes the hub wraps before their owning
// subsystems give them fields: the body is kept as raw bytes, so the code
// is decoded, wrapped and reaches its receiver; the owners replace them.
// Also the small IPC packets of the admission code: 0x10 and 0x18.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "prot/packet.h"

namespace service {

// Type byte, then every remaining byte of the record as the body.
template <uint8_t Code>
class raw_body_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = Code;
    raw_body_pkt_t() : packet_t(make_type_word(Code, 0)) {}
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::shared_buffer_t body;
};

void raw_body_read(base::prot::data_reader_t& reader, base::shared_buffer_t& body);
void raw_body_write(base::prot::data_writer_t& writer, const base::shared_buffer_t& body);

template <uint8_t Code>
void raw_body_pkt_t<Code>::serialise(base::prot::data_writer_t& writer) const {
    raw_body_write(writer, body);
}
template <uint8_t Code>
void raw_body_pkt_t<Code>::deserialise(base::prot::data_reader_t& reader) {
    raw_body_read(reader, body);
}

// Session records of the peer link and the backend link without classes.
using sess_raw_05_t = raw_body_pkt_t<0x05>;
using sess_raw_4a_t = raw_body_pkt_t<0x4a>;
using sess_raw_4f_t = raw_body_pkt_t<0x4f>;
using sess_raw_73_t = raw_body_pkt_t<0x73>;

// IPC 0x10, connection information for the backend: u8 code, u8 flag, a
// u32-sized text, a u32-sized byte block (shared with the caller's).
class ipc_pkt_10_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x10;
    ipc_pkt_10_t();
    ipc_pkt_10_t(uint8_t code_value, uint8_t flag_value, const base::string_t& link,
                 const base::shared_buffer_t& bytes);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t code = 0;
    uint8_t flag = 0;
    base::string_t text;
    base::shared_buffer_t data;
};

// IPC 0x18: a session is about to start; no body.
class ipc_pkt_18_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x18;
    ipc_pkt_18_t() : packet_t(make_type_word(0x18, 0)) {}
    void serialise(base::prot::data_writer_t&) const override {}
};

}  // namespace service
