#include "ipc/ipc_space.h"

#include "abook/roster_ipc_packets.h"
#include "ipc/account_manager_packets.h"
#include "ipc/account_packets.h"
#include "ipc/client_stats_packet.h"
#include "ipc/ipc_packets.h"
#include "ipc/message_packets.h"
#include "ipc/script_packets.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/dispatch.h"
#include "prot/session_frame.h"

namespace ipc {

namespace {

template <typename... P>
void add(base::prot::message_dispatcher_t& d) {
    (d.register_decoder(P::type_code, &base::prot::decode_packet<P>), ...);
}

}  // namespace

void install_decoders(ipc_receiver_t receiver, base::prot::message_dispatcher_t& d) {
    using frame_t = prot::session_frame_pkt_t;
    switch (receiver) {
    case ipc_receiver_t::first_packet: add<ipc_session_request_pkt_t, ipc_hello_pkt_t>(d); break;
    case ipc_receiver_t::service_general:
        add<frame_t, ipc_client_stats_pkt_t, ipc_pkt_16_t, ipc_pkt_23_t, ipc_user_identity_pkt_t,
            ipc_pkt_2a_t, svc_value_pkt_t, svc_text_pair_pkt_t, ipc_pkt_31_t, ipc_pkt_33_t,
            svc_message_pkt_t, svc_message_event_pkt_t, ipc_value_list_pkt_t, ipc_wol_request_pkt_t,
            ipc_pkt_4f_t, ipc_pkt_57_t, ipc_telemetry_event_pkt_t, svc_id_list_pkt_t,
            svc_account_value_pkt_t, svc_pair_pkt_t, svc_pair_flag_pkt_t, ipc_proxy_settings_pkt_t,
            svc_session_notice_pkt_t, ipc_pkt_75_t, ipc_delete_config_cache_pkt_t,
            ipc_account_request_pkt_t, abook::roster_ipc_request_t, script_launch_result_pkt_t,
            ipc_pkt_07_t, ipc_pkt_38_t>(d);
        break;
    case ipc_receiver_t::service_session_record:
        add<ipc_session_request_pkt_t, ipc_session_info_pkt_t, frame_t,
            ipc_recording_outgoing_pkt_t, ipc_password_answer_pkt_t, ipc_result_pkt_t,
            ipc_session_features_pkt_t, ipc_pkt_0e_t, ipc_recording_incoming_pkt_t, ipc_pkt_14_t,
            ipc_auth_pkt_t, ipc_pkt_17_t, ipc_pkt_1e_t, ipc_session_option_pkt_t,
            ipc_permissions_pkt_t, ipc_session_end_pkt_t, ipc_tunnel_rules_pkt_t, ipc_pkt_51_t,
            ipc_wake_pkt_t, ipc_pkt_5a_t, script_launch_result_pkt_t>(d);
        break;
    case ipc_receiver_t::backend_session:
        add<ipc_incoming_session_pkt_t, frame_t, ipc_result_pkt_t, ipc_session_setting_pkt_t,
            ipc_pkt_17_t, ipc_pkt_28_t, ipc_permissions_pkt_t, ipc_vpn_request_pkt_t,
            ipc_vpn_state_pkt_t, ipc_pkt_4e_t, ipc_invitation_pkt_t>(d);
        break;
    case ipc_receiver_t::frontend_session:
        add<ipc_session_info_pkt_t, ipc_auth_request_pkt_t, ipc_result_pkt_t,
            ipc_session_features_pkt_t, ipc_pkt_14_t, ipc_auth_pkt_t, ipc_pkt_17_t, ipc_pkt_1e_t,
            ipc_caps_pkt_t, ipc_session_option_pkt_t, ipc_session_end_pkt_t,
            ipc_terminal_session_pkt_t, ipc_vpn_state_pkt_t, ipc_pkt_4e_t, ipc_pkt_5a_t>(d);
        break;
    case ipc_receiver_t::tray:
        add<frame_t, ipc_hello_reply_pkt_t, tray_pkt_24_t, tray_pkt_50_t, script_launch_pkt_t,
            ipc_pkt_07_t>(d);
        break;
    case ipc_receiver_t::account_manager:
        add<ipc_pkt_1c_t, ipc_pkt_22_t, ipc_pkt_27_t, ipc_hello_reply_pkt_t, ipc_pkt_30_t,
            ipc_pkt_3e_t, ipc_pkt_58_t, ipc_pkt_59_t, ipc_pkt_62_t, svc_account_value_pkt_t,
            ipc_account_changed_pkt_t>(d);
        break;
    case ipc_receiver_t::vpn_endpoint: add<ipc_vpn_request_pkt_t>(d); break;
    case ipc_receiver_t::roster_requester:
        add<abook::roster_ipc_result_t, ipc_pkt_32_t, ipc_pkt_34_t>(d);
        break;
    case ipc_receiver_t::invitation_receiver: break;
    case ipc_receiver_t::inapp_message_store:
        add<ipc_inapp_message_pkt_t, svc_message_state_pkt_t>(d);
        break;
    case ipc_receiver_t::wol_client: add<ipc_wol_reply_pkt_t>(d); break;
    case ipc_receiver_t::account_info_cache:
        add<ipc_account_answer_pkt_t, ipc_account_changed_pkt_t>(d);
        break;
    }
}

}  // namespace ipc
