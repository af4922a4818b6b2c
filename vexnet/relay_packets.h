// vexnet/relay_packets.h: packet classes of the relay and connection
// protocol (packets of stream id 0 on a relay or peer connection).
#pragma once

#include <cstdint>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "prot/packet.h"
#include "vexnet/conn_attr.h"
#include "vexnet/relay_request_base.h"
#include "vexnet/relay_wire.h"

namespace vexnet {

// 0x06, revision 1: peer look-up. u32 request id, u8 kind, then by kind
// the client ID (1) or the alias (2), then u32 flags (always).
class relay_pkt_06_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x06;
    static constexpr uint32_t flag_not_connecting = 0x1;
    // What the look-up names the peer by.
    static constexpr uint8_t by_client_id = 1;
    static constexpr uint8_t by_alias = 2;
    relay_pkt_06_t();
    explicit relay_pkt_06_t(uint32_t client_id);
    explicit relay_pkt_06_t(const base::string_t& alias);
    ~relay_pkt_06_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t lookup_kind = 0;
    uint32_t client_id = 0;
    base::string_t alias;
    uint32_t lookup_flags = 0;
};

// 0x08, revision 0 (read unchecked): tunnel open request. u32 request id,
// u8 attributes, u32 target client ID, u16 stream id, IPv4 candidates,
// IPv6 candidates (read only when bytes remain).
class relay_pkt_08_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x08;
    relay_pkt_08_t();
    relay_pkt_08_t(uint8_t attributes, uint32_t target_client_id, uint16_t stream_id,
                   candidate_list_t&& candidates);
    ~relay_pkt_08_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    conn_attr_t attributes;
    uint32_t target_client_id = 0;
    uint16_t stream_id = 0;
    candidate_list_t candidates;
};

// 0x09, revision 0 (read unchecked): tunnel open answer. u32 request id,
// result byte; on success u16 stream id, IPv4 candidates, then (when bytes
// remain) u32 attributes, u64 extra value (0x08), u64 options (0x10), and
// (when bytes remain) IPv6 candidates.
class relay_pkt_09_t : public relay_response_t {
public:
    static constexpr uint8_t type_code = 0x09;
    relay_pkt_09_t();
    relay_pkt_09_t(uint32_t request_id, result_t result);
    relay_pkt_09_t(uint32_t request_id, result_t result, uint16_t stream_id,
                   candidate_list_t&& candidates);
    ~relay_pkt_09_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint16_t stream_id = 0;
    candidate_list_t candidates;
    conn_attr_t attributes;
    uint64_t extra_value = 0;
    conn_opts_t options;
};

// 0x0b, revision 0: answer to the relay's direct-connection offer. u32
// request id, result byte; on success u16 stream id, IPv4 candidates, IPv6
// candidates (read only when bytes remain).
class relay_pkt_0b_t : public relay_response_t {
public:
    static constexpr uint8_t type_code = 0x0b;
    relay_pkt_0b_t();
    relay_pkt_0b_t(uint32_t request_id, result_t result);
    relay_pkt_0b_t(uint32_t request_id, uint16_t stream_id, candidate_list_t&& candidates);
    ~relay_pkt_0b_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint16_t stream_id = 0;
    candidate_list_t candidates;
};

// 0x0c, both ways: the empty first packet on a direct TCP link between two
// clients, which opens the link's packet exchange (revision 0, checked).
class relay_pkt_0c_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x0c;
    relay_pkt_0c_t();
    ~relay_pkt_0c_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;
};

// 0x0d, both ways (to the relay or to the peer of a direct link): the
// sender closed a virtual connection's stream (revision 0, checked).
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

// 0x0f, revision 0, to the relay: virtual-connection report. u16 stream
// id; on protocol version 2 or lower only u16 (flags AND 0x0001); else u16
// flags and, with 0x0004, the low 16 bits of the status value.
class relay_pkt_0f_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x0f;
    static constexpr uint16_t flag_attached = 0x0001;
    static constexpr uint16_t flag_status_8_to_11 = 0x0002;
    static constexpr uint16_t flag_status = 0x0004;
    static constexpr uint16_t flag_block_changed = 0x0008;
    relay_pkt_0f_t();
    explicit relay_pkt_0f_t(uint16_t flags);
    relay_pkt_0f_t(uint16_t flags, uint32_t status_value);
    ~relay_pkt_0f_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;

    uint16_t stream_id = 0;
    uint16_t report_flags = 0;
    uint32_t status_value = 0;
    uint16_t protocol_version = 0;  // of the relay connection; not sent
};

// 0x11, revision 0, both ways: an echo probe; a client sends each probe
// it receives back. u32 value, u16 kind, data block.
class relay_pkt_11_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x11;
    static constexpr uint16_t kind_wanted = 0x01;
    static constexpr uint16_t kind_echo = 0x02;
    static constexpr uint16_t kind_no_echo = 0x04;
    relay_pkt_11_t();
    relay_pkt_11_t(uint32_t value, uint8_t kind);
    ~relay_pkt_11_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    // The probe to send back for a received one (bit 0x01 cleared, 0x02
    // set, value and block kept); null when none is owed (0x01 clear or
    // 0x04 set).
    relay_pkt_11_t* make_echo() const;

    uint32_t value = 0;
    uint16_t kind = 0;
    base::shared_buffer_t block;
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

// 0xff, no revision byte: the prefix that announces a data block attached
// to the packet behind it. u8 inner type, u64 flags, the block (flag 0x1).
class relay_pkt_ff_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0xff;
    static constexpr uint64_t flag_block = 0x1;
    relay_pkt_ff_t();
    explicit relay_pkt_ff_t(uint8_t inner_type);
    ~relay_pkt_ff_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;

    uint8_t inner_type = 0;
    uint64_t prefix_flags = 0;
    base::shared_buffer_t block;
};

}  // namespace vexnet
