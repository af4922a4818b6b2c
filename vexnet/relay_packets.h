// vexnet/relay_packets.h: packet classes of the relay and connection
// protocol (packets of stream id 0 on a relay or peer connection).
#pragma once

#include <cstdint>

#include "prot/packet.h"

namespace vexnet {

// 0x0c: the empty first packet of a direct TCP link (revision 0, checked).
class relay_pkt_0c_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x0c;
    relay_pkt_0c_t();
    ~relay_pkt_0c_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;
};

// 0x0d: a virtual connection's stream is closed (revision 0, checked).
class relay_pkt_0d_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x0d;
    relay_pkt_0d_t();
    explicit relay_pkt_0d_t(uint16_t stream_id);
    ~relay_pkt_0d_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint16_t stream_id = 0;
};

// 0x29: keep-alive of a relay tunnel, towards the relay only (sent, never
// registered for receiving): the sender's stream id and a reserved 0.
class relay_pkt_29_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x29;
    relay_pkt_29_t();
    explicit relay_pkt_29_t(uint16_t stream_id);
    ~relay_pkt_29_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint16_t stream_id = 0;
    uint16_t reserved = 0;
};

}  // namespace vexnet
