// ipc/session_packets.h: the packets of a session's mailbox channels: the
// descriptors that open a session (the controller's request, the incoming
// session, the capability records of both sides) and the control packets
// the controllers and the service exchange while it runs.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "ipc/ipc_packets.h"
#include "prot/packet.h"
#include "prot/session_records.h"
#include "vexnet/address.h"
#include "vexnet/conn_attr.h"
#include "vexnet/ip_address.h"

namespace ipc {

// ---- Session descriptors

// 0x00, first packet of a viewer's session controller to the service.
class ipc_session_request_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x00;
    enum kind_t : uint32_t { connect_address = 1, connect_target_text = 3 };
    // `flags` bit 0: do not connect directly.
    static constexpr uint32_t flag_no_direct = 1;

    ipc_session_request_pkt_t();
    // A kind-1 request.
    ipc_session_request_pkt_t(const vexnet::address_t& address, const ipc_user_identity_t& identity,
                              uint32_t flags, uint32_t value,
                              const base::shared_buffer_t& account_data);
    // A request that names its target by text (kind 3); the rest defaults.
    ipc_session_request_pkt_t(uint32_t kind, const base::string_t& target_text);
    ~ipc_session_request_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    vexnet::address_t address;
    ipc_user_identity_t identity;
    uint32_t kind = 0;
    uint32_t flags = 0;
    uint32_t value = 0;  // the requested channel mask
    base::string_t target_text;
    base::shared_buffer_t account_data;
};
using ipc_pkt_00_t = ipc_session_request_pkt_t;

// 0x01, backend session to service and service to a viewer's controller.
// The trailing group carries the version only.
class ipc_session_info_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x01;
    // tail_flags of the accept window's answer: the local user asked for
    // an elevated backend.
    static constexpr uint32_t tail_flag_elevate = 2;
    ipc_session_info_pkt_t();
    ~ipc_session_info_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t code = 0;
    prot::client_caps_t caps;
    vexnet::conn_attr_t attributes;
    ipc_user_identity_t identity;
    uint64_t value2 = 0;
    vexnet::conn_opts_t option_word;  // on the wire only with attribute bit 4
    uint32_t tail_flags = 0;
};

// 0x02, first packet of the service's channel to a backend for an incoming
// session: the viewing side's descriptor.
class ipc_incoming_session_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x02;
    ipc_incoming_session_pkt_t();
    ~ipc_incoming_session_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    ipc_user_identity_t identity;
    vexnet::conn_attr_t attributes;
    prot::client_caps_t caps;
    uint32_t value = 0;
    vexnet::conn_opts_t option_word;
    uint32_t tail_flags = 0;
    ipc_properties_t properties;
};

// 0x0c: the controlled side's descriptor (backend to service; service to a
// viewer's controller).
class ipc_session_features_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x0c;
    ipc_session_features_pkt_t();
    ~ipc_session_features_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    ipc_user_identity_t identity;
    prot::client_caps_t caps;
    vexnet::conn_attr_t attributes;
    vexnet::conn_opts_t option_word;
    uint32_t tail_flags = 0;
    ipc_properties_t properties;
};

// 0x20 of the session space, the controlled side's service to the viewing
// side's: the controlled client's capability record and properties.
class session_peer_features_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x20;
    session_peer_features_pkt_t();
    session_peer_features_pkt_t(const prot::client_caps_t& caps,
                                const ipc_properties_t& properties);
    ~session_peer_features_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    prot::client_caps_t caps;
    uint32_t tail_flags = 0;
    ipc_properties_t properties;
};

// ---- Session control

// 0x04 (viewer's controller) and 0x0f (backend): the recording settings of
// one side.
template <uint8_t Code>
class ipc_recording_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = Code;
    ipc_recording_pkt_t() : packet_t(make_type_word(Code, 0)) {}
    ipc_recording_pkt_t(bool start, const base::string_t& folder) : ipc_recording_pkt_t() {
        auto_start = start;
        path = folder;
    }
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    bool auto_start = false;
    base::string_t path;
};
using ipc_recording_outgoing_pkt_t = ipc_recording_pkt_t<0x04>;
using ipc_recording_incoming_pkt_t = ipc_recording_pkt_t<0x0f>;
extern template class ipc_recording_pkt_t<0x04>;
extern template class ipc_recording_pkt_t<0x0f>;

// 0x09, service to a viewer's controller: an authentication step. The
// blocks are challenge material: never logged.
class ipc_auth_request_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x09;
    enum kind_t : uint8_t { authenticate = 0, wait_for_accept = 1, two_factor = 2 };
    ipc_auth_request_pkt_t();
    // Kinds 0 and 2: the challenge with all three blocks.
    ipc_auth_request_pkt_t(uint8_t kind, uint32_t value, bool flag_a,
                           const base::shared_buffer_t& block_a,
                           const base::shared_buffer_t& block_b,
                           const base::shared_buffer_t& block_c);
    // Kind 1: wait for the peer's user to accept.
    ipc_auth_request_pkt_t(const base::shared_buffer_t& block_a, bool flag_b);
    ~ipc_auth_request_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    uint32_t value = 0;
    bool flag_a = false;
    bool flag_b = false;
    base::shared_buffer_t block_a, block_b, block_c;
};

// 0x0a, viewer's controller to service: the answer to a password
// challenge. Secret: never logged.
class ipc_password_answer_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x0a;
    ipc_password_answer_pkt_t();
    ipc_password_answer_pkt_t(const base::shared_buffer_t& block_a,
                              const base::shared_buffer_t& block_b, bool flag);
    ~ipc_password_answer_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::shared_buffer_t block_a, block_b;
    bool flag = false;
};

// 0x0b between any two sides of a session: a result.
class ipc_result_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x0b;
    ipc_result_pkt_t();
    explicit ipc_result_pkt_t(const result_t& result);
    ~ipc_result_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    result_t result;
};

// 0x0d, service to backend: one setting. Setting kinds 0 and 1 carry a
// text, 2 a permission profile in its text form (the receiver parses it and
// drops the packet when that fails), 3 a byte block, others nothing.
class ipc_session_setting_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x0d;
    enum setting_kind_t : uint32_t { text_a = 0, text_b = 1, profile = 2, bytes = 3 };
    ipc_session_setting_pkt_t();
    ~ipc_session_setting_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    uint32_t value = 0;
    uint32_t setting_kind = 0;
    base::string_t text;          // kinds 0, 1 and 2
    base::shared_buffer_t block;  // kind 3
    bool flag = false;
};

// 0x0e, backend to service.
class ipc_pkt_0e_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x0e;
    ipc_pkt_0e_t();
    explicit ipc_pkt_0e_t(int32_t value);
    ~ipc_pkt_0e_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    int32_t value = 0;
};

// 0x14: a connection state between the service and a viewer's controller.
// Codes the service sends a session's local process: how an outgoing
// session gets on, and what the peer's service tells of the session.
// Other codes travel by number: the peer's notices passed on, and the
// answers to token requests (token_refusal_notice).
enum ipc_14_code_t : uint8_t {
    ipc_14_connected = 0,
    ipc_14_authenticating = 1,
    ipc_14_peer_backend_new = 3,
    ipc_14_peer_backend_restarts = 4,
    ipc_14_backend_back = 5,  // the local process's answer to peer_backend_restarts
    ipc_14_switch_ended = 6,
    ipc_14_restart_answered = 10,
    ipc_14_peer_backend_elevated = 14,
    ipc_14_peer_busy = 15,
};
using ipc_pkt_14_t = ipc_u8_pkt_t<0x14>;

// 0x15, between the service and a session's local process: a credential
// of the authentication (a token the peer sent or issued, or one the
// viewing user gave). `extra` is optional on the wire. Secret: never
// logged.
class ipc_auth_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x15;
    ipc_auth_pkt_t();
    ipc_auth_pkt_t(uint32_t kind, const base::shared_buffer_t& block,
                   const base::shared_buffer_t& extra);
    ~ipc_auth_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t kind = 0;
    base::shared_buffer_t block;
    base::shared_buffer_t extra;
};

// 0x17: a command among the session's controllers and the service. Which
// fields follow `command` depends on it: command_texts the two texts and
// `flags`, command_record_value `value` and `flags`, command_tray_text
// `flags` and `text_c`, any other `flags` alone. Commands 5 and 7 to 9
// pass the peer's notices on by number.
class ipc_pkt_17_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x17;
    static constexpr uint32_t command_switch_sides = 0;
    static constexpr uint32_t command_switch_failed = 1;
    static constexpr uint32_t command_clipboard_gates = 3;
    static constexpr uint32_t command_elevate = 4;
    static constexpr uint32_t command_texts = 6;
    static constexpr uint32_t command_record_start = 10;
    static constexpr uint32_t command_record_stop = 11;
    static constexpr uint32_t command_record_value = 12;
    static constexpr uint32_t command_clipboard_notice = 13;
    static constexpr uint32_t command_running = 14;
    static constexpr uint32_t command_tray_text = 15;
    ipc_pkt_17_t();
    explicit ipc_pkt_17_t(uint32_t command);
    ipc_pkt_17_t(uint32_t command, uint64_t value);
    ipc_pkt_17_t(uint32_t command, const base::string_t& text_a, const base::string_t& text_b);
    ~ipc_pkt_17_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t command = 0;
    base::string_t text_a;
    base::string_t text_b;
    uint32_t flags = 0;
    uint64_t value = 0;
    base::string_t text_c;
};

// 0x1e, between the service and the session's local process: a request
// about a volatile token and the restart of the controlled machine, which
// the service passes to the peer (and code_forward from the peer back to
// the process). code_restart_with_credentials adds two texts.
class ipc_pkt_1e_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x1e;
    static constexpr uint32_t code_token_request = 0;
    static constexpr uint32_t code_restart_normal = 1;
    static constexpr uint32_t code_restart_safe = 2;
    static constexpr uint32_t code_forward = 3;
    static constexpr uint32_t code_restart_with_credentials = 4;
    ipc_pkt_1e_t();
    explicit ipc_pkt_1e_t(uint32_t code);
    // code_restart_with_credentials
    ipc_pkt_1e_t(const base::string_t& text_a, const base::string_t& text_b);
    ~ipc_pkt_1e_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t code = 0;
    base::string_t text_a;
    base::string_t text_b;
};

// 0x2b: a session option between the service and a viewer's controller.
class ipc_session_option_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x2b;
    ipc_session_option_pkt_t();
    ipc_session_option_pkt_t(uint32_t kind, bool flag, uint32_t value, uint64_t value64);
    ~ipc_session_option_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t kind = 0;
    bool flag = false;
    uint32_t value = 0;
    uint64_t value64 = 0;
};

// 0x2c between the service and a backend: feature states by id and the
// permission profile in its text form (the receiver parses it and drops
// the packet when that fails). The backend reports its record
// (kind_report) and asks for the one the service keeps (kind_ask_stored);
// the service answers (kind_stored) and hands over a record a volatile
// token restored (kind_restored).
class ipc_permissions_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x2c;
    static constexpr uint8_t kind_report = 0;
    static constexpr uint8_t kind_restored = 1;
    static constexpr uint8_t kind_ask_stored = 2;
    static constexpr uint8_t kind_stored = 3;
    struct entry_t {
        uint64_t id = 0;
        uint32_t state = 0;  // a feature_state_t word
        bool operator==(const entry_t& other) const = default;
    };
    ipc_permissions_pkt_t();
    ~ipc_permissions_pkt_t() override;
    // Replaces the state of an entry of the same id in place, else appends.
    void set_state(uint64_t id, uint32_t state);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    std::vector<entry_t> entries;
    base::string_t profile;
};

// 0x2d, service to a viewer's controller (and the session records): the
// session ended, with its end reason. The service hub's own 0x2d is
// svc_value_pkt_t.
class ipc_session_end_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x2d;
    ipc_session_end_pkt_t();
    ipc_session_end_pkt_t(const result_t& result, uint32_t flags);
    ~ipc_session_end_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    result_t result;
    uint32_t flags = 0;
};

// One desktop session of the controlled computer as the terminal-session
// list names it.
struct terminal_session_entry_t {
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);
    bool operator==(const terminal_session_entry_t& other) const = default;

    uint32_t id = 0;
    base::string_t user;
    base::string_t domain;
    uint32_t state = 0;
};

// 0x32 on a viewer's session channel (the roster requester's 0x32 is
// another class on another channel): the desktop sessions of the
// controlled computer, the list asked for, and the choice made. The user
// record names whom to join (empty name: the console).
class ipc_terminal_session_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x32;
    static constexpr uint32_t kind_list = 1;
    static constexpr uint32_t kind_list_request = 2;
    static constexpr uint32_t kind_choice_needed = 3;
    static constexpr uint32_t kind_choice = 4;
    ipc_terminal_session_pkt_t();
    ipc_terminal_session_pkt_t(uint32_t kind, uint32_t number, uint32_t feature_bits);
    ~ipc_terminal_session_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t kind = 0;
    uint32_t number = 0;
    // The user record: name, domain, a third text and a value.
    base::string_t user_name;
    base::string_t user_domain;
    base::string_t user_extra;
    uint32_t user_value = 0;
    base::string_t password;
    uint32_t feature_bits = 0;
    std::vector<terminal_session_entry_t> sessions;
};

// 0x42, viewer's controller to service: the session's TCP tunnel rules,
// then its tunnel scripts, each in its owner's wire form.
class ipc_tunnel_rules_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x42;
    ipc_tunnel_rules_pkt_t();
    ipc_tunnel_rules_pkt_t(const prot::element_ref_t& rules, const prot::element_ref_t& scripts);
    ~ipc_tunnel_rules_pkt_t() override;
    // Both elements must be set: a packet without them cannot be sent.
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    prot::element_ref_t rules;
    prot::element_ref_t scripts;
};

// 0x43: a VPN request. Kind 0 carries addresses a and d, kind 1 b, c and
// d; other kinds the kind byte alone.
class ipc_vpn_request_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x43;
    ipc_vpn_request_pkt_t();
    explicit ipc_vpn_request_pkt_t(uint8_t kind);
    ~ipc_vpn_request_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    vexnet::ip_address_t address_a, address_b, address_c, address_d;
};

// 0x44, VPN endpoint to the session's controllers. Kind 0: state, detail
// and flag; kind 1: two counters; kind 2: two addresses; others nothing.
class ipc_vpn_state_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x44;
    static constexpr uint8_t kind_state = 0;
    static constexpr uint8_t kind_counters = 1;
    static constexpr uint8_t kind_addresses = 2;
    ipc_vpn_state_pkt_t();
    explicit ipc_vpn_state_pkt_t(uint8_t kind);
    ~ipc_vpn_state_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    uint8_t state = 0;
    uint8_t detail = 0;
    bool flag = false;
    uint64_t count_a = 0;
    uint64_t count_b = 0;
    vexnet::ip_address_t address_a, address_b;
};

// 0x4e, service to the session's controllers; kind 0 adds a flag.
class ipc_pkt_4e_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x4e;
    ipc_pkt_4e_t();
    ipc_pkt_4e_t(uint8_t kind, bool flag);
    ~ipc_pkt_4e_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    bool flag = false;
};

// 0x51, viewer's controller to service: one text.
class ipc_pkt_51_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x51;
    ipc_pkt_51_t();
    explicit ipc_pkt_51_t(const base::string_t& text);
    ~ipc_pkt_51_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::string_t text;
};

// 0x5a between the session's controllers and the service: two values.
class ipc_pkt_5a_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x5a;
    ipc_pkt_5a_t();
    ipc_pkt_5a_t(uint32_t value_a, uint32_t value_b);
    ~ipc_pkt_5a_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t value_a = 0;
    uint32_t value_b = 0;
};

// ---- To the tray of the desktop session

// 0x60, service to a backend session: an invitation token (u32-sized
// bytes) to check for the session's peer.
class ipc_invitation_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x60;
    ipc_invitation_pkt_t();
    explicit ipc_invitation_pkt_t(const base::shared_buffer_t& token_bytes);
    ~ipc_invitation_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::shared_buffer_t token;
};

// 0x61, backend session to the service: the token it was asked about and
// whether the invitation was found and used up (one byte on the wire: 1
// for any non-zero answer).
class ipc_invitation_answer_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x61;
    ipc_invitation_answer_pkt_t();
    ipc_invitation_answer_pkt_t(const base::shared_buffer_t& token_bytes, uint32_t answer_value);
    ~ipc_invitation_answer_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::shared_buffer_t token;
    uint32_t answer = 0;
};

// 0x24, service to the tray of the session's desktop session: the session
// ended; the tray drops what it held for it (its file channel). The front
// end's 0x24 is ipc_pkt_24_t. Wire: u32 session id.
class tray_pkt_24_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x24;
    explicit tray_pkt_24_t(uint32_t id = 0);
    ~tray_pkt_24_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t session_id;
};

// 0x50, service to the tray of the session's desktop session: the send
// queue's block limit of a session (class below 7; not 0
// holds the tray's piece replies of that session), the session id and
// how many limits the run posted (the first carries 1, so a newer post is
// told from an older one). Wire: u8, u32, u32.
class tray_pkt_50_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x50;
    explicit tray_pkt_50_t(uint8_t limit_class = 0, uint32_t id = 0, uint32_t count = 0);
    ~tray_pkt_50_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t block_class;
    uint32_t session_id;
    uint32_t counter;
};

}  // namespace ipc
