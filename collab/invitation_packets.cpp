#include "collab/invitation_packets.h"

#include "base/crypto/crypto.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/encoding.h"

namespace collab {

namespace {
constexpr int32_t token_bytes = 16;
}

invitation_t::invitation_t() = default;

invitation_t::invitation_t(uint32_t client_id, const base::shared_buffer_t& token,
                           uint64_t valid_until)
    : token_(token), client_id_(client_id), valid_until_(valid_until) {
    if (token_.size() == 0)
        create_token();
}

void invitation_t::create_token() { token_ = base::random_bytes(token_bytes); }

const base::shared_buffer_t& invitation_t::token() {
    if (token_.size() == 0)
        create_token();
    return token_;
}

base::string_t invitation_t::display_name() const {
    if (!name_.empty())
        return name_;
    if (!alias_.empty())
        return alias_;
    return base::string_t::format("%u", client_id_);
}

base::string_t invitation_t::describe() {
    // The token admits its holder: the log shows only its first two bytes,
    // enough to tell the lines of one invitation apart.
    const base::shared_buffer_t& t = token();
    const uint32_t shown = t.size() < 2 ? t.size() : 2;
    return base::string_t::format(
        "client ID: %u, alias: %s, name: %s, token: %s...", client_id_, alias_.c_str(),
        name_.c_str(), base::to_hex(base::shared_buffer_t::from_bytes(t.data(), shown)).c_str());
}

void invitation_t::write(base::prot::data_writer_t& writer) {
    writer.write_shared_buffer(token());
    writer.write_u32(client_id_);
    writer.write_string(alias_);
    writer.write_string(name_);
    writer.write_u64(valid_until_);
}

void invitation_t::read(base::prot::data_reader_t& reader) {
    reader.read_shared_buffer(token_);
    reader.read_u32(client_id_);
    reader.read_sized_string(alias_);
    reader.read_sized_string(name_);
    reader.read_u64(valid_until_);
}

const char* invitation_event_name(uint32_t event) {
    static const char* const names[] = {
        "unknown",
        "si_send_invite",
        "si_accept_invite",
        "si_reject_invite",
        "si_cancel_invite",
        "si_validate_invite",
        "si_invite_sent",
        "si_invite_received",
        "si_invite_validated",
        "si_created_invite_canceled",
        "si_received_invite_canceled",
        "si_created_invite_accepted",
        "si_received_invite_accepted",
        "si_created_invite_rejected",
        "si_received_invite_rejected",
        "si_timer_start",
        "si_timer_stop",
        "si_timer",
        "si_invite_timeout",
        "si_prepare_invite",
        "si_blocking_timer_start",
        "si_blocking_timer_ask",
        "si_blocking_timer_running",
        "si_blocking_timer_ended",
    };
    return event < sizeof names / sizeof names[0] ? names[event] : names[0];
}

invitation_msg_t::invitation_msg_t() : packet_t(make_type_word(type_code, 0)) {}

invitation_msg_t::invitation_msg_t(uint32_t event_number, const invitation_t& record)
    : packet_t(make_type_word(type_code, 0)), event(event_number), invitation(record) {}

invitation_msg_t::~invitation_msg_t() = default;

void invitation_msg_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(uint8_t(event));
    invitation.write(writer);
    writer.write_shared_buffer(picture);
}

void invitation_msg_t::deserialise(base::prot::data_reader_t& reader) {
    uint8_t e = 0;
    reader.read_u8(e);
    event = e;
    invitation.read(reader);
    reader.read_shared_buffer(picture);
}

invitation_event_msg_t::invitation_event_msg_t() : packet_t(make_type_word(type_code, 0)) {}

invitation_event_msg_t::invitation_event_msg_t(uint32_t kind_value, uint32_t value,
                                               const invitation_t& record)
    : packet_t(make_type_word(type_code, 0)), kind(kind_value), invitation(record) {
    (kind == kind_failed ? failure_code : prepare_result) = value;
}

invitation_event_msg_t::~invitation_event_msg_t() = default;

void invitation_event_msg_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(uint8_t(kind));
    writer.write_u8(uint8_t(kind == kind_failed ? failure_code : prepare_result));
    invitation.write(writer);
}

void invitation_event_msg_t::deserialise(base::prot::data_reader_t& reader) {
    uint8_t k = 0, value = 0;
    reader.read_u8(k);
    reader.read_u8(value);
    kind = k;
    (kind == kind_failed ? failure_code : prepare_result) = value;
    invitation.read(reader);
}

}  // namespace collab
