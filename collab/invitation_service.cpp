#include "collab/invitation_service.h"

#include "base/config/config_store.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "collab/invitation_packets.h"
#include "collab/server_requests.h"
#include "prot/dispatch.h"

namespace collab {

invitation_peer_msg_t::invitation_peer_msg_t() : packet_t(make_type_word(type_code, 0)) {}

invitation_peer_msg_t::invitation_peer_msg_t(uint32_t s, const base::shared_buffer_t& t,
                                             uint64_t until, uint32_t r, const base::string_t& x)
    : packet_t(make_type_word(type_code, 0)),
      state(s),
      token(t),
      valid_until(until),
      reason(r),
      text(x) {}

invitation_peer_msg_t::~invitation_peer_msg_t() = default;

void invitation_peer_msg_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u64(reserved);
    writer.write_shared_buffer(token);
    writer.write_u8(uint8_t(state));
    writer.write_u64(valid_until);
    writer.write_u8(uint8_t(reason));
    writer.write_string(text);
}

void invitation_peer_msg_t::deserialise(base::prot::data_reader_t& reader) {
    uint8_t s = 0, r = 0;
    base::prot::check_revision(*this, reader);
    reader.read_u64(reserved);
    reader.read_shared_buffer(token);
    reader.read_u8(s);
    reader.read_u64(valid_until);
    reader.read_u8(r);
    reader.read_sized_string(text);
    state = s;
    reason = r;
}

const char* invitation_state_name(uint32_t state) {
    switch (state) {
    case invitation_peer_msg_t::state_active: return "active";
    case invitation_peer_msg_t::state_rejected: return "rejected";
    case invitation_peer_msg_t::state_canceled: return "canceled";
    case invitation_peer_msg_t::state_failed: return "failed";
    default: return "unknown";
    }
}

void* forward_ipc_packet_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return &any_session;
    case 1: return &packet;
    case 2: return &target;
    default: return nullptr;
    }
}

invitation_service_t::invitation_service_t(server_request_port_t& port,
                                           const base::config_store_t* store)
    : msg_publisher_t(true, "invitation_service", false), port_(port), store_(store) {}

void invitation_service_t::on_fiber_start() {
    port_.register_target(invitation_peer_msg_t::type_code, fiber::current(),
                          &base::prot::decode_packet<invitation_peer_msg_t>);
    logger_.info("invitations from other clients come here");
}

bool invitation_service_t::flag(const char* key) const {
    base::string_t text;
    bool value = true;
    if (!store_ ||
        !store_->get_from(base::config_store_t::all_layers, key, text, nullptr, nullptr) ||
        !base::string_to_bool(text, value))
        return true;
    return value;
}

void invitation_service_t::publish_packet(prot::packet_t* packet, bool any_session) {
    prot::packet_ref_t held(packet);
    publish(
        [&] { return fiber::msg_ref_t(new forward_ipc_packet_msg_t(any_session, held.get())); });
}

void invitation_service_t::notify_gui(uint32_t event, const invitation_t& invitation,
                                      bool any_session) {
    auto* packet = new invitation_msg_t(event, invitation);
    if (event != si_timer)
        logger_.debug("to the GUI processes: %s, %s", invitation_event_name(event),
                      packet->invitation.describe().c_str());
    publish_packet(packet, any_session);
}

uint32_t invitation_service_t::on_gui_event(const invitation_msg_t& packet) {
    invitation_t invitation = packet.invitation;
    logger_.debug("GUI event %s: %s", invitation_event_name(packet.event),
                  invitation.describe().c_str());
    uint32_t answer = 0;
    switch (packet.event) {
    case si_accept_invite: answer = si_received_invite_accepted; break;
    case si_invite_timeout: answer = si_invite_timeout; break;
    case si_send_invite:
    case si_reject_invite:
    case si_cancel_invite:
    case si_prepare_invite:
    case si_timer_start:
    case si_timer_stop:
    case si_blocking_timer_start:
    case si_blocking_timer_ask:
        // They need to reach other clients or run timers: not built yet.
        logger_.info("invitation event %s is not handled by this build",
                     invitation_event_name(packet.event));
        return 0;
    default: return 0;  // events only the service sends, and unknown ones
    }
    notify_gui(answer, invitation);
    return answer;
}

void invitation_service_t::on_message(const fiber::msg_ref_t& message) {
    auto* request = fiber::msg_as<req_received_msg_t>(message);
    if (!request)
        return;
    prot::packet_ref_t held = request->packet.load();
    auto* received = dynamic_cast<invitation_peer_msg_t*>(held.get());
    if (!received)
        return;
    // The port does not name the sending client: the record carries the
    // token alone.
    invitation_t invitation(0, received->token, 0);
    logger_.info("invitation in request %u: %s, %s", request->number,
                 invitation_state_name(received->state), invitation.describe().c_str());
    switch (received->state) {
    case invitation_peer_msg_t::state_active: break;
    case invitation_peer_msg_t::state_rejected:
        notify_gui(si_created_invite_rejected, invitation, true);
        return;
    case invitation_peer_msg_t::state_canceled:
        notify_gui(si_received_invite_canceled, invitation, true);
        return;
    case invitation_peer_msg_t::state_failed:
        publish_packet(new invitation_event_msg_t(invitation_event_msg_t::kind_failed,
                                                  received->reason, invitation),
                       true);
        return;
    default: logger_.warning("invitation of state %u ignored", received->state); return;
    }
    uint32_t reason = 0;
    if (!flag("qx.features.session_invitation.receive"))
        reason = invitation_peer_msg_t::reason_receive_off;
    else if (!flag("qx.features.connect"))
        reason = invitation_peer_msg_t::reason_connect_off;
    if (!reason) {
        notify_gui(si_invite_received, invitation);
        return;
    }
    logger_.warning("invitation in request %u refused (reason %u)", request->number, reason);
    // Passed on from another client without a request of its own: there
    // is nothing to answer under.
    if (request->number == 0)
        return;
    const invitation_peer_msg_t answer(invitation_peer_msg_t::state_failed, received->token, 0,
                                       reason, base::string_t());
    const result_t r = port_.reply(request->number, answer);
    if (!r.succeeded())
        logger_.warning("the answer to request %u was not sent: %s", request->number,
                        r.to_name().c_str());
}

}  // namespace collab
