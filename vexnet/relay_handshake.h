// vexnet/relay_handshake.h: the two packets that open every framed
// connection: the protocol version offer (0x00) and the hello (0x01) that
// answers it with the chosen version and a description of the program.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/text/string.h"
#include "prot/packet.h"

namespace vexnet {

class buffered_stream_t;

// One packet on stream 0 of a framed link: the stream id, the type byte,
// the fields (the opening exchanges of relay and peer links).
[[nodiscard]] result_t send_stream0(buffered_stream_t& stream, const prot::packet_t& packet);

// 0x00, both ways: the offering side's first packet on every framed link
// (to a relay or to a peer): the protocol versions it speaks. No revision
// byte: u16 min, u16 max, u16 count, count x u16 excluded versions.
class relay_pkt_00_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x00;
    relay_pkt_00_t();
    explicit relay_pkt_00_t(uint16_t version);
    relay_pkt_00_t(uint16_t min, uint16_t max);
    ~relay_pkt_00_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    // min <= v <= max and v not excluded.
    bool accepts(uint16_t v) const;

    uint16_t min_version = 0;
    uint16_t max_version = 0;
    std::vector<uint16_t> excluded_versions;
};

// 0x01, revision 0, both ways: the answering side's hello: the version it
// chose and a description of the client. u16 version, major, minor,
// patch, reserved 0, u16 flags, then the groups its flags name, in this
// order.
class relay_pkt_01_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x01;
    static constexpr uint16_t flag_relay_connector = 0x0001;
    static constexpr uint16_t flag_peer = 0x0002;
    static constexpr uint16_t flag_via_proxy = 0x0004;
    static constexpr uint16_t group_hello_text = 0x0020;
    static constexpr uint16_t group_platform = 0x0040;
    static constexpr uint16_t flag_short_timeouts = 0x0080;
    static constexpr uint16_t group_peer_text = 0x0100;
    static constexpr uint16_t group_six_texts = 0x0200;

    // All fields 0 or empty (the decoder's start).
    relay_pkt_01_t();
    // The program's version, this platform and its description; texts empty.
    relay_pkt_01_t(uint16_t flags, uint16_t version);
    ~relay_pkt_01_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint16_t version = 0;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;
    uint16_t reserved = 0;
    uint16_t hello_flags = 0;
    base::string_t hello_text;
    uint16_t platform = 0;
    base::string_t os_description;
    base::string_t peer_text;
    base::string_t six_texts[6];
};

// The answering side's choice: the highest v in [min, max] that `offer`
// accepts; false (vexnet_invalid_ver for the caller) when there is none.
bool choose_protocol_version(const relay_pkt_00_t& offer, uint16_t min, uint16_t max,
                             uint16_t& chosen);

// The hello the answering side sends for `chosen`: group 0x0040 always,
// 0x0020 and 0x0100 when their texts are not empty.
relay_pkt_01_t* make_hello(uint16_t flags, uint16_t chosen, const base::string_t& peer_text,
                           const base::string_t& hello_text);

// The offering side's verdict on a received hello: result_success when its
// version lies in [min, max] and the offer accepts it, else
// vexnet_invalid_ver.
result_t check_hello(const relay_pkt_00_t& offer, const relay_pkt_01_t& hello, uint16_t min,
                     uint16_t max);

}  // namespace vexnet
