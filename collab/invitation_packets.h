// collab/invitation_packets.h: one session invitation as every process
// sees it (with its list and wire forms), and the IPC packets that carry
// invitations between processes: the event packet (0x5e, both ways), the
// outcome of preparing or sending one (0x5f, to the GUI processes), and the
// token check of session admission (0x60 to the backend, 0x61 back).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "prot/packet.h"
#include "vexnet/address.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace collab {

// An invitation, named by its token: 16 random bytes created on first use.
class invitation_t {
public:
    invitation_t();
    // An empty `token` is replaced by a new one at once.
    invitation_t(uint32_t client_id, const base::shared_buffer_t& token, uint64_t valid_until);

    // Creates the token when it is empty, so that every record that leaves
    // its process or is logged carries one.
    const base::shared_buffer_t& token();
    bool has_token() const { return token_.size() != 0; }
    void create_token();
    uint32_t client_id() const { return client_id_; }
    void set_client_id(uint32_t id) { client_id_ = id; }
    const base::string_t& alias() const { return alias_; }
    void set_alias(const base::string_t& alias) { alias_ = alias; }
    const base::string_t& name() const { return name_; }
    void set_name(const base::string_t& name) { name_ = name; }
    // Microseconds since the Unix epoch; 0 unset.
    uint64_t valid_until() const { return valid_until_; }
    void set_valid_until(uint64_t us) { valid_until_ = us; }
    // True when the end of validity is not after now (so an unset one is).
    bool expired() const;
    // By client ID when set, else by alias (taken unchanged), else the
    // invalid address.
    vexnet::address_t to_address() const;
    // The name, else the alias, else the client ID in decimal.
    base::string_t display_name() const;
    // For log lines: client ID, alias, name and the token's first two
    // bytes in hex (the whole token admits whoever holds it).
    base::string_t describe();

    // The list form: "<token hex>,<client ID>,<alias>,<name>,<valid until>".
    // Nothing is escaped, so ',' and ';' are left out of the alias and the
    // name: a peer's choice of either must not move the fields of the
    // record or split the list it is stored in.
    base::string_t serialize();
    // A record from its list form; never fails: a field that is missing or
    // does not read keeps its default. The client ID may be "#" and hex.
    static invitation_t parse(const base::string_t& text);
    // The same for `length` bytes at `text` (up to a NUL among them).
    static invitation_t parse(const char* text, size_t length);

    // Counted token, u32 client ID, alias, name, u64 end of validity.
    void write(base::prot::data_writer_t& writer);
    // Stops where the data stop; the fields read so far stay.
    void read(base::prot::data_reader_t& reader);

private:
    base::shared_buffer_t token_;
    uint32_t client_id_ = 0;
    base::string_t alias_;
    base::string_t name_;
    uint64_t valid_until_ = 0;
};

// A client ID as the list form and the connection trace write it: "#"
// and hex digits, or decimal digits; 0 for any other text.
uint32_t invitation_number(const base::string_t& text);

// The bytes of `length` hex digits, as base::from_hex reads them (empty for
// no text, an odd length, "(null)" or any pair that is not two digits),
// by table: a list of a thousand invitations is all hex.
base::shared_buffer_t bytes_of_hex(const char* text, size_t length);

// The invitation member of an address-book item. Two are equal when
// their records agree in client ID, alias, name and token, and their
// numbers agree; `data` and the end of validity are not compared.
class invitation_item_t {
public:
    bool operator==(const invitation_item_t& other) const;

    base::shared_buffer_t data;
    // Mutable: comparing gives a record without a token one, as every
    // other use of the token does.
    mutable invitation_t invitation;
    uint32_t number = 0;
};

// Invitation event numbers; "si_send_invite" and so on for log lines,
// "unknown" for any other number.
enum invitation_event_t : uint32_t {
    si_send_invite = 1,
    si_accept_invite = 2,
    si_reject_invite = 3,
    si_cancel_invite = 4,
    si_validate_invite = 5,
    si_invite_sent = 6,
    si_invite_received = 7,
    si_invite_validated = 8,
    si_created_invite_canceled = 9,
    si_received_invite_canceled = 10,
    si_created_invite_accepted = 11,
    si_received_invite_accepted = 12,
    si_created_invite_rejected = 13,
    si_received_invite_rejected = 14,
    si_timer_start = 15,
    si_timer_stop = 16,
    si_timer = 17,
    si_invite_timeout = 18,
    si_prepare_invite = 19,
    si_blocking_timer_start = 20,
    si_blocking_timer_ask = 21,
    si_blocking_timer_running = 22,
    si_blocking_timer_ended = 23,
};
const char* invitation_event_name(uint32_t event);

// IPC 0x5e, both ways between the GUI processes and the service: an
// invitation event. u8 event, the invitation, the sender's account picture
// (counted; empty in every packet the service builds). Only the event's low
// byte travels.
class invitation_msg_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x5e;
    invitation_msg_t();
    invitation_msg_t(uint32_t event_number, const invitation_t& record);
    ~invitation_msg_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t event = 0;
    // Mutable: writing a record without a token gives it one.
    mutable invitation_t invitation;
    base::shared_buffer_t picture;
};

// IPC 0x5f: u8 kind (0 preparation result, 1 failure of a sent
// invitation), u8 value, the invitation. Read back, the value goes to
// `failure_code` for kind 1 and to `prepare_result` for any other kind.
class invitation_event_msg_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x5f;
    static constexpr uint32_t kind_prepared = 0;
    static constexpr uint32_t kind_failed = 1;
    invitation_event_msg_t();
    // `kind` 0 sets `prepare_result`, 1 `failure_code`.
    invitation_event_msg_t(uint32_t kind_value, uint32_t value, const invitation_t& record);
    ~invitation_event_msg_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t kind = 0;
    uint32_t failure_code = 0;
    uint32_t prepare_result = 0;
    mutable invitation_t invitation;
};

// Results of preparing an invitation (0x5f kind 0).
enum invitation_prepare_result_t : uint32_t {
    prepare_ok = 0,
    prepare_offline = 1,
    prepare_not_in_access_list = 2,
    prepare_already_created = 3,
    prepare_send_off = 4,
    prepare_target_offline = 5,
    prepare_not_found = 6,
};

// Failures of a sent invitation (0x5f kind 1); an invitee's refusal
// passes on its reason number instead.
enum invitation_failure_t : uint32_t {
    failure_invalid_id = 1,
    failure_target_offline = 2,
    failure_not_supported = 3,
};

// IPC 0x60, service to the backend of a session: does this token, which
// the connecting client presented, belong to an invitation created here?
// Body: the counted token.
class invitation_check_msg_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x60;
    invitation_check_msg_t();
    explicit invitation_check_msg_t(const base::shared_buffer_t& presented);
    ~invitation_check_msg_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::shared_buffer_t token;
};

// IPC 0x61, the backend's answer: the counted token of the question and a
// byte, 1 when the invitation was found and used up (any non-zero byte
// reads as true).
class invitation_check_result_msg_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x61;
    invitation_check_result_msg_t();
    invitation_check_result_msg_t(const base::shared_buffer_t& asked, bool ok);
    ~invitation_check_result_msg_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::shared_buffer_t token;
    bool accepted = false;
};

}  // namespace collab
