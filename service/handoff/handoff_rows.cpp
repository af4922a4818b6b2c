// The hand-off rows of the hub dispatcher.
#include "service/handoff/handoff_rows.h"

#include "base/log/log.h"
#include "base/time/clock.h"
#include "collab/invitation_packets.h"
#include "collab/invitation_service.h"
#include "discovery/engine.h"
#include "ipc/ipc_packets.h"
#include "ipc/message_packets.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "service/hub/dispatcher.h"
#include "service/hub/hub_packets.h"
#include "service/hub/packet_msg.h"
#include "service/hub/service.h"
#include "telemetry/client_events.h"
#include "telemetry/components.h"
#include "telemetry/telemetry_packets.h"
#include "telemetry/telemetry_service.h"
#include "vexnet/conn_msgs.h"

namespace service {

// Answers to a local process drop the result of ipc_socket_t::send: it
// fails only after the stream reported its close, and that close message
// ends the connection's loop, so the answer has no reader left.

namespace {

base::logger_t& log() {
    static base::logger_t logger("service hand-off");
    return logger;
}

discovery::identity_t discovery_identity(const prot::ipc_user_identity_t& identity) {
    discovery::identity_t out;
    out.name = identity.name;
    out.picture = identity.picture;
    return out;
}

void on_peer_list_request(service_t& service, const process_identity_t& peer) {
    service.want_discovery_updates(peer.session);
    discovery::discovery_t* discovery = service.discovery();
    if (!discovery)
        return;
    if (prot::packet_ref_t list = peer_list_answer(discovery->state(), discovery->peers()))
        (void)service.post_to_all_connections(uint32_t(ipc::process_kind_t::frontend), peer.session,
                                              list);
    else
        log().info("%s: peer list asked for while discovery is in state %u; remembered",
                   peer.label.c_str(), discovery->state());
}

}  // namespace

prot::packet_ref_t peer_list_answer(uint32_t discovery_state,
                                    const std::vector<abook::abook_entry_t>& peers) {
    if (discovery_state != 0)
        return prot::packet_ref_t();
    return prot::packet_ref_t(new ipc::discovery_ipc_peer_list_t(peers));
}

bool handle_handoff_row(service_t& service, const fiber::msg_ref_t& m,
                        const process_identity_t& peer, connection_state_t& state,
                        ipc::ipc_socket_t& socket) {
    discovery::discovery_t* discovery = service.discovery();
    if (auto event = packet_from<ipc::ipc_telemetry_event_pkt_t>(&socket, m)) {
        service.telemetry().on_event_msg(*event);
    } else if (auto message = packet_from<ipc::svc_message_event_pkt_t>(&socket, m)) {
        (void)service.client_events().send_event(message->kind, message->value, message->text_a,
                                                 message->text_b, message->text_c);
    } else if (packet_from<ipc_pkt_3b_t>(&socket, m)) {
        if (discovery) {
            log().info("%s switches discovery on", peer.label.c_str());
            discovery->request_start();
        }
    } else if (packet_from<ipc_pkt_3f_t>(&socket, m)) {
        if (discovery) {
            log().info("%s switches discovery off", peer.label.c_str());
            discovery->request_stop();
        }
    } else if (packet_from<ipc_pkt_40_t>(&socket, m)) {
        on_peer_list_request(service, peer);
    } else if (auto record = packet_from<ipc::ipc_user_identity_pkt_t>(&socket, m)) {
        service.keep_record(record->desktop_session, prot::packet_ref_t(record.get()));
        if (discovery)
            discovery->set_identity(discovery_identity(record->identity));
    } else if (auto request = packet_from<ipc::ipc_wol_request_pkt_t>(&socket, m)) {
        if (discovery::wol_service_t* wol = service.wol_service())
            wol->post_request(request.get(), fiber::current());
    } else if (auto* answer = fiber::msg_as<handle_packet_rsp_t>(m)) {
        if (prot::packet_ref_t p = answer->packet.load())
            // The asker left: a closed socket ends the connection.
            (void)socket.send(*p);
    } else if (auto invitation = packet_from<collab::invitation_msg_t>(&socket, m)) {
        if (collab::invitation_service_t* invitations = service.invitation_service())
            (void)invitations->on_gui_event(*invitation);
    } else if (state.account_link && state.account_link->forward_request(socket, m)) {
    } else if (auto* answered = vexnet::conn::answer_of_type(
                   m, telemetry::telemetry_response_pkt_t::type_code)) {
        if (auto* telemetry_answer =
                dynamic_cast<const telemetry::telemetry_response_pkt_t*>(answered->response.get()))
            service.telemetry().on_response(*telemetry_answer);
        else
            log().info("%s: a telemetry answer the relay did not parse: dropped",
                       peer.label.c_str());
    } else {
        return false;
    }
    return true;
}

}  // namespace service
