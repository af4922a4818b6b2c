// Outgoing sessions of a local process: the record dials the peer over a
// virtual socket, wakes it when it is offline and the requester asks,
// relays the authentication between the peer and the requester (who
// holds the password), then runs the session with the requester in the
// backend's place. A peer query stops after the peer's answer.
#include <algorithm>
#include <atomic>

#include "base/config/config_store.h"
#include "base/system/session_provider.h"
#include "fiber/timer.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/session_frame.h"
#include "prot/setup_packets.h"
#include "service/admission/admission_msgs.h"
#include "service/hub/config_flag.h"
#include "service/hub/hub_packets.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "service/sessions/service_session.h"
#include "vexnet/any_socket.h"
#include "vexnet/blob_msg.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/relay_conn.h"
#include "vexnet/send_queue.h"
#include "vexnet/socket_msgs.h"

namespace service {

namespace {

constexpr uint16_t default_port = 7070;
constexpr uint32_t connect_ms = 60000;
constexpr uint32_t answer_ms = 57500;
constexpr uint32_t authentication_ms = 600000;
constexpr uint32_t busy_peer_ms = 7500;
constexpr uint32_t first_wake_ms = 10000;
constexpr uint32_t next_wake_ms = 5000;
constexpr uint32_t wake_attempts = 11;

constexpr result_t client_offline{result_category_general, 12};
constexpr result_t client_offline_waking{result_category_general, 21};
constexpr result_t wol_no_device{result_category_general, 22};
constexpr result_t wol_not_supported{result_category_general, 23};

std::atomic<uint32_t> outgoing_wait_divisor{1};

constexpr uint8_t chat_type = 0x1b;

}  // namespace

uint32_t relay_busy_pause_ms(uint32_t answers_before) {
    // The relay refills a look-up every 100 ms at its usual rate: the
    // first pause covers that, later ones back off to 1.6 s.
    return relay_busy_first_pause_ms << std::min<uint32_t>(answers_before, 4);
}

bool service_session_t::busy_relay_pause(uint32_t ms) {
    fiber::timer_t pause;
    pause.start(ms);
    for (;;) {
        fiber::msg_ref_t m = next_message();
        if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &pause))
            return true;
        // The refused socket's own end belongs to nobody now.
        if (m && (fiber::msg_as_from<vexnet::close_msg_t>(m, args_.socket.get()) ||
                  fiber::msg_as_from<vexnet::error_msg_t>(m, args_.socket.get())))
            continue;
        if (!handle_event(m, false))
            return false;
    }
}

void set_outgoing_wait_divisor(uint32_t divisor) {
    outgoing_wait_divisor = divisor == 0 ? 1 : divisor;
}

uint32_t outgoing_wait_ms(uint32_t ms) {
    const uint32_t scaled = ms / outgoing_wait_divisor.load();
    return scaled == 0 ? 1 : scaled;
}

void service_session_t::take_requester(const outgoing_request_t& request) {
    outgoing_ = request;
    args_.manager = request.manager;
    args_.store = request.store;
    args_.identity = request.identity;
    set_session_fiber(fiber::current());
    desktop_session = base::session_provider_get()->current_session();
    backend_link_ = request.stream;
    ipc_ = request.socket;
    if (ipc_)
        admission::install_backend_link(*ipc_);
}

void service_session_t::post_tray_text(const base::string_t& text) {
    post_to_tray(desktop_session, prot::packet_ref_t(new ipc_pkt_1d_t(1, text, 0)));
}

result_t service_session_t::request_wake(uint32_t client_id) {
    vexnet::relay_conn_ref_t relay =
        args_.manager ? args_.manager->get_relay_conn() : vexnet::relay_conn_ref_t();
    const result_t r = relay ? relay->wol_request_value(client_id) : result_not_supported;
    if (r.succeeded())
        return r;
    result_t told = r;
    if (r == vexnet_not_found)  // no device to wake
        told = wol_no_device;
    else if (r == vexnet_not_supported)
        told = wol_not_supported;
    log_.info("the relay does not wake %u: %s", client_id, r.to_name().c_str());
    send_to_backend(ipc::ipc_session_end_pkt_t(told, client_id));
    return r;
}

void service_session_t::announce_session() {
    ipc::ipc_session_info_pkt_t info;
    info.code = args_.level <= 1 ? 0 : args_.level == 2 ? 2 : 6;
    info.caps.caps = args_.peer_caps;
    info.caps.os_kind = uint16_t(args_.peer_platform);
    info.caps.major = uint16_t(args_.peer_platform >> 16);
    info.caps.minor = uint16_t(args_.peer_platform >> 32);
    info.caps.patch = uint16_t(args_.peer_platform >> 48);
    if (args_.socket) {
        info.attributes = args_.socket->attr();
        info.option_word = args_.socket->opts();
    }
    send_to_backend(info);
}

bool service_session_t::wait_backend_reply(uint8_t& flag, base::string_t& text) {
    for (;;) {
        fiber::msg_ref_t m = next_message();
        if (!m) {
            // Told to quit: nothing runs after the wait.
            (void)handle_event(m, false);
            return false;
        }
        if (auto ready = packet_from<ipc::ipc_recording_outgoing_pkt_t>(ipc_.get(), m)) {
            flag = ready->auto_start ? 1 : 0;
            text = ready->path;
            return true;
        }
        if (!handle_event(m, true))
            return false;
    }
}

uint32_t service_session_t::connect_outgoing(uint32_t request_kind, bool keepalive,
                                             uint32_t* offline_id) {
    vexnet::address_t address = outgoing_.address;
    if (address.is_endpoint() && !address.has_ports())
        (void)address.add_port(default_port);
    vexnet::conn_attr_t attr;
    if (outgoing_.direct)
        attr.add(vexnet::conn_attr_t::direct);
    auto open_socket = [&] {
        if (args_.socket)
            args_.socket->close();
        args_.queue = nullptr;
        args_.socket = new vexnet::any_socket_t(args_.manager, vexnet::framing_varint);
        args_.queue = new vexnet::send_queue_t(args_.socket.get(), true);
        args_.socket->set_length_mode(vexnet::framing_varint);
        args_.socket->set_keepalive(keepalive);
        admission::install_peer_link(*args_.queue);
        if (address.has_ports())
            log_.info("connecting to %s (port %u)", address.host_text().c_str(),
                      address.first_port());
        else
            log_.info("connecting to %s (no port)", address.to_string().c_str());
        args_.socket->connect(address, attr, outgoing_.account_data);
    };
    open_socket();
    auth_timer_.start(outgoing_wait_ms(connect_ms));
    uint32_t busy_answers = 0;
    for (;;) {
        fiber::msg_ref_t m = next_message();
        if (!m) {
            (void)handle_event(m, false);
            stop_timers();
            return 1;
        }
        const void* socket = args_.socket.get();
        if (fiber::msg_as_from<vexnet::connect_msg_t>(m, socket))
            break;
        // Offline, whether the socket thinks it can be woken or not: the
        // wake loop asks the relay either way.
        const auto* offline = fiber::msg_as_from<vexnet::error_offline_msg_t>(m, socket);
        const auto* wakeable = fiber::msg_as_from<vexnet::offline_msg_t>(m, socket);
        // The relay answers the look-up of a client it knows but that is
        // not online with vexnet_client_offline: offline as well.
        const auto* failed = fiber::msg_as_from<vexnet::error_msg_t>(m, socket);
        const bool unreachable = failed && !offline && failed->result() == vexnet_client_offline &&
                                 address.kind() == vexnet::address_client_id;
        if (offline || wakeable || unreachable) {
            const uint32_t id = offline    ? offline->client_id
                                : wakeable ? wakeable->client_id
                                           : address.client_id();
            log_.info("the peer %u is offline", id);
            stop_timers();
            if (offline_id)
                *offline_id = id;
            return 2;
        }
        // The relay meters look-ups and refuses those beyond its rate:
        // sessions started one after another must not fail for that, so
        // the look-up is made again once the relay had time to refill.
        if (failed && failed->result() == vexnet_overload && busy_answers < relay_busy_retries) {
            const uint32_t pause_ms = relay_busy_pause_ms(busy_answers++);
            log_.info("the relay refuses the look-up for now: again in %u ms", pause_ms);
            if (!busy_relay_pause(pause_ms)) {
                stop_timers();
                return 1;
            }
            open_socket();
            continue;
        }
        if (!handle_event(m, false)) {
            stop_timers();
            return 1;
        }
    }

    send_to_backend(ipc::ipc_pkt_14_t(ipc::ipc_14_connected));
    prot::client_caps_t caps = prot::client_caps_t::own();
    caps.caps = local_.caps;
    prot::sess_hello_pkt_t hello(outgoing_.identity, 0, caps, prot::ipc_properties_t(), channels());
    hello.min_version = 1;
    hello.max_version = 4;
    // The request's kind (1 a session, 2 a query) rides in the option byte.
    hello.option = uint8_t(request_kind);
    send_to_peer(hello);
    auth_timer_.start(outgoing_wait_ms(answer_ms));

    const void* queue = args_.queue.get();
    base::ref_ptr_t<prot::sess_hello_reply_pkt_t> reply;
    while (!reply) {
        fiber::msg_ref_t m = next_message();
        if (!m) {
            (void)handle_event(m, false);
            stop_timers();
            return 1;
        }
        if ((reply = packet_from<prot::sess_hello_reply_pkt_t>(queue, m)))
            break;
        if (auto* blob = fiber::msg_as_from<vexnet::blob_msg_t>(m, queue)) {
            send_frame(blob->bytes, blob->channel);
            continue;
        }
        if (auto frame = packet_from<prot::session_frame_pkt_t>(ipc_.get(), m)) {
            (void)args_.queue->push(frame->payload.data(), frame->payload.size(), 3, 0);
            continue;
        }
        if (!handle_event(m, false)) {
            stop_timers();
            return 1;
        }
    }
    args_.level = reply->version;
    args_.peer_caps = reply->caps.caps;
    args_.peer_platform = platform_word(reply->caps);
    peer_ = reply->identity;
    if (reply->flags & 1) {
        // The peer is busy with another session: give it a moment.
        send_to_backend(ipc::ipc_pkt_14_t(ipc::ipc_14_peer_busy));
        if (!fiber::sleep(outgoing_wait_ms(busy_peer_ms))) {
            (void)handle_event(nullptr, false);
            stop_timers();
            return 1;
        }
    }
    const vexnet::peer_info_t& info = args_.socket->peer_info();
    apply_socket_peer(peer_, info.client_id, info.name, info.address.host_text());
    ipc::ipc_session_features_pkt_t described;
    described.identity = peer_;
    described.caps = reply->caps;
    described.attributes = args_.socket->attr();
    described.option_word = args_.socket->opts();
    send_to_backend(described);
    stop_timers();
    send_connection_info();
    return 0;
}

bool service_session_t::authenticate_outgoing() {
    answered_ = false;
    const void* queue = args_.queue.get();
    const ipc::ipc_socket_t* requester = ipc_.get();
    const base::shared_buffer_t fingerprint = args_.socket->peer_info().fingerprint;
    for (;;) {
        fiber::msg_ref_t m = next_message();
        if (!m) {
            (void)handle_event(m, false);
            return false;
        }
        if (packet_from<sess_raw_05_t>(queue, m))
            return true;
        if (auto notice = packet_from<prot::sess_pkt_18_t>(queue, m)) {
            if (notice->kind == prot::sess_pkt_18_t::kind_admission)
                send_to_backend(ipc::ipc_auth_request_pkt_t(
                    fingerprint, (notice->flags & prot::sess_pkt_18_t::flag_option) != 0));
            else
                log_.info("notice of kind %u during the authentication", notice->kind);
        } else if (auto challenge = packet_from<prot::sess_pkt_03_t>(queue, m)) {
            send_to_backend(ipc::ipc_auth_request_pkt_t(
                ipc::ipc_auth_request_pkt_t::authenticate, challenge->value, challenge->flag,
                fingerprint, challenge->first, challenge->second));
        } else if (packet_from<sess_raw_4a_t>(queue, m)) {
            send_to_backend(ipc::ipc_auth_request_pkt_t(ipc::ipc_auth_request_pkt_t::two_factor, 0,
                                                        false, fingerprint, {}, {}));
        } else if (auto token = packet_from<prot::sess_pkt_1a_t>(queue, m)) {
            send_to_backend(ipc::ipc_auth_pkt_t(0, token->block, fingerprint));
        } else if (auto credential = packet_from<ipc::ipc_auth_pkt_t>(requester, m)) {
            const uint32_t method = credential->kind == 1 ? 2 : credential->kind == 2 ? 4 : 1;
            send_to_peer(prot::sess_pkt_1a_t(credential->block, method));
        } else if (auto answer = packet_from<ipc::ipc_password_answer_pkt_t>(requester, m)) {
            send_to_peer(prot::sess_pkt_04_t(answer->block_a, answer->block_b, answer->flag));
        } else if (auto code = packet_from<ipc::ipc_pkt_51_t>(requester, m)) {
            send_to_peer(prot::sess_pkt_4b_t(code->text));
        } else if (auto frame = packet_from<prot::session_frame_pkt_t>(requester, m)) {
            // Chat passes both ways before the peer accepts.
            const uint32_t length = frame->payload.size();
            if (length != 0 && frame->payload.data()[0] == chat_type) {
                (void)args_.queue->push(frame->payload.data(), length, uint8_t(frame->channel),
                                        frame->frame_flags);
            } else if (!handle_event(m, false)) {
                return false;
            }
        } else if (auto* blob = fiber::msg_as_from<vexnet::blob_msg_t>(m, queue)) {
            if (blob->bytes.size() != 0 && blob->bytes.data()[0] == chat_type)
                send_frame(blob->bytes, blob->channel);
            else if (!handle_event(m, false))
                return false;
        } else if (auto command = packet_from<ipc::ipc_pkt_17_t>(requester, m);
                   command && command->command == 15) {
            post_tray_text(command->text_c);
        } else if (!handle_event(m, false)) {
            return false;
        }
    }
}

bool service_session_t::wake_loop(uint32_t client_id, bool keepalive) {
    fiber::timer_t wake_timer;
    uint32_t attempts = 0;
    bool online = false;
    for (;;) {
        fiber::msg_ref_t m = next_message();
        if (!m) {
            (void)handle_event(m, false);
            return false;
        }
        if (packet_from<ipc::ipc_wake_pkt_t>(ipc_.get(), m)) {
            send_to_backend(ipc::ipc_session_end_pkt_t(client_offline_waking, client_id));
            if (!request_wake(client_id).succeeded()) {
                log_.info("waking %u failed: the session ends", client_id);
                return false;
            }
            wake_timer.start(outgoing_wait_ms(first_wake_ms));
            attempts = 1;
            continue;
        }
        if (!fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &wake_timer)) {
            if (!handle_event(m, false))
                return false;
            continue;
        }
        if (!online) {
            vexnet::relay_conn_ref_t relay = args_.manager->get_relay_conn();
            vexnet::peer_info_t info;
            const result_t found =
                relay ? relay->lookup_peer(vexnet::address_t::from_client_id(client_id), info, {},
                                           false)
                      : result_not_supported;
            online = found.succeeded() && (info.flags & vexnet::peer_info_t::flag_online) != 0;
            log_.info("look-up %u of %u: %s, flags %u", attempts, client_id,
                      found.to_name().c_str(), info.flags);
        }
        if (online) {
            log_.info("the peer %u is online: connecting again", client_id);
            switch (connect_outgoing(1, keepalive, nullptr)) {
            case 0: return true;
            case 1: return false;
            default: continue;  // a new wake request connects again at once
            }
        }
        if (attempts >= wake_attempts) {
            log_.info("the peer %u did not come online after %u look-ups", client_id, attempts);
            send_to_backend(ipc::ipc_session_end_pkt_t(client_offline, client_id));
            continue;
        }
        ++attempts;
        if (!request_wake(client_id).succeeded()) {
            log_.info("waking %u failed: the session ends", client_id);
            return false;
        }
        wake_timer.start(outgoing_wait_ms(next_wake_ms));
    }
}

void service_session_t::release_links() {
    args_.queue = nullptr;
    // Told to quit, the socket's own fiber is told as well: waiting for it
    // here would hold the scheduler's quit up.
    if (args_.socket && end_result_ != desk_rt_quit)
        args_.socket->close();
    args_.socket = nullptr;
    // The requester's channel belongs to its connection fiber again.
    ipc_ = nullptr;
    backend_link_ = nullptr;
    outgoing_.stream = nullptr;
    outgoing_.socket = nullptr;
}

void service_session_t::start_outgoing(const outgoing_request_t& request) {
    kind = 2;
    take_requester(request);
    const bool keepalive =
        args_.store && config_flag_or(*args_.store, "qx.vexnet.keepalive", false);
    const bool wol = !args_.store || config_flag_or(*args_.store, "qx.features.wol", true);
    uint32_t offline = 0;
    switch (connect_outgoing(1, keepalive, &offline)) {
    case 0: break;
    case 1: return;
    default:
        send_to_backend(ipc::ipc_session_end_pkt_t(client_offline, offline));
        if (!wol || !wake_loop(offline, keepalive))
            return;
    }
    send_to_backend(ipc::ipc_pkt_14_t(ipc::ipc_14_authenticating));
    auth_timer_.start(outgoing_wait_ms(authentication_ms));
    const bool accepted = authenticate_outgoing();
    answered_ = true;
    if (!accepted)
        return;
    stop_timers();
    announce_session();
    set_account_data(outgoing_.account_data, true);
    admission_timer_.start(outgoing_wait_ms(admission_timer_ms));
    uint8_t recording = 0;
    base::string_t text;
    if (!wait_backend_reply(recording, text))
        return;
    stop_timers();
    recording_ = recording != 0 && (channels() & channel_deskrt) != 0;
    session_text_ = text;
    log_.info("outgoing session to %s (%u) runs", peer_.name.c_str(), peer_.number);
    run();
}

void service_session_t::query_peer(const outgoing_request_t& request) {
    kind = 4;
    outgoing_request_t query = request;
    query.account_data = base::shared_buffer_t();
    take_requester(query);
    if (connect_outgoing(2, false, nullptr) != 0)
        send_to_backend(ipc::ipc_session_info_pkt_t());
}

}  // namespace service
