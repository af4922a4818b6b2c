// vexnet/relay_services.h: packets the relay sends about the client's own
// service: the answers to its service requests (one frame: request id,
// result byte, and a body only on success), the alias answer and identity
// update, the chunked-transfer answer, the answer to request 0x2f, the
// direct set-up offer, the end of a virtual connection, and the relay's
// pushes. All receive-only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "prot/packet.h"
#include "vexnet/relay_request_base.h"
#include "vexnet/relay_wire.h"

namespace vexnet {

// The frame every answer shares: checked revision, u32 request id, result
// byte; read_body runs only for vexnet_success.
class relay_answer_t : public relay_response_t {
public:
    explicit relay_answer_t(uint16_t type_word);
    ~relay_answer_t() override;
    void deserialise(base::prot::data_reader_t& reader) final;

protected:
    virtual void read_body(base::prot::data_reader_t& reader);
};

// Answers with no body.
template <uint8_t Code, uint8_t Revision = 0>
class relay_plain_answer_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = Code;
    relay_plain_answer_t() : relay_answer_t(make_type_word(Code, Revision)) {}
};
using relay_pkt_16_t = relay_plain_answer_t<0x16>;  // woa request
using relay_pkt_19_t = relay_plain_answer_t<0x19>;  // woa device request or report
using relay_pkt_28_t = relay_plain_answer_t<0x28>;  // request 0x27
using relay_pkt_36_t = relay_plain_answer_t<0x36>;  // network fingerprint report
using relay_pkt_3b_t = relay_plain_answer_t<0x3b>;  // client notification

// 0x05: the alias the relay assigned.
class relay_pkt_05_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x05;
    relay_pkt_05_t();
    base::string_t alias;

protected:
    void read_body(base::prot::data_reader_t& reader) override;
};

// 0x1e: u32 value, u32 count, one state byte per queried client.
class relay_pkt_1e_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x1e;
    relay_pkt_1e_t();
    uint32_t value = 0;
    std::vector<uint8_t> online_states;

protected:
    void read_body(base::prot::data_reader_t& reader) override;
};

// 0x22: u8 kind; kind 1: u32 value, u16 major, minor, patch, u64 value, text.
class relay_pkt_22_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x22;
    relay_pkt_22_t();
    uint8_t kind = 0;
    uint32_t value = 0;
    uint16_t major = 0, minor = 0, patch = 0;
    uint64_t value64 = 0;
    base::string_t text;

protected:
    void read_body(base::prot::data_reader_t& reader) override;
};

// 0x24: u8 kind; kind 1: u32 value, text; kind 2: u32 value.
class relay_pkt_24_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x24;
    relay_pkt_24_t();
    uint8_t kind = 0;
    uint32_t value = 0;
    base::string_t text;

protected:
    void read_body(base::prot::data_reader_t& reader) override;
};

// One element of the 0x26 list, in wire order.
struct relay_record_26_t {
    uint64_t a = 0;
    uint32_t b = 0;
    base::string_t c;
    uint32_t d = 0;
    base::string_t e;
    uint64_t f = 0;
    uint64_t g = 0;
};

// 0x26: u16 count, records.
class relay_pkt_26_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x26;
    relay_pkt_26_t();
    std::vector<relay_record_26_t> records;

protected:
    void read_body(base::prot::data_reader_t& reader) override;
};

// 0x2d, revision 1: u32 value, u8 value kind, the typed value (0 text, 1 to
// 4 signed/unsigned 32/64-bit numbers, above 4 nothing).
class relay_pkt_2d_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x2d;
    relay_pkt_2d_t();
    uint32_t value = 0;
    uint8_t value_kind = 0;
    base::string_t text;
    uint64_t number = 0;

protected:
    void read_body(base::prot::data_reader_t& reader) override;
};

// 0x33: u8 kind, u32 value; kind 5 a truth byte, kind 7 a byte, kind 2
// u32 count and u32 values.
class relay_pkt_33_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x33;
    relay_pkt_33_t();
    uint8_t kind = 0;
    uint32_t value = 0;
    bool truth = false;
    uint8_t byte_value = 1;
    std::vector<uint32_t> values;

protected:
    void read_body(base::prot::data_reader_t& reader) override;
};

// 0x20: u8 answer kind; 1: u32 first value, u32 total size, u32 chunk
// size, info block; 2: u32 first value, u32 handle; 3: chunk block.
class relay_pkt_20_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x20;
    relay_pkt_20_t();
    uint8_t answer_kind = 0;
    uint32_t first_value = 0;
    uint32_t transfer_handle = 0;
    uint32_t total_size = 0;
    uint32_t chunk_size = 0;
    base::shared_buffer_t info_block;
    base::shared_buffer_t chunk_data;

protected:
    void read_body(base::prot::data_reader_t& reader) override;
};

// 0x30, revision 3: the answer to request 0x2f, passed on unchanged by the
// service hub. Codes 23 and 29 carry head_value and tail_value_1 too.
class relay_pkt_30_t : public relay_response_t {
public:
    static constexpr uint8_t type_code = 0x30;
    relay_pkt_30_t();
    ~relay_pkt_30_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint64_t answer_flags = 0;
    uint32_t head_value = 0;
    base::string_t head_text_1, head_text_2;
    uint16_t head_short = 0;
    uint32_t answer_mode = 0;
    base::string_t mode_text_1, mode_text_2;
    uint32_t mode_value_1 = 0, mode_value_2 = 0, mode_value_3 = 0;
    base::string_t mode_token_text;
    base::shared_buffer_t mode_token_block;
    base::string_t tail_text_1;
    uint32_t tail_value_1 = 0, tail_value_2 = 0;
    base::string_t tail_text_2;
    uint64_t flag1_value = 0, flag2_value = 0;
    uint16_t flag4_short_1 = 0, flag4_short_2 = 0;
    uint8_t flag4_byte_1 = 0, flag4_byte_2 = 0;
    uint16_t tail_short_1 = 0, tail_short_2 = 0;
    uint32_t tail_value_3 = 0;
    base::string_t flag8_text;
};

// 0x12: u16 flags; 0x0001: the new alias.
class relay_pkt_12_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x12;
    relay_pkt_12_t();
    ~relay_pkt_12_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint16_t group_flags = 0;
    base::string_t alias;
};

// 0x14: a type the relay may send whose body is not known; it is taken
// whole (logged by the relay connection) so that it does not fail.
class relay_pkt_14_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x14;
    relay_pkt_14_t();
    ~relay_pkt_14_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::shared_buffer_t body;
};

// 0x0a: direct set-up offer. u32 attempt id, u8 flags, u32 value, u16
// value, IPv4 candidates, u64 (0x08), u64 (0x10), IPv6 candidates when
// bytes remain.
class relay_pkt_0a_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x0a;
    relay_pkt_0a_t();
    ~relay_pkt_0a_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t attempt_id = 0;
    uint8_t offer_flags = 0;
    uint32_t offer_value = 0;
    uint16_t offer_short = 0;
    candidate_list_t candidates;
    uint64_t offer_value_a = 0;
    uint64_t offer_value_b = 0;
};

// 0x0e: u16 virtual connection id, then a result byte when bytes remain.
class relay_pkt_0e_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x0e;
    relay_pkt_0e_t();
    ~relay_pkt_0e_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint16_t vconn_id = 0;
    result_t result;
};

// 0x17: woa push. u8 kind; kinds 1 and 2: u32 value, u32 count (at most
// 65535), entries (kind 1: u32 IPv4 and a 16-byte id; kind 2: the id).
class relay_pkt_17_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x17;
    static constexpr uint32_t max_entries = 65535;
    struct entry_t {
        uint32_t ipv4 = 0;
        std::array<uint8_t, 16> device{};
    };
    relay_pkt_17_t();
    ~relay_pkt_17_t() override;
    // A count above 65535 throws base::invalid_argument_exception_t
    // ("count") before any entry is read.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t push_kind = 0;
    uint32_t push_value = 0;
    std::vector<entry_t> woa_entries;
};

// 0x2e: server notification. u16 kind, u64 value; kind 1: u32 count, u64 ids.
class relay_pkt_2e_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x2e;
    relay_pkt_2e_t();
    // A kind-2 notification built around another relay packet.
    explicit relay_pkt_2e_t(const prot::packet_ref_t& attached);
    ~relay_pkt_2e_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t notification_kind = 0;
    uint64_t notification_value = 0;
    std::vector<uint64_t> notification_ids;
    prot::packet_ref_t attached;
};

// 0x34: wake request. u32 value, u32 count, 6-byte MAC addresses.
class relay_pkt_34_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x34;
    relay_pkt_34_t();
    ~relay_pkt_34_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;
    // "%02x:%02x:%02x:%02x:%02x:%02x".
    static base::string_t mac_text(const std::array<uint8_t, 6>& mac);

    uint32_t wake_value = 0;
    std::vector<std::array<uint8_t, 6>> mac_list;
};

// 0x39: message-of-the-day notice: u64, u32.
class relay_pkt_39_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x39;
    relay_pkt_39_t();
    ~relay_pkt_39_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint64_t motd_first = 0;
    uint32_t motd_second = 0;
};

}  // namespace vexnet
