#include "service/admission/admission_msgs.h"

#include "base/system/session_provider.h"
#include "collab/invitation_packets.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/controller_packets.h"
#include "prot/dispatch.h"
#include "prot/option_packets.h"
#include "prot/session_frame.h"
#include "prot/setup_packets.h"
#include "prot/transfer_packets.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "session/tunnel/tcp_tunnel_elements.h"
#include "vexnet/send_queue.h"

namespace service::admission {

namespace {

const uint8_t backend_codes[] = {0x00, 0x01, 0x03, 0x04, 0x0a, 0x0b, 0x0c, 0x0e,
                                 0x0f, 0x14, 0x15, 0x17, 0x1e, 0x2b, 0x2c, 0x2d,
                                 0x32, 0x42, 0x51, 0x53, 0x5a, 0x61, 0x73};
const uint8_t peer_codes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x18, 0x1a, 0x1f,
                              0x20, 0x28, 0x29, 0x32, 0x4a, 0x4b, 0x4d, 0x4f, 0x50};

template <typename... T>
void install_peer(vexnet::send_queue_t& queue) {
    ((queue.dispatcher().register_decoder(T::type_code, &base::prot::decode_packet<T>),
      queue.set_handler(T::type_code, &wrap_queue_packet<T>, T::type_code == 0x06)),
     ...);
}

}  // namespace

void install_backend_link(ipc::ipc_socket_t& socket) {
    // IPC 0x42 carries the tunnel set and script as elements.
    tunnel::register_tunnel_elements();
    install_wrappers<
        ipc::ipc_session_request_pkt_t, ipc::ipc_session_info_pkt_t, prot::session_frame_pkt_t,
        ipc::ipc_recording_outgoing_pkt_t, ipc::ipc_password_answer_pkt_t, ipc::ipc_result_pkt_t,
        ipc::ipc_session_features_pkt_t, ipc::ipc_pkt_0e_t, ipc::ipc_recording_incoming_pkt_t,
        ipc::ipc_pkt_14_t, ipc::ipc_auth_pkt_t, ipc::ipc_pkt_17_t, ipc::ipc_pkt_1e_t,
        ipc::ipc_session_option_pkt_t, ipc::ipc_permissions_pkt_t, ipc::ipc_session_end_pkt_t,
        prot::sess_file_paths_pkt_t, ipc::ipc_tunnel_rules_pkt_t, ipc::ipc_pkt_51_t,
        ipc::ipc_wake_pkt_t, ipc::ipc_pkt_5a_t, collab::invitation_check_result_msg_t,
        sess_raw_73_t>(socket);
}

void install_peer_link(vexnet::send_queue_t& queue) {
    install_peer<prot::sess_hello_pkt_t, prot::sess_hello_reply_pkt_t, prot::sess_end_pkt_t,
                 prot::sess_pkt_03_t, prot::sess_pkt_04_t, sess_raw_05_t,
                 prot::sess_feature_state_pkt_t, prot::sess_pkt_18_t, prot::sess_pkt_1a_t,
                 prot::sess_pkt_1f_t, ipc::session_peer_features_pkt_t,
                 prot::sess_file_request_pkt_t, prot::sess_file_response_pkt_t,
                 prot::sess_file_paths_pkt_t, sess_raw_4a_t, prot::sess_pkt_4b_t,
                 prot::sess_pkt_4d_t, sess_raw_4f_t, prot::sess_properties_pkt_t>(queue);
}

std::span<const uint8_t> backend_link_codes() { return backend_codes; }

std::span<const uint8_t> peer_link_codes() { return peer_codes; }

bool register_parse_entry_if_absent(base::prot::message_dispatcher_t& dispatcher, uint8_t code) {
    // register_decoder keeps a decoder that is there already.
    switch (code) {
    case 0x32:
        dispatcher.register_decoder(code, &base::prot::decode_packet<prot::sess_file_paths_pkt_t>);
        return true;
    case 0x29:
        dispatcher.register_decoder(code,
                                    &base::prot::decode_packet<prot::sess_file_response_pkt_t>);
        return true;
    case 0x28:
        dispatcher.register_decoder(code,
                                    &base::prot::decode_packet<prot::sess_file_request_pkt_t>);
        return true;
    default: return false;
    }
}

int32_t restart_machine() {
    base::session_provider_t* provider = base::session_provider_get();
    if (!provider || !provider->can_reboot())
        return 0;
    return provider->reboot() ? 1 : 0;
}

}  // namespace service::admission
