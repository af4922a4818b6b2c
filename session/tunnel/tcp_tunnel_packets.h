// session/tunnel/tcp_tunnel_packets.h: the packets of TCP tunnels between
// the two services of a session: a connect request for one tunnelled
// connection, its data and its close (channel 2), and the tunnel set one
// side announces and the other acknowledges (channel 3). Big-endian; each
// body starts with a revision byte, read and not checked.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "prot/packet.h"
#include "session/tunnel/tcp_tunnel_set.h"

namespace tunnel {

// 0x33: connect `host`:`port` for connection `connection_id` (high 32 bits
// the sender channel's random tag, low 32 its count of accepted
// connections).
class tcp_tun_connect_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x33;
    tcp_tun_connect_pkt_t();
    tcp_tun_connect_pkt_t(base::string_t host, uint16_t port, uint64_t connection_id);
    tcp_tun_connect_pkt_t(uint16_t port, uint64_t connection_id);
    tcp_tun_connect_pkt_t(tcp_tunnel_target_t target, uint64_t connection_id);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::string_t host;
    uint16_t port = 0;
    uint64_t connection_id = 0;
};

// 0x34: bytes of one connection, `sequence` counting its packets from 0.
// On the wire the sequence comes before the connection id.
class tcp_tun_data_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x34;
    tcp_tun_data_pkt_t();
    tcp_tun_data_pkt_t(uint64_t connection_id, const base::shared_buffer_t& data,
                       uint32_t sequence);
    void serialise(base::prot::data_writer_t& writer) const override;
    // A length beyond the bytes left fails the reader unallocated.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint64_t connection_id = 0;
    base::shared_buffer_t data;
    uint32_t sequence = 0;
};

// 0x35: the connection ended on the sender's side.
class tcp_tun_close_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x35;
    tcp_tun_close_pkt_t();
    explicit tcp_tun_close_pkt_t(uint64_t connection_id);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint64_t connection_id = 0;
};

// 0x36: kind 0 announces the sender's set, kind 1 acknowledges one with
// the set as received. The maps change roles in transit: the writer puts
// its connect map first, the reader fills its listen map first. The
// set's flags are not carried (a received set has both on).
class tcp_tun_set_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x36;
    static constexpr uint32_t kind_request = 0;
    static constexpr uint32_t kind_acknowledge = 1;

    tcp_tun_set_pkt_t();
    tcp_tun_set_pkt_t(uint32_t kind, const tcp_tunnel_set_t& set);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;
    // "request", "acknowledge", else "unknown".
    const char* kind_name() const;

    uint32_t kind = kind_request;
    tcp_tunnel_set_t set;
};

}  // namespace tunnel
