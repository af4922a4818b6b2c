// prot/setup_packets.h: the session packets with which the two services
// set a session up: the hello with its protocol-version negotiation, the
// reply, the session end, and the further packets the two admissions
// exchange. None carries a revision byte or a sequence number.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "prot/packet.h"
#include "prot/session_records.h"

namespace prot {

// 0x00: the viewing side's first session packet. The body grows in
// groups that older peers leave out (see deserialise).
class sess_hello_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x00;
    static constexpr uint32_t highest_version = 4;
    static constexpr uint64_t default_value = 61;
    static constexpr uint32_t flag_version = 1;     // the version triple follows
    static constexpr uint32_t flag_properties = 2;  // the properties follow
    // The version whose hello carries the option byte.
    static constexpr uint32_t option_version = 2;

    // For decoding: the defaults of a hello that stops after its identity.
    sess_hello_pkt_t();
    // Versions 1 to 4, no exclusions, empty text, flags 0.
    sess_hello_pkt_t(const ipc_user_identity_t& identity, uint8_t option, const client_caps_t& caps,
                     const ipc_properties_t& properties, uint64_t value);
    ~sess_hello_pkt_t() override;

    // Writes every group. Flags: bit 1 always, bit 0 exactly when
    // caps.major is not 0.
    void serialise(base::prot::data_writer_t& writer) const override;
    // Group 1 (max_version, exclusions, option) when bytes remain after
    // the identity, else max_version 1 and all-zero caps; the caps head
    // when bytes remain, else the silent-peer record; text and value, then
    // flags and what they announce, when bytes remain. Exclusion counts
    // beyond the bytes left fail the reader unallocated.
    void deserialise(base::prot::data_reader_t& reader) override;

    bool version_allowed(uint32_t version) const;
    bool accepts_version(uint32_t version) const;
    // The highest of 4, 3, 2, 1 that the hello accepts; 0 for none.
    uint32_t negotiate() const;
    uint32_t negotiate_level() const { return negotiate(); }

    uint32_t min_version = 1;
    ipc_user_identity_t identity;
    uint32_t max_version = 1;
    std::vector<uint32_t> excluded;
    uint8_t option = 0;
    client_caps_t caps;
    base::string_t text;
    uint64_t value = default_value;  // the channels the viewer asks for
    uint32_t flags = 0;
    ipc_properties_t properties;
};
using session_request_t = sess_hello_pkt_t;

// 0x01: the controlled side's answer to an accepted hello.
class sess_hello_reply_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x01;
    static constexpr uint32_t flag_version = 2;
    static constexpr uint32_t flag_properties = 4;

    sess_hello_reply_pkt_t();
    sess_hello_reply_pkt_t(uint32_t version, const ipc_user_identity_t& identity,
                           const client_caps_t& caps, const ipc_properties_t& properties,
                           uint32_t initial_flags);
    ~sess_hello_reply_pkt_t() override;
    // Flags bits 1 and 2 when caps.major is not 0, else bit 2 alone of
    // the two; the other bits as held.
    void serialise(base::prot::data_writer_t& writer) const override;
    // Without caps: the silent-peer record and no further fields.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t version = 0;
    ipc_user_identity_t identity;
    client_caps_t caps;
    uint32_t flags = 0;
    ipc_properties_t properties;
};

// 0x02, a session's service to its peer's: the session ends, and why; one
// byte on the wire (a session-end code; 0 for a result of any other
// category).
class sess_end_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x02;
    sess_end_pkt_t();
    explicit sess_end_pkt_t(result_t reason);
    ~sess_end_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    result_t reason = result_t::make_session_end(0);
};
using session_end_pkt_t = sess_end_pkt_t;

// 0x03: two byte blocks (the first 8 random bytes from the token step),
// then a flag [false] and a value [1] when bytes remain. Carries proof
// material: log sizes only.
class sess_pkt_03_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x03;
    sess_pkt_03_t();
    sess_pkt_03_t(const base::shared_buffer_t& first, const base::shared_buffer_t& second,
                  bool flag, uint32_t value);
    ~sess_pkt_03_t() override;
    // The token step's packet: 8 random bytes first, an empty second block.
    static sess_pkt_03_t* for_token(uint32_t value);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::shared_buffer_t first;
    base::shared_buffer_t second;
    bool flag = false;
    uint32_t value = 1;
};

// 0x04, viewing side's service to the controlled side's: the answer to
// the password challenge 0x03, which the viewer's local process computed.
// Two byte blocks, then a flag [false] when bytes remain.
class sess_pkt_04_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x04;
    sess_pkt_04_t();
    sess_pkt_04_t(const base::shared_buffer_t& first, const base::shared_buffer_t& second,
                  bool flag);
    ~sess_pkt_04_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::shared_buffer_t first;
    base::shared_buffer_t second;
    bool flag = false;
};

// A packet that is its type byte alone.
template <uint8_t Code>
class sess_empty_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = Code;
    sess_empty_pkt_t() : packet_t(make_type_word(Code, 0)) {}
    void serialise(base::prot::data_writer_t&) const override {}
};
using sess_pkt_05_t = sess_empty_pkt_t<0x05>;
using sess_pkt_4a_t = sess_empty_pkt_t<0x4a>;

// 0x18, between the services of a session's two ends: a control notice
// by kind, sent during the admission (kind_admission) and while the
// session runs (switching sides, backend restarts, texts to show).
// kind_texts and kind_texts_15 carry two texts; every kind a flags word;
// kind_text_list a list of texts. Kinds 6, 7 and 9 to 13 are passed on to
// the local process by number.
class sess_pkt_18_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x18;
    static constexpr uint8_t kind_admission = 0;         // flags: flag_option in token mode
    static constexpr uint8_t kind_switch_sides = 1;      // the sender asks to swap roles
    static constexpr uint8_t kind_backend_new = 2;       // the sender's backend was replaced
    static constexpr uint8_t kind_backend_restarts = 3;  // wait: answered by kind_backend_back
    static constexpr uint8_t kind_backend_back = 4;      // the restart is over, go on
    static constexpr uint8_t kind_not_served = 5;        // an elevation the sender cannot do
    static constexpr uint8_t kind_texts = 8;
    static constexpr uint8_t kind_text_list = 14;
    static constexpr uint8_t kind_texts_15 = 15;
    // flags
    static constexpr uint32_t flag_received = 1;  // set by the decoder
    static constexpr uint32_t flag_option = 2;
    static constexpr uint32_t flag_elevated = 4;  // with kind_backend_new

    sess_pkt_18_t();
    explicit sess_pkt_18_t(uint8_t kind);
    // flag_option when `option` is set, else no flag.
    sess_pkt_18_t(uint8_t kind, bool option);
    sess_pkt_18_t(uint8_t kind, const base::string_t& text_a, const base::string_t& text_b);
    ~sess_pkt_18_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    // Flags are read when 4 bytes remain and then get bit 0; the kind-14
    // list likewise.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    base::string_t text_a;
    base::string_t text_b;
    uint32_t flags = 0;
    std::vector<base::string_t> texts;
};

// 0x1a, viewing side's service to the controlled side's: a logon token
// or another credential of the authentication, with its method. A byte
// block and a value [0] when 4 bytes remain.
class sess_pkt_1a_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x1a;
    sess_pkt_1a_t();
    sess_pkt_1a_t(const base::shared_buffer_t& block, uint32_t value);
    ~sess_pkt_1a_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::shared_buffer_t block;
    uint32_t value = 0;
};

// 0x1f, between the services of a session's two ends: the requests and
// answers about a volatile token and a restart of the controlled machine.
// u32 kind, an optional byte block, then a value and two texts, each when
// bytes remain.
class sess_pkt_1f_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x1f;
    static constexpr uint32_t kind_token_request = 1;
    static constexpr uint32_t kind_restart_normal = 2;
    static constexpr uint32_t kind_restart_safe = 3;
    static constexpr uint32_t kind_token_answer = 5;
    static constexpr uint32_t kind_restart_answer = 6;
    static constexpr uint32_t kind_refused_not_allowed = 7;
    static constexpr uint32_t kind_refused_failed = 8;
    static constexpr uint32_t kind_refused_unsupported = 9;
    static constexpr uint32_t kind_forward_request = 10;  // passed on to the local process
    static constexpr uint32_t kind_restart_with_credentials = 11;
    static constexpr uint32_t kind_refused_option = 12;
    // `value` of a refusal: what was refused.
    static constexpr uint32_t sub_code_option = 2;
    static constexpr uint32_t sub_code_bit_2 = 4;  // from other peers; never sent here
    sess_pkt_1f_t();
    sess_pkt_1f_t(uint32_t kind, uint32_t value, const base::shared_buffer_t& block);
    sess_pkt_1f_t(uint32_t kind, const base::string_t& text_a, const base::string_t& text_b,
                  uint32_t value, const base::shared_buffer_t& block);
    ~sess_pkt_1f_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t kind = 0;
    base::shared_buffer_t block;
    uint32_t value = 0;
    base::string_t text_a;
    base::string_t text_b;
};

// 0x4b, viewing side's service to the controlled side's: the two-factor
// code the viewing user typed. u64 value (0 from the builder), then a
// text.
class sess_pkt_4b_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x4b;
    sess_pkt_4b_t();
    explicit sess_pkt_4b_t(const base::string_t& text);
    ~sess_pkt_4b_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint64_t value = 0;
    base::string_t text;
};

// 0x50, between the services of a session's two ends during the
// admission: a properties map.
class sess_properties_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x50;
    sess_properties_pkt_t();
    explicit sess_properties_pkt_t(const ipc_properties_t& properties);
    ~sess_properties_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    ipc_properties_t properties;
};

}  // namespace prot
