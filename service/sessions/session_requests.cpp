// What a running session answers besides its traffic: the local process's
// control codes (IPC 0x17) and requests toward the peer (IPC 0x1e), the
// peer's control notices (0x18), and the peer's volatile-token and
// machine-restart requests with their answers (0x1f); with the two
// switches of sides.
#include <cstring>

#include "base/config/config_store.h"
#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "base/text/encoding.h"
#include "base/time/clock.h"
#include "ipc/ipc_socket.h"
#include "ipc/namespace.h"
#include "ipc/session_packets.h"
#include "prot/option_packets.h"
#include "prot/session_codes.h"
#include "prot/setup_packets.h"
#include "prot/transfer_packets.h"
#include "service/admission/access_list.h"
#include "service/admission/permission_profile.h"
#include "service/admission/session_auth.h"
#include "service/hub/config_flag.h"
#include "service/hub/hub_packets.h"
#include "service/hub/launcher.h"
#include "service/hub/packet_msg.h"
#include "service/platform/platform.h"
#include "service/sessions/backend_control.h"
#include "service/sessions/service_session.h"
#include "service/sessions/session_components.h"
#include "service/sessions/session_start.h"
#include "service/sessions/transfer_trace.h"
#include "vexnet/any_socket.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/send_queue.h"

namespace service {

namespace {

// How long a switch of sides requested here waits for the peer's request.
constexpr uint32_t switch_wait_ms = 5000;
constexpr uint32_t quality_period_ms = 1000;
constexpr uint32_t frontend_mode_accept = 1;

// Restarts with credentials tried per session before they are refused.
constexpr uint32_t max_restart_attempts = 3;

// IPC 0x1d kinds for the tray.
enum : uint32_t {
    tray_text = 1,
    tray_clipboard_off = 3,
    tray_clipboard_files_off = 4,
    tray_switching = 5,
};

template <typename T>
fiber::msg_ref_t wrap_file_record(vexnet::send_queue_t& queue, const prot::packet_ref_t& packet,
                                  uint8_t channel) {
    return fiber::msg_ref_t(make_packet_msg<T>(&queue, packet, 0, channel));
}

}  // namespace

uint8_t token_refusal_notice(uint32_t code, uint32_t sub_code) {
    if (sub_code & prot::sess_pkt_1f_t::sub_code_bit_2)
        return 13;
    if (sub_code & prot::sess_pkt_1f_t::sub_code_option)
        return code == prot::sess_pkt_1f_t::kind_refused_option ? 17 : 11;
    return 12;
}

void service_session_t::post_tray_kind5() {
    post_to_tray(desktop_session,
                 prot::packet_ref_t(new ipc_pkt_1d_t(tray_switching, base::string_t())));
}

void service_session_t::set_quality_timer(bool on) {
    quality_on_ = on;
    if (on)
        quality_timer_.start(quality_period_ms);
    else
        quality_timer_.stop();
}

void service_session_t::set_file_handlers(bool on) {
    vexnet::send_queue_t& queue = *args_.queue;
    if (on) {
        // The trace events' item list decodes with the session's items.
        register_transfer_status_items();
        queue.set_handler(prot::sess_file_request_pkt_t::type_code,
                          &wrap_file_record<prot::sess_file_request_pkt_t>, false);
        queue.set_handler(prot::sess_file_response_pkt_t::type_code,
                          &wrap_file_record<prot::sess_file_response_pkt_t>, false);
    } else {
        queue.set_handler(prot::sess_file_request_pkt_t::type_code, {}, false);
        queue.set_handler(prot::sess_file_response_pkt_t::type_code, {}, false);
    }
}

bool service_session_t::on_local_control(const ipc::ipc_pkt_17_t& packet) {
    switch (packet.command) {
    case ipc::ipc_pkt_17_t::command_switch_sides: return switch_sides_here();
    case ipc::ipc_pkt_17_t::command_clipboard_gates: {
        const uint32_t gates = packet.flags & (clipboard_gate_text | clipboard_gate_files);
        if (gates == features_.clipboard_gates)
            return true;
        log_.info("clipboard gates %u (were %u)", gates, features_.clipboard_gates);
        features_.clipboard_gates = gates;
        features_.apply_clipboard_gates();
        if (!(gates & clipboard_gate_text))
            post_to_tray(desktop_session,
                         prot::packet_ref_t(new ipc_pkt_1d_t(tray_clipboard_off, {})));
        if (!(gates & clipboard_gate_files))
            post_to_tray(desktop_session,
                         prot::packet_ref_t(new ipc_pkt_1d_t(tray_clipboard_files_off, {})));
        return true;
    }
    case ipc::ipc_pkt_17_t::command_elevate:
        if (!run_incoming_) {
            send_to_peer(prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_not_served));
            return true;
        }
        log_.info("the backend restarts elevated");
        {
            prot::sess_pkt_18_t notice(prot::sess_pkt_18_t::kind_backend_new);
            notice.flags = prot::sess_pkt_18_t::flag_elevated;
            send_to_peer(notice);
        }
        args_.queue->pump();
        if (restart_backend(false, true))
            return true;
        // A session too old to restart its backend keeps the one it has.
        if (attached_)
            return true;
        if (end_result_ == result_unknown)
            end_with(desk_rt_ipc_error);
        return false;
    case ipc::ipc_pkt_17_t::command_texts:
        send_to_peer(
            prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_texts, packet.text_a, packet.text_b));
        return true;
    case ipc::ipc_pkt_17_t::command_record_start:
        if (run_incoming_) {
            log_.error("a recording starts on the viewing side only");
        } else if (!recorder_) {
            log_.warning("the recorder is not ready to record");
        } else if (args_.store && !config_flag_or(*args_.store, "qx.features.sess_record", true)) {
            log_.info("session recording is switched off");
        } else {
            (void)args_.queue->enqueue(prot::sess_option_pkt_t(prot::option_stream_reset, 0), 0, 0);
            // A recorder the session's request started already keeps going.
            if (recorder_->is_off())
                recorder_->start_manual("true");  // the setting was read just above
            log_.info("recording starts");
        }
        return true;
    case ipc::ipc_pkt_17_t::command_record_stop:
        if (recorder_)
            recorder_->finish();
        return true;
    case ipc::ipc_pkt_17_t::command_record_value:
        if (recorder_)
            recorder_->add_flags(packet.value);
        return true;
    case ipc::ipc_pkt_17_t::command_tray_text: post_tray_text(packet.text_c); return true;
    default: log_.error("control code %u from the local process is not known", packet.command);
    }
    return true;
}

bool service_session_t::on_peer_control(const prot::sess_pkt_18_t& packet) {
    // Kinds 6, 7 and 9 to 13 reach the local process by number.
    switch (packet.kind) {
    case prot::sess_pkt_18_t::kind_switch_sides:
        if (run_incoming_)
            return switch_sides_by_peer();
        log_.error("the peer asks a viewer to switch sides");
        end_with(desk_rt_protocol_error);
        return false;
    case prot::sess_pkt_18_t::kind_backend_new:
        if (packet.flags & prot::sess_pkt_18_t::flag_elevated) {
            send_to_backend(ipc::ipc_pkt_14_t(ipc::ipc_14_peer_backend_elevated));
        } else {
            send_to_backend(ipc::ipc_pkt_14_t(ipc::ipc_14_peer_backend_new));
            if (recorder_)
                recorder_->finish();
        }
        return true;
    case prot::sess_pkt_18_t::kind_backend_restarts: return peer_restarts_backend();
    case prot::sess_pkt_18_t::kind_not_served:
    case prot::sess_pkt_18_t::kind_texts:
        log_.error("control notice %u from the peer is not served", packet.kind);
        return true;
    case 6: send_to_backend(ipc::ipc_pkt_17_t(5)); return true;  // by number
    case 7:
        if (!switched_to_viewer_) {
            log_.info("control notice 7 outside a switch of sides");
            return true;
        }
        if (recorder_)
            recorder_->finish();
        send_to_backend(ipc::ipc_pkt_14_t(ipc::ipc_14_switch_ended));
        return true;
    case 9:
    case 10:
    case 11: send_to_backend(ipc::ipc_pkt_17_t(packet.kind - 2)); return true;
    case 12:
    case 13: send_to_backend(ipc::ipc_pkt_14_t(uint8_t(packet.kind - 4))); return true;
    default: log_.error("control notice %u from the peer is not known", packet.kind);
    }
    return true;
}

bool service_session_t::peer_restarts_backend() {
    send_to_backend(ipc::ipc_pkt_14_t(ipc::ipc_14_peer_backend_restarts));
    // A local process that never answers must not hold the session.
    admission_timer_.start(backend_wait_ms(admission_timer_ms));
    if (!await_restart_answer(
            [this](const fiber::msg_ref_t& m) -> std::optional<uint32_t> {
                if (auto answer = packet_from<ipc::ipc_pkt_14_t>(ipc_.get(), m))
                    return answer->value;
                return std::nullopt;
            },
            ipc::ipc_14_backend_back, "the local process answered the peer's restart with"))
        return false;
    stop_timers();
    redeliver_deferred();
    send_to_peer(prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_backend_back));
    return true;
}

void service_session_t::on_local_request(const ipc::ipc_pkt_1e_t& packet) {
    if (switched_to_viewer_)
        return;
    switch (packet.code) {
    case ipc::ipc_pkt_1e_t::code_token_request:
        if (token_requested_)
            return;
        token_requested_ = true;
        send_to_peer(prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_token_request, 0, {}));
        return;
    case ipc::ipc_pkt_1e_t::code_restart_normal:
    case ipc::ipc_pkt_1e_t::code_restart_safe: {
        if (!token_requested_)
            return;
        const bool normal = packet.code == ipc::ipc_pkt_1e_t::code_restart_normal;
        log_.info("the peer is asked to restart (%s)", normal ? "normal" : "safe");
        send_to_peer(prot::sess_pkt_1f_t(normal ? prot::sess_pkt_1f_t::kind_restart_normal
                                                : prot::sess_pkt_1f_t::kind_restart_safe,
                                         0, {}));
        return;
    }
    case ipc::ipc_pkt_1e_t::code_forward:
        send_to_peer(prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_forward_request, 0, {}));
        return;
    case ipc::ipc_pkt_1e_t::code_restart_with_credentials:
        if (token_requested_)
            send_to_peer(prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_restart_with_credentials,
                                             packet.text_a, packet.text_b, 0, {}));
        return;
    default: return;
    }
}

bool service_session_t::on_peer_request(const prot::sess_pkt_1f_t& packet) {
    switch (packet.kind) {
    case prot::sess_pkt_1f_t::kind_token_request:
        if (switched_to_viewer_ || token_issued_)
            log_.info("a token request is ignored");
        else
            issue_volatile_token();
        return true;
    case prot::sess_pkt_1f_t::kind_restart_normal:
    case prot::sess_pkt_1f_t::kind_restart_safe:
    case prot::sess_pkt_1f_t::kind_restart_with_credentials:
        if (switched_to_viewer_ || !token_issued_) {
            log_.info("a restart request without a token is ignored");
            return true;
        }
        return restart_machine(packet);
    case prot::sess_pkt_1f_t::kind_forward_request:
        send_to_backend(ipc::ipc_pkt_1e_t(ipc::ipc_pkt_1e_t::code_forward));
        return true;
    default: on_peer_answer(packet); return true;
    }
}

void service_session_t::on_peer_answer(const prot::sess_pkt_1f_t& packet) {
    if (switched_to_viewer_ || !token_requested_) {
        log_.warning("answer %u from the peer to no request", packet.kind);
        return;
    }
    switch (packet.kind) {
    case prot::sess_pkt_1f_t::kind_token_answer:
        send_to_backend(
            ipc::ipc_auth_pkt_t(1, packet.block, args_.socket->peer_info().fingerprint));
        return;
    case prot::sess_pkt_1f_t::kind_restart_answer:
        send_to_backend(ipc::ipc_pkt_14_t(ipc::ipc_14_restart_answered));
        token_requested_ = false;
        return;
    case prot::sess_pkt_1f_t::kind_refused_not_allowed:
    case prot::sess_pkt_1f_t::kind_refused_failed:
    case prot::sess_pkt_1f_t::kind_refused_unsupported:
    case prot::sess_pkt_1f_t::kind_refused_option:
        log_.info("the peer refused with %u (%u)", packet.kind, packet.value);
        send_to_backend(ipc::ipc_pkt_14_t(token_refusal_notice(packet.kind, packet.value)));
        token_requested_ = false;
        return;
    default: log_.warning("answer %u from the peer is not known", packet.kind);
    }
}

void service_session_t::refuse_token(uint32_t code, uint32_t sub_code) {
    if (args_.store)
        forget_volatile_token(*args_.store, args_.socket->peer_info().fingerprint);
    send_to_peer(prot::sess_pkt_1f_t(code, sub_code, {}));
    token_issued_ = false;
}

void service_session_t::issue_volatile_token() {
    base::config_store_t* store = args_.store;
    const bool accept = !store || config_flag_or(*store, "qx.features.accept", true);
    const base::shared_buffer_t fingerprint = args_.socket->peer_info().fingerprint;
    if (fingerprint.size() == 0) {
        log_.warning("no token for a peer without a certificate fingerprint");
        send_to_peer(prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_refused_unsupported, 0, {}));
        return;
    }
    if (store && two_factor_required(*store, 2) && !(args_.peer_caps >> peer_cap_two_factor & 1)) {
        log_.warning("no token for a peer without two-factor authentication");
        send_to_peer(prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_refused_unsupported, 0, {}));
        return;
    }
    if (!features_.restore_allowed() || !accept) {
        log_.warning("no token: input and restart are not both allowed");
        refuse_token(prot::sess_pkt_1f_t::kind_refused_not_allowed, 0);
        return;
    }
    if (!features_.has_record() || !store) {
        log_.error("no feature record to keep with a token");
        send_to_peer(prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_refused_failed,
                                         prot::sess_pkt_1f_t::sub_code_option, {}));
        return;
    }
    const base::shared_buffer_t secret = base::random_bytes(volatile_token_bytes);
    ipc::ipc_permissions_pkt_t record;
    record.kind = 1;
    features_.fill(record);
    if (!store_volatile_token(*store, fingerprint, secret, base::now_us(),
                              serialise_feature_record(record))) {
        log_.error("the volatile token cannot be stored");
        send_to_peer(prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_refused_failed,
                                         prot::sess_pkt_1f_t::sub_code_option, {}));
        return;
    }
    log_.info("a volatile token is issued to the peer");
    send_to_peer(prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_token_answer, 0, secret));
    token_issued_ = true;
}

bool service_session_t::restart_machine(const prot::sess_pkt_1f_t& request) {
    const bool accept = !args_.store || config_flag_or(*args_.store, "qx.features.accept", true);
    if (!features_.restore_allowed() || !accept) {
        log_.warning("no restart: input and restart are not both allowed");
        refuse_token(prot::sess_pkt_1f_t::kind_refused_not_allowed, 0);
        return true;
    }
    if (!service_.is_system()) {
        log_.info("a local service does not restart the machine");
        return true;
    }
    bool restarted = false;
    uint32_t refusal = prot::sess_pkt_1f_t::kind_refused_failed;
    if (request.kind == prot::sess_pkt_1f_t::kind_restart_with_credentials) {
        if (restart_attempts_ < max_restart_attempts &&
            restart_option_supported(request.text_a, request.text_b)) {
            restarted = restart_option(request.text_a, request.text_b);
        } else {
            ++restart_attempts_;
            log_.warning("a restart with credentials is not possible here (%u attempts)",
                         restart_attempts_);
            refusal = prot::sess_pkt_1f_t::kind_refused_option;
        }
    } else {
        restarted = reboot_if_possible();
    }
    if (!restarted) {
        log_.warning("the machine does not restart");
        refuse_token(refusal, prot::sess_pkt_1f_t::sub_code_option);
        return true;
    }
    log_.info("the machine restarts");
    service_.mark_restart_pending();
    send_to_peer(prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_restart_answer, 0, {}));
    end_with(desk_rt_restarting);
    args_.queue->pump();
    if (args_.manager) {
        args_.manager->suspend_connections();
        log_.info("the connections are suspended until the machine is back");
    }
    return false;
}

void service_session_t::drop_local_process() {
    if (backend_link_)
        backend_link_->close();
    backend_link_ = nullptr;
    ipc_ = nullptr;
    attached_ = false;
    notice_sent_ = false;
    notice_counter_ = 0;
    block_notices_.forget_backend();
}

bool service_session_t::switch_sides_here() {
    log_.info("this side asks to become the controlled side");
    if (recorder_)
        recorder_->finish();
    post_tray_kind5();
    send_to_peer(prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_switch_sides));
    fiber::timer_t wait;
    wait.start(backend_wait_ms(switch_wait_ms));
    const void* queue = args_.queue.get();
    for (;;) {
        fiber::msg_ref_t m = next_message();
        if (!m)
            return handle_event(m, true);  // a quit ends the session, never answers
        if (auto hello = packet_from<prot::sess_hello_pkt_t>(queue, m)) {
            prot::ipc_user_identity_t identity = hello->identity;
            const vexnet::peer_info_t& info = args_.socket->peer_info();
            apply_socket_peer(identity, info.client_id, info.name, info.address.host_text());
            peer_ = identity;
            break;
        }
        if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &wait)) {
            log_.info("the peer did not take the controlling side");
            send_to_backend(ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_switch_failed));
            // What the peer sent meanwhile goes on as before.
            redeliver_deferred();
            return true;
        }
        if (!handle_event(m, true))
            return false;
    }
    wait.stop();
    // What the socket proves: a peer by IP has no client ID or alias, so
    // none it claims passes the list.
    const vexnet::peer_info_t& proven = args_.socket->peer_info();
    const base::string_t alias =
        std::strchr(proven.name.c_str(), '@') ? proven.name : base::string_t();
    bool allowed = true;
    try {
        allowed = !args_.store || acl_allows_peer(*args_.store, proven.client_id, alias);
    } catch (const std::exception& e) {
        // A list that cannot be read admits nobody.
        log_.error("the access list cannot be read: %s", e.what());
        allowed = false;
    }
    if (!allowed) {
        log_.warning("the access list refuses %u as the controlling side", peer_.number);
        end_with(desk_rt_acl_denied);
        return false;
    }
    send_to_backend(ipc::ipc_result_pkt_t(desk_rt_switched_sides));
    drop_local_process();
    if (!start_backend(false))
        return false;
    set_file_handlers(true);
    grant_ = auth_grant_t{};
    switched_to_controlled_ = true;
    admission_timer_.start(admission_timer_ms);
    send_admission(3);
    uint8_t recording = 0;
    base::string_t text;
    if (!wait_backend_ready(recording, text))
        return false;
    stop_timers();
    run_incoming_ = true;
    if (recorder_)
        make_recorder(true);
    set_quality_timer(true);
    redeliver_deferred();
    log_.info("the sides are switched: this side is controlled");
    return true;
}

bool service_session_t::switch_sides_by_peer() {
    log_.info("the peer asks to become the controlled side");
    if (recorder_)
        recorder_->finish();
    post_tray_kind5();
    send_to_backend(ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_switch_sides));
    drop_local_process();
    if (!reattach_backend())
        return false;
    set_file_handlers(false);
    run_incoming_ = false;
    set_quality_timer(false);
    redeliver_deferred();

    // The front end names who views from here.
    admission_timer_.start(admission_timer_ms);
    prot::ipc_user_identity_t identity;
    for (;;) {
        fiber::msg_ref_t m = next_message();
        if (!m)
            return handle_event(m, true);  // a quit ends the session, never answers
        if (auto request = packet_from<ipc::ipc_session_request_pkt_t>(ipc_.get(), m)) {
            identity = request->identity;
            break;
        }
        if (!handle_event(m, true))
            return false;
    }
    redeliver_deferred();
    prot::client_caps_t caps = prot::client_caps_t::own();
    caps.caps = local_.caps;
    send_to_peer(prot::sess_hello_pkt_t(identity, 0, caps, prot::ipc_properties_t(), channels()));
    uint8_t flag = 0;
    base::string_t text;
    if (!wait_backend_reply(flag, text))
        return false;
    stop_timers();
    redeliver_deferred();
    switched_to_viewer_ = true;
    // The session is now an outgoing one: its recording is named anew and
    // both sides learn whether it records.
    session_text_ = text;
    if (recorder_) {
        make_recorder(false);
        notify_recording(recorder_->state() == recording::session_recorder_t::recording);
    }
    log_.info("the sides are switched: this side views (%s)", text.c_str());
    return true;
}

bool service_session_t::reattach_backend() {
    launcher_t* launcher = service_.launcher();
    ipc::ipc_namespace_t* space = service_.ipc_namespace();
    frontend_ = launcher && space ? launcher->launch_frontend_process(frontend_mode_accept, {})
                                  : base::process_handle_t();
    if (frontend_.pid <= 0) {
        log_.warning("no front end could be started to view from here");
        end_with(desk_rt_ipc_error);
        return false;
    }
    log_.info("front end %d started to view from here", frontend_.pid);
    hold_started(frontend_.pid);
    connect_kind_ = ipc::process_kind_t::frontend;
    const bool connected = connect_backend(frontend_);
    connect_kind_ = ipc::process_kind_t::backend;
    if (!connected)
        return false;
    stop_timers();
    // The session announced to the front end that views from now on.
    ipc::ipc_session_info_pkt_t announce;
    announce.code = args_.level;
    announce.caps.caps = args_.peer_caps;
    announce.caps.os_kind = uint16_t(args_.peer_platform);
    announce.caps.major = uint16_t(args_.peer_platform >> 16);
    announce.caps.minor = uint16_t(args_.peer_platform >> 32);
    announce.caps.patch = uint16_t(args_.peer_platform >> 48);
    announce.attributes = args_.socket->attr();
    announce.identity = peer_;
    send_to_backend(announce);
    attached_ = true;
    return true;
}

}  // namespace service
