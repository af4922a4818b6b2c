// session/vpn/vpn_packets.h: the packets the two VPN endpoints of a
// session exchange: control (kind code with addresses, or an error value
// and flag), one IP packet read from a TUN device, and the addressing the
// starting side asks for. Big-endian; each body starts with a revision
// byte, read and not checked. IPv4 addresses travel as u32 fields; IPv6
// ones only in a trailing block that an older peer may leave out.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "prot/packet.h"
#include "vexnet/ip_address.h"

namespace vpn {

// 0x40. Which fields travel depends on the kind: 1 and 2 address A; 6
// address A twice, then B; 5 value and flag; the others none. The
// endpoint gives the kinds their meaning.
class vpn_ctrl_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x40;
    static constexpr uint32_t kind_start = 0;
    static constexpr uint32_t kind_offer = 1;
    static constexpr uint32_t kind_counter = 2;
    static constexpr uint32_t kind_accept = 3;
    static constexpr uint32_t kind_assign = 4;
    static constexpr uint32_t kind_error = 5;
    static constexpr uint32_t kind_open = 6;
    static constexpr uint32_t kind_stop = 7;
    static constexpr uint32_t kind_credit = 8;

    vpn_ctrl_pkt_t();
    explicit vpn_ctrl_pkt_t(uint32_t kind);
    // B is the zero address of A's family.
    vpn_ctrl_pkt_t(uint32_t kind, const vexnet::ip_address_t& a);
    vpn_ctrl_pkt_t(uint32_t kind, const vexnet::ip_address_t& a, const vexnet::ip_address_t& b);
    // Kind 5.
    vpn_ctrl_pkt_t(uint8_t value, bool flag);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t kind = 0;
    vexnet::ip_address_t address_a;
    vexnet::ip_address_t address_b;
    uint8_t value = 0;
    bool flag = false;
};

// 0x41: one IP packet as read from the sender's device, `sequence`
// counting the sender's data packets.
class vpn_data_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x41;
    vpn_data_pkt_t();
    // Shares `data`'s bytes.
    vpn_data_pkt_t(const base::shared_buffer_t& data, uint32_t sequence);
    void serialise(base::prot::data_writer_t& writer) const override;
    // A length beyond the bytes left fails the reader unallocated.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t sequence = 0;
    base::shared_buffer_t data;
};

// 0x42: automatic addressing (one address: the base `address1`) or fixed
// addressing (`address3` the controlled side's, `address4` the viewer's),
// with the netmask either way.
class vpn_addr_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x42;
    vpn_addr_pkt_t();
    vpn_addr_pkt_t(const vexnet::ip_address_t& x, const vexnet::ip_address_t& mask);
    vpn_addr_pkt_t(const vexnet::ip_address_t& y, const vexnet::ip_address_t& z,
                   const vexnet::ip_address_t& mask);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    bool one_address = true;
    vexnet::ip_address_t address1;
    vexnet::ip_address_t netmask;
    vexnet::ip_address_t address3;
    vexnet::ip_address_t address4;
};

}  // namespace vpn
