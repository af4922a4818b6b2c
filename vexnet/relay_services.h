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

// Answers with no body: the relay's result of the request whose code
// comes before theirs.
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

// 0x05, relay to client: the answer to the alias registration 0x04, with
// the alias the relay assigned.
class relay_pkt_05_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x05;
    relay_pkt_05_t();
    base::string_t alias;

protected:
    void read_body(base::prot::data_reader_t& reader) override;
};

// 0x1e, relay to client: the answer to the online-state query 0x1d. u32
// value, u32 count, one state byte per queried client.
class relay_pkt_1e_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x1e;
    relay_pkt_1e_t();
    uint32_t value = 0;
    std::vector<uint8_t> online_states;

protected:
    void read_body(base::prot::data_reader_t& reader) override;
};

// 0x22, relay to client: the answer to the update check 0x21, which the
// updater reads for the newest version. u8 kind; kind_version: u32 value,
// u16 major, minor, patch, u64 value, text.
class relay_pkt_22_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x22;
    static constexpr uint8_t kind_version = 1;  // the only kind with a body
    relay_pkt_22_t();
    uint8_t kind = 0;
    uint32_t value = 0;
    uint16_t major = 0, minor = 0, patch = 0;
    uint64_t value64 = 0;
    base::string_t text;

protected:
    void read_body(base::prot::data_reader_t& reader) override;
};

// 0x24, relay to client: the answer to the value get or set 0x23, with
// the request's kind. u8 kind; get: u32 value, text; set: u32 value.
class relay_pkt_24_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x24;
    static constexpr uint8_t kind_get = 1;  // the request's kinds
    static constexpr uint8_t kind_set = 2;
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

// 0x26, relay to client: the answer to the list request 0x25. u16 count,
// records.
class relay_pkt_26_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x26;
    relay_pkt_26_t();
    std::vector<relay_record_26_t> records;

protected:
    void read_body(base::prot::data_reader_t& reader) override;
};

// 0x2d, revision 1, relay to client: the answer to the value query 0x2c.
// u32 value, u8 value kind, the typed value (kinds above value_u64 carry
// nothing).
class relay_pkt_2d_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x2d;
    static constexpr uint8_t value_text = 0;
    static constexpr uint8_t value_i32 = 1;
    static constexpr uint8_t value_u32 = 2;
    static constexpr uint8_t value_i64 = 3;
    static constexpr uint8_t value_u64 = 4;
    relay_pkt_2d_t();
    uint32_t value = 0;
    uint8_t value_kind = 0;
    base::string_t text;
    uint64_t number = 0;

protected:
    void read_body(base::prot::data_reader_t& reader) override;
};

// 0x33, relay to client: the answer to the Wake-on-LAN request 0x32,
// passed on to the Wake-on-LAN service. u8 kind, u32 value; then by kind
// a truth byte, a byte, or u32 count and u32 values.
class relay_pkt_33_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x33;
    static constexpr uint8_t kind_values = 2;
    static constexpr uint8_t kind_truth = 5;
    static constexpr uint8_t kind_byte = 7;
    relay_pkt_33_t();
    uint8_t kind = 0;
    uint32_t value = 0;
    bool truth = false;
    uint8_t byte_value = 1;
    std::vector<uint32_t> values;

protected:
    void read_body(base::prot::data_reader_t& reader) override;
};

// 0x20, relay to client: the answer to one step of a chunked transfer
// (request 0x1f). u8 answer kind; info: u32 first value, u32 total size,
// u32 chunk size, info block; open: u32 first value, u32 handle; chunk:
// the chunk's block.
class relay_pkt_20_t : public relay_answer_t {
public:
    static constexpr uint8_t type_code = 0x20;
    static constexpr uint8_t answer_info = 1;
    static constexpr uint8_t answer_open = 2;
    static constexpr uint8_t answer_chunk = 3;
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

// 0x30, revision 3, relay to client: the answer to request 0x2f, which
// the service hub sent for a front end and passes on unchanged. The
// results vexnet_not_found and vexnet_not_modified carry head_value and
// tail_value_1 too.
class relay_pkt_30_t : public relay_response_t {
public:
    static constexpr uint8_t type_code = 0x30;
    // answer_mode: which of the mode texts and the token follow.
    static constexpr uint32_t mode_texts = 0;
    static constexpr uint32_t mode_token = 1;
    static constexpr uint32_t mode_texts_and_token = 2;
    // answer_flags: the optional fields that are present.
    static constexpr uint64_t flag_value_1 = 0x01;
    static constexpr uint64_t flag_value_2 = 0x02;
    static constexpr uint64_t flag_shorts = 0x04;
    static constexpr uint64_t flag_text = 0x08;
    static constexpr uint64_t flag_token_text = 0x10;  // the token is a text, not a block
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

// 0x12, pushed by the relay: the client's identity changed. u16 flags;
// flag_alias: the new alias.
class relay_pkt_12_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x12;
    static constexpr uint16_t flag_alias = 0x0001;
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

// 0x0a, relay to client: offers to set up a direct connection with the
// peer of a tunnel; the client answers with 0x0b. u32 attempt id, u8
// flags, u32 value, u16 value, IPv4 candidates, u64 (0x08), u64 (0x10),
// IPv6 candidates when bytes remain.
class relay_pkt_0a_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x0a;
    static constexpr uint8_t flag_value_a = 0x08;  // offer_value_a follows
    static constexpr uint8_t flag_value_b = 0x10;  // offer_value_b follows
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

// 0x0e, relay to client: a virtual connection through the relay ended.
// u16 virtual connection id, then a result byte when bytes remain.
class relay_pkt_0e_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x0e;
    relay_pkt_0e_t();
    ~relay_pkt_0e_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint16_t vconn_id = 0;
    result_t result;
};

// 0x17, pushed by the relay to a client while woa is on: devices to probe
// for Wake-on-LAN, or the client's new list of woa device ids. u8 kind;
// both kinds: u32 value, u32 count (at most 65535), entries (probe: u32
// IPv4 and a 16-byte id; device list: the id).
class relay_pkt_17_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x17;
    static constexpr uint8_t push_probe = 1;
    static constexpr uint8_t push_device_list = 2;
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

// 0x2e, relay to client: a server notification, which the relay
// connection hands to the subscribers of its kind. u16 kind, u64 value;
// kind_ids: u32 count, u64 ids. The connection also wraps a packet of its
// own (kind_attached) to reach those subscribers.
class relay_pkt_2e_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x2e;
    static constexpr uint32_t kind_ids = 1;
    static constexpr uint32_t kind_attached = 2;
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

// 0x34, pushed by the relay: wake the machines with these MAC addresses
// on the local network. u32 value, u32 count, 6-byte MAC addresses.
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

// 0x39, pushed by the relay: a message of the day is waiting. u64, u32.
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
