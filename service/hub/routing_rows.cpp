// The routing rows of the hub dispatcher.
#include "service/hub/routing_rows.h"

#include <algorithm>

#include "base/log/log.h"
#include "fiber/fiber.h"
#include "ipc/message_packets.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "prot/session_frame.h"
#include "prot/transfer_packets.h"
#include "service/hub/config_flag.h"
#include "service/hub/hub_packets.h"
#include "service/hub/packet_msg.h"
#include "service/hub/service.h"
#include "service/hub/service_packets.h"
#include "service/platform/trace_files.h"
#include "service/sessions/service_session.h"

namespace service {

// Answers to a local process drop the result of ipc_socket_t::send: it
// fails only after the stream reported its close, and that close message
// ends the connection's loop, so the answer has no reader left.

namespace {

using kind_t = ipc::process_kind_t;

constexpr uint32_t print_event_marker = 2;
constexpr uint8_t print_finished = 5;
// The file-transfer trace's direction of print events.
constexpr uint32_t print_direction = 2;

base::logger_t& log() {
    static base::logger_t logger("service routing");
    return logger;
}

uint32_t session_id(const session_entry_t& session) {
    return session.session_fiber() ? fiber::id(session.session_fiber()) : 0;
}

// A pending entry's requester, removed from `pending`; false when no entry
// has `key`.
bool take_pending(std::vector<service_t::pending_request_t>& pending, uint32_t key,
                  process_identity_t& requester) {
    auto it = std::find_if(pending.begin(), pending.end(),
                           [key](const service_t::pending_request_t& p) { return p.key == key; });
    if (it == pending.end())
        return false;
    requester = it->requester;
    pending.erase(it);
    return true;
}

// An answer goes to its requester; one nobody waits for, or whose
// requester is gone, is dropped.
void answer_pending(service_t& service, std::vector<service_t::pending_request_t>& pending,
                    uint32_t key, const prot::packet_ref_t& answer) {
    process_identity_t requester;
    if (take_pending(pending, key, requester) && !service.post_to_process(requester, answer))
        log().info("answer 0x%02x (key %u): its requester %s is gone", answer->type_code(), key,
                   requester.label.c_str());
}

void on_session_item(service_t& service, const prot::packet_ref_t& item, uint32_t session,
                     const process_identity_t& peer, const base::peer_credential_t& credential) {
    if (session == every_own_session) {
        for (const auto& entry : service.sessions)
            if (entry->desktop_session == peer.session)
                if (auto* record = dynamic_cast<service_session_t*>(entry.get()))
                    record->forward_msg_to_session(item);
        return;
    }
    session_entry_t* entry = service.find_session(session);
    if (!entry) {
        log().error("%s: a session packet for session %u, which does not exist", peer.label.c_str(),
                    session);
        return;
    }
    if (!may_reach_session(credential.uid, peer.session, entry->desktop_session)) {
        log().error("%s (uid %u) may not reach session %u of desktop session %u: dropped",
                    peer.label.c_str(), credential.uid, session, entry->desktop_session);
        return;
    }
    if (auto* record = dynamic_cast<service_session_t*>(entry))
        record->forward_msg_to_session(item);
}

void on_print_event(service_t& service, const ipc::ipc_pkt_4f_t& event,
                    const prot::packet_ref_t& packet, const process_identity_t& peer) {
    if (event.a != int32_t(print_event_marker)) {
        log().error("%s: print event with value %d dropped", peer.label.c_str(), event.a);
        return;
    }
    (void)service.post_to_all_connections(uint32_t(kind_t::frontend), event.b, packet);
    (void)service.post_to_all_connections(uint32_t(kind_t::backend), event.b, packet);
    const uint8_t state = event.record.kind;
    if (state == print_finished && service.store() &&
        config_flag_or(*service.store(), "qx.features.file_transfer_log", true))
        ft_trace_printer(trace_location_t{service.is_system()}, state, event.record.data,
                         print_direction);
}

void on_script_process(service_t& service, const ipc_pkt_55_t& report,
                       const process_identity_t& peer, const base::peer_credential_t& credential) {
    session_entry_t* entry = service.find_session(report.session);
    if (!entry) {
        log().warning("%s: script process for session %u, which does not exist", peer.label.c_str(),
                      report.session);
        return;
    }
    // Its pid is signalled when the session ends: only the tray of the
    // session's own desktop session may name it.
    if (peer.kind != uint32_t(kind_t::control) || peer.session != entry->desktop_session) {
        log().warning("%s (uid %u, kind %u) may not name the script process of session %u",
                      peer.label.c_str(), credential.uid, peer.kind, report.session);
        return;
    }
    auto* record = dynamic_cast<service_session_t*>(entry);
    if (!record || !record->set_script_process(report.process, credential.uid))
        log().warning("%s: script process %d of session %u is not a process of uid %u",
                      peer.label.c_str(), report.process.pid, report.session, credential.uid);
    else
        log().info("session %u: its script runs as pid %d", report.session, report.process.pid);
}

void on_backend_request(service_t& service, const ipc::svc_id_list_pkt_t& request,
                        const prot::packet_ref_t& packet, const process_identity_t& peer,
                        ipc::ipc_socket_t& socket) {
    service.backend_broadcast_items.insert(request.ids.begin(), request.ids.end());
    auto owner = std::find_if(service.backend_items_by_process.begin(),
                              service.backend_items_by_process.end(),
                              [&](const service_t::owner_items_t& o) { return o.owner == peer; });
    if (owner == service.backend_items_by_process.end())
        owner = service.backend_items_by_process.insert(service.backend_items_by_process.end(),
                                                        {peer, {}});
    owner->items.insert(owner->items.end(), request.ids.begin(), request.ids.end());
    if (service.post_to_connections(uint32_t(kind_t::backend), any_desktop_session, packet, false))
        service.pending_backend_requests.push_back({request.value, peer});
    else
        // The asker left: a closed socket ends the connection.
        (void)socket.send(ipc::svc_account_value_pkt_t(request.value));
}

void on_clipboard_change(service_t& service, const ipc::svc_session_notice_pkt_t& change,
                         const process_identity_t& peer,
                         const base::peer_credential_t& credential) {
    const uint32_t desktop_session = change.first;
    const uint32_t origin = change.second;
    const session_entry_t* source = service.find_session(origin);
    if (!may_reach_session(credential.uid, peer.session, desktop_session) ||
        (source && !may_reach_session(credential.uid, peer.session, source->desktop_session))) {
        log().error(
            "%s (uid %u): a clipboard change for desktop session %u from session %u "
            "dropped: not the sender's",
            peer.label.c_str(), credential.uid, desktop_session, origin);
        return;
    }
    for (const auto& entry : service.sessions) {
        if (entry->desktop_session != desktop_session)
            continue;
        const uint32_t id = session_id(*entry);
        if (id == origin) {
            log().info("clipboard change not sent back to session %u, where it came from", origin);
            continue;
        }
        auto* record = dynamic_cast<service_session_t*>(entry.get());
        if (!record)
            continue;
        if (change.kind == ipc::svc_session_notice_pkt_t::kind_clipboard) {
            log().info("clipboard contents to session %u", id);
            (void)record->forward_clipboard(
                prot::packet_ref_t(new prot::sess_clipboard_pkt_t(change.item)));
        } else if (change.kind == ipc::svc_session_notice_pkt_t::kind_clipboard_files) {
            log().info("clipboard files to session %u", id);
            (void)record->forward_clipboard_files(
                prot::packet_ref_t(new prot::sess_clip_file_list_pkt_t(1, change.value)));
        }
    }
}

}  // namespace

bool may_reach_session(uint32_t uid, uint32_t sender_session, uint32_t target_session) {
    return uid == 0 || sender_session == target_session;
}

void apply_flag_change(base::hash_map_t<uint32_t, uint8_t>& table, uint32_t op, uint32_t key,
                       uint8_t value) {
    if (op == 0) {
        if (auto* node = table.find(key))
            node->value = value;
        else
            (void)table.insert(key, value);
    } else if (op == 1) {
        (void)table.remove(key);
    }
}

bool handle_routing_row(service_t& service, const fiber::msg_ref_t& m,
                        const process_identity_t& peer, const base::peer_credential_t& credential,
                        ipc::ipc_socket_t& socket) {
    const uint32_t tray = uint32_t(kind_t::control);
    if (auto item = packet_from<prot::session_frame_pkt_t>(&socket, m)) {
        on_session_item(service, prot::packet_ref_t(item.get()), item->channel, peer, credential);
    } else if (auto notice = packet_from<ipc_pkt_1d_t>(&socket, m)) {
        (void)service.post_to_connections(tray, peer.session, prot::packet_ref_t(notice.get()),
                                          false);
    } else if (auto counts = packet_from<ipc_pkt_1a_t>(&socket, m)) {
        (void)service.post_to_all_connections(tray, peer.session, prot::packet_ref_t(counts.get()));
    } else if (auto value = packet_from<ipc::svc_value_pkt_t>(&socket, m)) {
        (void)service.post_to_connections(uint32_t(kind_t::frontend), peer.session,
                                          prot::packet_ref_t(value.get()), false);
    } else if (auto p75 = packet_from<ipc::ipc_pkt_75_t>(&socket, m)) {
        (void)service.post_to_connections(tray, peer.session, prot::packet_ref_t(p75.get()), false);
    } else if (auto event = packet_from<ipc::ipc_pkt_4f_t>(&socket, m)) {
        on_print_event(service, *event, prot::packet_ref_t(event.get()), peer);
    } else if (auto script = packet_from<ipc_pkt_55_t>(&socket, m)) {
        on_script_process(service, *script, peer, credential);
    } else if (auto request = packet_from<ipc::svc_id_list_pkt_t>(&socket, m)) {
        on_backend_request(service, *request, prot::packet_ref_t(request.get()), peer, socket);
    } else if (auto answer = packet_from<ipc::svc_account_value_pkt_t>(&socket, m)) {
        answer_pending(service, service.pending_backend_requests, answer->value,
                       prot::packet_ref_t(answer.get()));
    } else if (auto ask = packet_from<ipc::svc_pair_pkt_t>(&socket, m)) {
        if (service.post_to_connections(tray, peer.session, prot::packet_ref_t(ask.get()), false))
            service.pending_tray_requests.push_back({ask->first, peer});
        else
            // The asker left: a closed socket ends the connection.
            (void)socket.send(ipc::svc_pair_flag_pkt_t(ask->first, ask->second, false));
    } else if (auto reply = packet_from<ipc::svc_pair_flag_pkt_t>(&socket, m)) {
        answer_pending(service, service.pending_tray_requests, reply->first,
                       prot::packet_ref_t(reply.get()));
    } else if (auto flag = packet_from<ipc_pkt_6d_t>(&socket, m)) {
        apply_flag_change(service.flag_table, flag->op, flag->key, flag->value);
        (void)service.post_to_connections(tray, peer.session, prot::packet_ref_t(flag.get()),
                                          false);
    } else if (auto change = packet_from<ipc::svc_session_notice_pkt_t>(&socket, m)) {
        on_clipboard_change(service, *change, peer, credential);
    } else {
        return false;
    }
    return true;
}

}  // namespace service
