#include "service/hub/hub_wrappers.h"

#include "abook/roster_ipc_packets.h"
#include "collab/invitation_packets.h"
#include "ipc/client_stats_packet.h"
#include "ipc/discovery_ipc.h"
#include "ipc/ipc_packets.h"
#include "ipc/message_packets.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/session_frame.h"
#include "service/hub/hub_packets.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "service/hub/service_packets.h"

namespace service {

namespace {

// Every code a local process may send the hub.
const uint8_t codes[] = {0x03, 0x07, 0x12, 0x13, 0x16, 0x19, 0x1a, 0x1b, 0x1d, 0x1f, 0x21, 0x23,
                         0x25, 0x26, 0x2a, 0x2d, 0x2e, 0x2f, 0x31, 0x33, 0x35, 0x37, 0x38, 0x3b,
                         0x3d, 0x3f, 0x40, 0x47, 0x4a, 0x4b, 0x4f, 0x55, 0x57, 0x59, 0x5d, 0x5e,
                         0x61, 0x62, 0x63, 0x66, 0x67, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x75, 0x76};

}  // namespace

void install_first_packet_set(ipc::ipc_socket_t& socket) {
    install_wrappers<ipc::ipc_session_request_pkt_t, ipc::ipc_hello_pkt_t>(socket);
}

void install_hub_packet_set(ipc::ipc_socket_t& socket) {
    install_wrappers<
        prot::session_frame_pkt_t, ipc_pkt_07_t, ipc_pkt_12_t, ipc::ipc_client_stats_pkt_t,
        ipc::ipc_pkt_16_t, ipc_pkt_19_t, ipc_pkt_1a_t, ipc_pkt_1b_t, ipc_pkt_1d_t, ipc_pkt_21_t,
        ipc_pkt_26_t, ipc_pkt_2f_t, ipc_pkt_37_t, ipc_pkt_55_t, ipc_pkt_59_t, ipc_pkt_62_t,
        ipc_pkt_6d_t, abook::roster_ipc_request_t, ipc::ipc_pkt_23_t, ipc::ipc_user_identity_pkt_t,
        ipc::ipc_pkt_2a_t, ipc::svc_value_pkt_t, ipc::svc_text_pair_pkt_t, ipc::ipc_pkt_31_t,
        ipc::ipc_pkt_33_t, ipc::svc_message_pkt_t, ipc_pkt_38_t, ipc::discovery_ipc_start_t,
        ipc::discovery_ipc_stop_t, ipc::discovery_ipc_list_request_t, ipc::svc_message_event_pkt_t,
        ipc::ipc_value_list_pkt_t, ipc::ipc_wol_request_pkt_t, ipc::ipc_pkt_4f_t, ipc::ipc_pkt_57_t,
        ipc::ipc_telemetry_event_pkt_t, collab::invitation_msg_t,
        collab::invitation_check_result_msg_t, ipc::ipc_empty_pkt_t<0x63>, ipc::svc_id_list_pkt_t,
        ipc::svc_account_value_pkt_t, ipc::svc_pair_pkt_t, ipc::svc_pair_flag_pkt_t,
        ipc::ipc_proxy_settings_pkt_t, ipc::svc_session_notice_pkt_t, ipc::ipc_pkt_75_t,
        ipc::ipc_delete_config_cache_pkt_t, ipc_pkt_3d_t>(socket);
}

std::span<const uint8_t> hub_packet_codes() { return codes; }

}  // namespace service
