// The running session: the peer's records go to the backend wrapped in
// IPC 0x03 as they came, the backend's IPC 0x03 items go to the peer on
// their channel and key, and traffic other local processes hand the
// session passes the clipboard gates first.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/config/config_store.h"
#include "base/errors/io_code.h"
#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "ipc/ipc_socket.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/option_packets.h"
#include "prot/session_frame.h"
#include "prot/setup_packets.h"
#include "prot/transfer_packets.h"
#include "service/admission/admission_msgs.h"
#include "service/admission/feature_state.h"
#include "service/admission/permission_profile.h"
#include "service/hub/config_flag.h"
#include "service/hub/hub_packets.h"
#include "service/hub/launcher.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "service/hub/service_packets.h"
#include "service/platform/requester_rights.h"
#include "service/platform/trace_files.h"
#include "service/sessions/internal/session_gating.h"
#include "service/sessions/service_session.h"
#include "service/sessions/session_components.h"
#include "service/sessions/session_record.h"
#include "service/sessions/session_tunnels.h"
#include "service/sessions/session_vpn.h"
#include "service/sessions/transfer_trace.h"
#include "session/tunnel/tcp_tunnel_elements.h"
#include "vexnet/any_socket.h"
#include "vexnet/blob_msg.h"
#include "vexnet/send_queue.h"

namespace service {

namespace {

constexpr uint32_t retry_timer_ms = 5000;

// A record the send queue decoded, as its bytes (type byte first).
void record_of(const prot::packet_t& packet, base::prot::byte_buffer_t& out) {
    base::prot::data_writer_be_t writer(out);
    base::prot::write_message(writer, packet);
}

}  // namespace

void service_session_t::post_backend_notice() {
    if (notice_sent_)
        return;
    notice_sent_ = true;
    send_to_backend(ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_clipboard_notice));
}

void service_session_t::send_frame(const base::shared_buffer_t& bytes, uint8_t channel) {
    // The record's own buffer: no copy before the IPC write.
    prot::session_frame_pkt_t frame;
    frame.payload = bytes;
    frame.channel = channel;
    send_to_backend(frame);
}

void service_session_t::forward_record(const prot::packet_t& packet, const fiber::msg_ref_t& m) {
    const uint16_t channel = *static_cast<uint16_t*>(m->field(3));
    prot::session_frame_pkt_t frame;
    frame.set_packet(packet);
    frame.channel = uint8_t(channel);
    send_to_backend(frame);
}

void service_session_t::forward_item(const prot::session_frame_pkt_t& item) {
    if (item.value == prot::session_frame_pkt_t::value_for_backend && run_incoming_) {
        send_to_backend(item);
        post_backend_notice();
        return;
    }
    if (item.value != prot::session_frame_pkt_t::value_for_peer) {
        log_.error("an item of kind %u for the peer is dropped", item.value);
        return;
    }
    const uint32_t length = item.payload.size();
    const uint8_t* bytes = item.payload.data();
    if (length == 0)
        return;
    const bool transfer_log = transfer_log_on();
    const forward_verdict_t verdict = gate_forward(features_, bytes[0], transfer_log);
    if (verdict.trace != transfer_trace_t::none)
        trace_transfer_record(trace_location_t{service_.is_system()}, bytes, length, 1);
    if (verdict.backend_notice)
        post_backend_notice();
    if (!verdict.pass) {
        log_.info("packet 0x%02x for the peer dropped: its feature is not active", bytes[0]);
        return;
    }
    // The item's channel byte; its 32-bit field names the session.
    (void)args_.queue->push(bytes, length, item.send_class, item.frame_flags);
}

void service_session_t::name_recording(bool incoming) {
    if (!recorder_ || !args_.store)
        return;
    // A system service would make the folder with root's rights where the
    // local process says: the recorder makes it as the user instead.
    base::string_t folder;
    base::string_t pattern;
    if (!service_.is_system() && session_text_.c_str()[0] == '/' &&
        !session_name_format(*args_.store, desktop_session, session_text_, incoming, peer_, folder,
                             pattern))
        log_.warning("no recording names for %s", session_text_.c_str());
    base::string_t own;
    (void)args_.store->get_from(base::config_store_t::all_layers, "qx.vexnet.id", own, nullptr,
                                nullptr);
    recording::recording_names_t names;
    names.folder = folder.c_str();
    names.pattern = pattern.c_str();
    names.remote_id = peer_.number;
    names.local_id = uint32_t(std::strtoul(own.c_str(), nullptr, 10));
    recorder_->set_names(names);
}

void service_session_t::make_recorder(bool incoming) {
    recording_listener_.session = this;
    recorder_.reset();
    // The session's request starts the recorder only where recording is on.
    const bool auto_start =
        recording_ &&
        (!args_.store || config_flag_or(*args_.store, "qx.features.sess_record", true));
    recorder_ = std::make_unique<recording::session_recorder_t>(
        auto_start, incoming, recording::recording_names_t(), recording_listener_);
    recorder_->set_opener([this](const std::string& path) { return create_recording_file(path); });
    name_recording(incoming);
}

int service_session_t::create_recording_file(const std::string& path) const {
    const uint32_t uid = local_process_uid();
    const bool drop = uid != uint32_t(geteuid());
    if (uid == 0xffffffff || (drop && geteuid() != 0)) {
        log_.error("the recording cannot be created with the rights of uid %u", uid);
        return -EPERM;
    }
    int32_t error = 0;
    const int fd = create_as_requester(base::string_t(path.c_str()), drop, uid,
                                       user_gid(uid, uint32_t(getegid())), &error);
    return fd >= 0 ? fd : -(error != 0 ? error : EIO);
}

void session_recording_listener_t::on_recording_state(bool now_active) {
    if (session && now_active != active)
        session->notify_recording(now_active);
    active = now_active;
}

void service_session_t::notify_recording(bool state) {
    (void)args_.queue->enqueue(prot::sess_state_notice_pkt_t(3, state), 1, 0);
    send_to_backend(ipc::ipc_pkt_4e_t(0, state));
}

bool service_session_t::transfer_log_on() const {
    return args_.store && config_flag_or(*args_.store, "qx.features.file_transfer_log", true);
}

void service_session_t::trace_file_list(const uint8_t* bytes, uint32_t length, uint32_t direction) {
    if (transfer_log_on())
        trace_transfer_record(trace_location_t{service_.is_system()}, bytes, length, direction);
}

void service_session_t::trace_file_list(const prot::packet_t& packet, uint32_t direction) {
    if (!transfer_log_on())
        return;
    base::prot::byte_buffer_t bytes;
    record_of(packet, bytes);
    trace_transfer_record(trace_location_t{service_.is_system()}, bytes.read_pointer(),
                          bytes.readable(), direction);
}

void service_session_t::send_connection_info() {
    const vexnet::any_socket_t& socket = *args_.socket;
    send_to_backend(ipc_pkt_10_t(uint8_t(socket.link_kind()), socket.link_is_private() ? 1 : 0,
                                 socket.link_description(), socket.peer_info().fingerprint));
}

bool service_session_t::forward_to_tray(const prot::packet_ref_t& packet) {
    const uint32_t id = session_fiber() ? session_fiber()->id() : 0;
    if (service_.forward_to_connection(uint32_t(ipc::process_kind_t::control), desktop_session, id,
                                       packet))
        return true;
    log_.error("no tray takes packet 0x%02x", packet->type_code());
    return false;
}

namespace {

// The send class of file requests and their replies.
constexpr uint8_t file_request_class = 6;

}  // namespace

void service_session_t::answer_without_tray(const prot::sess_file_request_pkt_t& request) {
    // Only the tray of the desktop session serves the user's files: with
    // none, a request that waits for its reply gets "not implemented"
    // instead of waiting for ever.
    const uint8_t kind = prot::sess_file_request_pkt_t::reply_kind_of(request.request);
    if (!kind || !args_.queue)
        return;
    prot::sess_file_request_pkt_t reply(uint8_t(request.sequence()), kind, request.request_id);
    reply.handle = base::io_not_implemented;
    reply.value_a = request.value_a;
    reply.flag = request.flag;
    log_.info("file request %u (ticket %u) answered: no tray serves the files", request.request,
              request.request_id);
    (void)args_.queue->enqueue(reply, file_request_class, 0);
}

block_limit_notices_t::due_t block_limit_notices_t::on_limit(uint32_t limit) {
    due_t due;
    due.backend_value = uint8_t(limit < 4 ? limit : 3);
    due.tray_value = uint8_t(limit < 7 ? limit : 6);
    due.backend = last_backend != due.backend_value;
    due.tray = last_tray != due.tray_value;
    last_backend = due.backend_value;
    last_tray = due.tray_value;
    return due;
}

void service_session_t::on_block_limit(uint32_t limit) {
    const block_limit_notices_t::due_t due = block_notices_.on_limit(limit);
    if (due.backend && due.tray)
        log_.info("block limit %u: notice %u to the backend, post %u to the tray", limit,
                  notice_counter_, block_posts_ + 1);
    else if (due.backend)
        log_.info("block limit %u: notice %u to the backend", limit, notice_counter_);
    else if (due.tray)
        log_.info("block limit %u: post %u to the tray", limit, block_posts_ + 1);
    if (due.backend)
        send_to_backend(ipc_pkt_05_t(due.backend_value, uint8_t(notice_counter_++)));
    if (due.tray) {
        const uint32_t id = session_fiber() ? session_fiber()->id() : 0;
        ++block_posts_;
        post_to_tray(desktop_session,
                     prot::packet_ref_t(new ipc::tray_pkt_50_t(due.tray_value, id, block_posts_)));
    }
}

bool service_session_t::tunnels_allowed() const {
    // Feature 9: the TCP tunnels of this side's profile.
    return features_.feature_state(9).is_allowed();
}

struct service_session_t::run_parts_t {
    run_parts_t(service_session_t& session, bool incoming, const base::config_store_t* store,
                vexnet::send_queue_t& queue)
        : link(queue),
          script_host(session),
          tunnels(!store || config_flag_or(*store, "qx.features.tcp_tun", true), incoming, link,
                  &script_host),
          vpn_host(session, queue) {
        if (!store || config_flag_or(*store, "qx.features.vpn", true))
            vpn = std::make_unique<vpn::vpn_endpoint_t>(incoming, vpn_host);
    }

    queue_tunnel_link_t link;
    session_script_host_t script_host;
    // Joins its roles when the run ends, on the session fiber.
    tunnel::tcp_tunnel_channel_t tunnels;
    session_vpn_host_t vpn_host;
    // Its device goes when the run ends.
    std::unique_ptr<vpn::vpn_endpoint_t> vpn;
};

void service_session_t::tell_vpn_permission(run_parts_t& parts) const {
    // The vpn feature's state as this side knows it: its own profile on
    // the controlled side, the peer's report on the viewing side.
    if (parts.vpn)
        parts.vpn->on_permission(features_.feature_state(perm_vpn).bits());
}

void service_session_t::run() {
    running_ = true;
    const bool incoming = kind == 1;
    run_incoming_ = incoming;
    announce_run();
    // The tray forgets the session when the run ends, however it ends.
    struct exit_action_t {
        service_session_t* session;
        bool incoming;
        ~exit_action_t() {
            session->set_quality_timer(false);
            if (incoming)
                session->post_to_tray(
                    session->desktop_session,
                    prot::packet_ref_t(new ipc::tray_pkt_24_t(
                        session->session_fiber() ? session->session_fiber()->id() : 0)));
        }
    } exit_action{this, incoming};
    if (!start_run(incoming))
        return;
    install_tunnel_packets(*args_.queue);
    install_vpn_packets(*args_.queue, ipc_.get());
    run_parts_t parts(*this, incoming, args_.store, *args_.queue);
    parts.tunnels.set_allowed(tunnels_allowed());
    tell_vpn_permission(parts);
    send_to_backend(ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_running));
    log_.info("session of %s (%u) runs", peer_.name.c_str(), peer_.number);
    for (;;) {
        fiber::msg_ref_t m = next_message();
        if (!m) {
            end_with(desk_rt_quit);
            return;
        }
        run_step_t step = run_peer_step(m, parts);
        if (step == run_step_t::passed)
            step = run_local_step(m, parts);
        if (step == run_step_t::passed)
            step = run_hub_step(m);
        if (step == run_step_t::end)
            return;
        if (step == run_step_t::passed && !handle_event(m, false))
            return;
    }
}

void service_session_t::announce_run() {
    // A viewer's local process reads the peer's file-transfer records
    // itself.
    if (!run_incoming_)
        set_file_handlers(false);
    if (launcher_t* launcher = service_.launcher();
        launcher && !launcher->start_tray(desktop_session))
        log_.info("no tray started in desktop session %u", desktop_session);
    features_.clipboard_gates = clipboard_gate_text | clipboard_gate_files;
    features_.apply_clipboard_gates();
    post_to_tray(desktop_session,
                 prot::packet_ref_t(new ipc_pkt_1a_t(int32_t(service_.session_count()),
                                                     int32_t(service_.count_sessions(1, 1)))));
}

bool service_session_t::start_run(bool incoming) {
    base::config_store_t* store = args_.store;
    redeliver_deferred();
    // Bandwidth control: the queue adapts its class to the link until the
    // backend pins one.
    args_.queue->enable_thresholds();
    set_quality_timer(true);
    args_.socket->set_report_reroute(true);
    send_connection_info();
    block_posts_ = 0;
    block_notices_.forget_tray();
    make_recorder(incoming);
    if (!vpn_gate_passes(channels(), args_.peer_caps,
                         !store || config_flag_or(*store, "qx.features.vpn", true),
                         tun_device_path())) {
        log_.warning("a VPN-only session cannot run here");
        end_with(desk_rt_vpn_not_supported);
        send_to_backend(ipc::ipc_result_pkt_t(desk_rt_vpn_not_supported));
        return false;
    }
    if (incoming)
        retry_timer_.start(retry_timer_ms);
    return true;
}

void service_session_t::record_payload(const uint8_t* bytes, uint32_t length, bool from_local) {
    if (recorder_)
        recorder_->feed(bytes, length, uint32_t(from_local != run_incoming_));
}

service_session_t::run_step_t service_session_t::run_peer_step(const fiber::msg_ref_t& m,
                                                               run_parts_t& parts) {
    const void* queue = args_.queue.get();
    if (auto* blob = fiber::msg_as_from<vexnet::blob_msg_t>(m, queue)) {
        if (blob->bytes.size() != 0 && blob->bytes.data()[0] == 0x29)
            trace_file_list(blob->bytes.data(), uint32_t(blob->bytes.size()), 2);
        if (blob->bytes.size() != 0 && blob->bytes.data()[0] == 0x16)
            post_backend_notice();
        send_frame(blob->bytes, blob->channel);
        record_payload(blob->bytes.data(), uint32_t(blob->bytes.size()), false);
        return run_step_t::taken;
    }
    if (auto update = packet_from<prot::sess_feature_state_pkt_t>(queue, m)) {
        feature_state_t state;
        state.assign_bits(update->state);
        const uint32_t feature = apply_feature_update(features_, update->feature, state);
        log_.info("feature update: wire index %u is feature %u, state %u", update->feature, feature,
                  update->state);
        if (update->feature == 11 && recorder_)
            recorder_->on_permission((update->state & feature_state_t::allowed_bit) != 0);
        else if (update->feature == 13 && !run_incoming_)
            parts.tunnels.on_feature_state(update->state);
        parts.tunnels.set_allowed(tunnels_allowed());
        tell_vpn_permission(parts);
        return run_step_t::taken;
    }
    if (auto notice = packet_from<prot::sess_pkt_18_t>(queue, m))
        return on_peer_control(*notice) ? run_step_t::taken : run_step_t::end;
    if (auto request = packet_from<prot::sess_pkt_1f_t>(queue, m))
        return on_peer_request(*request) ? run_step_t::taken : run_step_t::end;
    if (auto features = packet_from<ipc::session_peer_features_pkt_t>(queue, m)) {
        args_.peer_caps = features->caps.caps;
        args_.peer_platform = platform_word(features->caps);
        // The local process learns the peer's new words as IPC 0x29.
        ipc::ipc_caps_pkt_t caps;
        caps.caps = features->caps.caps;
        caps.os_kind = features->caps.os_kind;
        caps.major = features->caps.major;
        caps.minor = features->caps.minor;
        caps.patch = features->caps.patch;
        caps.properties = features->properties;
        caps.tail_flags = features->tail_flags;
        send_to_backend(caps);
        return run_step_t::taken;
    }
    if (auto value = packet_from<prot::sess_pkt_4d_t>(queue, m)) {
        if (recorder_)
            recorder_->add_flags(value->value);
        return run_step_t::taken;
    }
    // The file manager's requests go to the tray, its answers to the
    // backend as well; only a controlled side decodes them.
    if (auto request = packet_from<prot::sess_file_request_pkt_t>(queue, m)) {
        // The desktop user's files are the peer's only while its
        // profile allows the file manager.
        if (!file_requests_pass(features_)) {
            if (!file_requests_refused_)
                log_.warning(
                    "file requests of the peer dropped: its profile denies the "
                    "file manager");
            file_requests_refused_ = true;
            return run_step_t::taken;
        }
        file_requests_refused_ = false;
        if (!forward_to_tray(request))
            answer_without_tray(*request);
        post_backend_notice();
        return run_step_t::taken;
    }
    if (auto response = packet_from<prot::sess_file_response_pkt_t>(queue, m)) {
        if (response->response == prot::sess_file_response_pkt_t::response_action)
            trace_file_list(*response, 2);
        forward_record(*response, m);
        forward_to_tray(response);
        post_backend_notice();
        return run_step_t::taken;
    }
    if (fiber::msg_as_from<vexnet::reroute_msg_t>(m, args_.socket.get())) {
        send_connection_info();
        return run_step_t::taken;
    }
    if (auto* limit = fiber::msg_as_from<vexnet::block_limit_msg_t>(m, queue)) {
        on_block_limit(limit->limit);
        parts.tunnels.on_block_limit(limit->limit);
        return run_step_t::taken;
    }
    if (prot::packet_ref_t packet = tunnel_packet_of(queue, m)) {
        (void)parts.tunnels.on_packet(packet);
        return run_step_t::taken;
    }
    return run_step_t::passed;
}

service_session_t::run_step_t service_session_t::run_local_step(const fiber::msg_ref_t& m,
                                                                run_parts_t& parts) {
    if (parts.vpn && route_vpn_message(*parts.vpn, args_.queue.get(), ipc_.get(), m))
        return run_step_t::taken;
    if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &quality_timer_)) {
        if (!quality_on_)
            return run_step_t::taken;
        const vexnet::send_queue_t& q = *args_.queue;
        ipc_pkt_11_t quality;
        quality.figures[0] = q.queued();
        quality.figures[1] = q.bw_class();
        quality.figures[2] = q.block_limit();
        quality.figures[3] = q.send_buffer_size();
        quality.rate = q.measured_rate();
        send_to_backend(quality);
        set_quality_timer(true);
        return run_step_t::taken;
    }
    if (auto bandwidth = packet_from<ipc::ipc_pkt_0e_t>(ipc_.get(), m)) {
        // A negative class gives the choice back to the queue.
        const uint32_t previous = args_.queue->set_fixed_class(bandwidth->value);
        log_.info("bandwidth class %d (was %u)", bandwidth->value, previous);
        return run_step_t::taken;
    }
    if (auto rules = packet_from<ipc::ipc_tunnel_rules_pkt_t>(ipc_.get(), m)) {
        const auto* set = dynamic_cast<const tunnel::tcp_tunnel_set_element_t*>(rules->rules.get());
        const auto* script =
            dynamic_cast<const tunnel::tcp_tunnel_script_element_t*>(rules->scripts.get());
        if (set && script) {
            log_.info("tunnel set from the local process: %zu listen, %zu connect ports",
                      set->set.listen_map().size(), set->set.connect_map().size());
            parts.tunnels.set_rules(set->set, script->script);
        } else
            log_.error("tunnel rules of the local process are not readable");
        return run_step_t::taken;
    }
    if (auto script = packet_from<ipc_pkt_55_t>(ipc_.get(), m)) {
        // Kept with its owner and start time, so that stopping it later
        // never signals a process that took the pid over.
        if (set_script_process(script->process, local_process_uid()))
            log_.info("the session's script runs as pid %d", script->process.pid);
        else
            log_.warning("script process %d is not a process of the session's user",
                         script->process.pid);
        return run_step_t::taken;
    }
    if (auto frame = packet_from<prot::session_frame_pkt_t>(ipc_.get(), m)) {
        if (frame->value != 0) {
            log_.info("an item of kind %u from the backend is dropped", frame->value);
            return run_step_t::taken;
        }
        if (frame->payload.size() != 0 && frame->payload.data()[0] == 0x29)
            trace_file_list(frame->payload.data(), uint32_t(frame->payload.size()), 1);
        (void)args_.queue->push(frame->payload.data(), frame->payload.size(),
                                uint8_t(frame->channel), frame->frame_flags);
        record_payload(frame->payload.data(), frame->payload.size(), true);
        return run_step_t::taken;
    }
    if (auto record = packet_from<ipc::ipc_permissions_pkt_t>(ipc_.get(), m)) {
        on_feature_record(*record);
        parts.tunnels.set_allowed(tunnels_allowed());
        tell_vpn_permission(parts);
        return run_step_t::taken;
    }
    if (auto control = packet_from<ipc::ipc_pkt_17_t>(ipc_.get(), m))
        return on_local_control(*control) ? run_step_t::taken : run_step_t::end;
    if (auto request = packet_from<ipc::ipc_pkt_1e_t>(ipc_.get(), m)) {
        on_local_request(*request);
        return run_step_t::taken;
    }
    return run_step_t::passed;
}

service_session_t::run_step_t service_session_t::run_hub_step(const fiber::msg_ref_t& m) {
    if (auto* forward = fiber::msg_as<admission::forward_msg_t>(m)) {
        prot::packet_ref_t packet = forward->packet.load();
        if (auto* item = dynamic_cast<prot::session_frame_pkt_t*>(packet.get()))
            forward_item(*item);
        else
            log_.error("a forwarded message without an item is dropped");
        return run_step_t::taken;
    }
    if (auto* send = fiber::msg_as<admission::send_packet_msg_t>(m)) {
        if (prot::packet_ref_t packet = send->packet.load())
            send_to_peer(*packet);
        return run_step_t::taken;
    }
    if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &retry_timer_)) {
        if (!run_incoming_)
            return run_step_t::taken;
        if (notice_sent_) {
            notice_sent_ = false;
            post_backend_notice();
        }
        retry_timer_.start(retry_timer_ms);
        return run_step_t::taken;
    }
    return run_step_t::passed;
}

}  // namespace service
