// The connection of a local process, from the connect request to its end:
// who the peer is (the namespace's entry, taken only as far as the kernel's
// credential backs it), its first packet, and then either the dispatcher
// (a process hello) or the session request of a front end.
#include <memory>

#include "base/config/config_store.h"
#include "fiber/fiber.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "quiver/fiber_runtime.h"
#include "service/hub/hub_wrappers.h"
#include "service/hub/internal/ipc_connection.h"
#include "service/hub/internal/local_requests.h"
#include "service/hub/local_peer.h"
#include "service/hub/packet_msg.h"
#include "service/hub/service.h"
#include "service/hub/service_msgs.h"
#include "service/sessions/service_session.h"
#include "vexnet/relay_conn.h"
#include "vexnet/socket_exception.h"
#include "vexnet/socket_msgs.h"

namespace service {

// Answers to a local process drop the result of ipc_socket_t::send: it
// fails only after the stream reported its close, and that close message
// ends the connection's loop, so the answer has no reader left.

const char* process_kind_name(uint32_t kind) {
    static const char* const names[] = {"unknown",  "service",        "backend",
                                        "frontend", "control",        "global_settings",
                                        "settings", "message_system", "hub"};
    return kind < 9 ? names[kind] : "unknown";
}

bool identify_local_peer(ipc::ipc_namespace_t& space, const base::process_handle_t& handle,
                         const base::peer_credential_t& credential, process_identity_t& identity) {
    ipc::process_info_t info;
    if (!space.describe_process_locked(handle, info))
        return false;
    namespace_claim_t claim;
    claim.found = true;
    claim.pid = info.handle.pid;
    claim.kind = info.kind;
    claim.session = info.session;
    claim.session_owner = desktop_session_owner(info.session);
    const local_peer_t peer = verify_local_peer(credential, claim);
    identity.handle = handle;
    identity.kind = peer.kind;
    identity.session = peer.desktop_session;
    identity.label =
        peer.registered ? info.text
                        : base::string_t::format("%d (unknown, uid %u)", int(handle.pid), peer.uid);
    return true;
}

bool refuse_duplicate(service_t& service, ipc::ipc_socket_t& socket, fiber::fiber_t* self,
                      const process_identity_t& id, uint32_t flags) {
    // An unregistered process has no kind to be unique in.
    if (!(flags & ipc::ipc_hello_pkt_t::flag_unique) || id.kind == 0)
        return false;
    for (const service_t::connection_t& c : service.connections) {
        if (c.fiber.get() == self || !c.fiber || c.identity.kind != id.kind ||
            c.identity.session != id.session)
            continue;
        base::logger_t("service").info("a second %s of desktop session %u is refused",
                                       process_kind_name(id.kind), id.session);
        // The duplicate is refused whether or not it hears why.
        (void)socket.send(ipc::ipc_hello_reply_pkt_t(1));
        if (id.kind == uint32_t(ipc::process_kind_t::hub))
            fiber::post(c.fiber.get(),
                        fiber::msg_ref_t(new send_packet_msg_t(new ipc::svc_value_pkt_t(2))));
        return true;
    }
    return false;
}

namespace {

// What the first packet of a connection turned out to be.
struct first_packet_t {
    base::ref_ptr_t<ipc::ipc_hello_pkt_t> hello;
    base::ref_ptr_t<ipc::ipc_session_request_pkt_t> request;
    bool quit = false;
    // The connection ended first: why.
    base::string_t closed;
    base::string_t other;  // the name of anything else
};

first_packet_t wait_first_packet(ipc::ipc_stream_t& stream, ipc::ipc_socket_t& socket) {
    first_packet_t first;
    fiber::msg_ref_t m = fiber::receive(true);
    if (!m) {
        first.quit = true;
        return first;
    }
    if (auto* closed = fiber::msg_as_from<vexnet::close_msg_t>(m, &stream)) {
        first.closed = closed->result().to_name();
        return first;
    }
    fiber::msg_ref_t packet = socket.on_message(m);
    first.hello = packet_from<ipc::ipc_hello_pkt_t>(&socket, packet);
    first.request = packet_from<ipc::ipc_session_request_pkt_t>(&socket, packet);
    if (!first.hello && !first.request)
        first.other = packet ? fiber::msg_name(packet.get()) : base::string_t("[undecodable]");
    return first;
}

// The session request of a local process: a record that lives as long
// as the operation its type names, on this fiber.
void serve_session_request(service_t& service, const base::process_handle_t& service_process,
                           const process_identity_t& peer,
                           const base::peer_credential_t& credential, ipc::ipc_stream_t& stream,
                           ipc::ipc_socket_t& socket,
                           const ipc::ipc_session_request_pkt_t& request) {
    base::logger_t log("service");
    base::config_store_t* store = service.store();
    const bool direct = !store ? !(request.flags & ipc::ipc_session_request_pkt_t::flag_no_direct)
                               : direct_allowed(*store, request.flags);
    log.info("session request of %s to %s (%s)", peer.label.c_str(), request.address.text().c_str(),
             direct ? "direct" : "tunnel");
    base::ref_ptr_t<service_session_t> record(
        new service_session_t(service, service_process, request.value));
    service.sessions.push_back(record);
    outgoing_request_t args;
    network_side_t* network = service.network();
    args.manager = network ? network->connection_mgr() : nullptr;
    args.store = store;
    args.direct = direct;
    args.address = request.address;
    args.identity = request.identity;
    args.stream = &stream;
    args.socket = &socket;
    args.account_data = request.account_data;
    args.recording = request.target_text;
    args.uid = credential.uid;
    args.gid = credential.gid;
    switch (request.kind) {
    case local_peer_query:
        log.info("peer query of %s", peer.label.c_str());
        if (args.manager)
            record->query_peer(args);
        else
            // A closed socket ends this connection through its close message.
            (void)socket.send(ipc::ipc_session_info_pkt_t());
        break;
    case local_playback:
        log.info("recording playback for %s", peer.label.c_str());
        record->start_playback(args);
        break;
    case local_outgoing_session: {
        const uint32_t running = service.count_sessions(0, 2);
        if (store && !outgoing_allowed(*store, request.kind, running)) {
            log.info(
                "outgoing session refused: the limit of outgoing sessions is reached (%u "
                "running)",
                running);
            // A closed socket ends this connection through its close message.
            (void)socket.send(ipc::ipc_result_pkt_t(outgoing_limit_reached));
            break;
        }
        log.info("outgoing session of %s", peer.label.c_str());
        if (args.manager)
            record->start_outgoing(args);
        else
            // A closed socket ends this connection through its close message.
            (void)socket.send(ipc::ipc_result_pkt_t(result_not_supported));
        break;
    }
    default: log.info("session request of unknown type %u ignored", request.kind); break;
    }
    record->release_links();
    std::erase(service.sessions, base::ref_ptr_t<session_entry_t>(record.get()));
    log.info("session request of %s ended: %s", peer.label.c_str(),
             record->end_result().to_name().c_str());
}

}  // namespace

void service_t::on_connection(ipc::ipc_stream_t* listener) {
    fiber::fiber_t* self = fiber::current();
    std::unique_ptr<quiver::run_object_t> registration =
        quiver::run_object(quiver::apartment_fiber);
    logger_.info("IPC connection fiber %u starts", fiber::id(self));
    ipc::ipc_stream_ref_t stream(new ipc::ipc_stream_t(vexnet::framing_u32));
    ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(stream.get(), true));
    install_first_packet_set(*socket);
    try {
        stream->accept(*space_, *listener);
        process_identity_t peer;
        const base::peer_credential_t credential = stream->peer_credential();
        if (!identify_local_peer(*space_, stream->peer(), credential, peer)) {
            logger_.warning("process %d (uid %u) is not known to the namespace: not served",
                            int(stream->peer().pid), credential.uid);
        } else {
            logger_.info("connection from %s accepted (pid %d, uid %u)", peer.label.c_str(),
                         int(credential.pid), credential.uid);
            first_packet_t first = wait_first_packet(*stream, *socket);
            if (first.hello) {
                logger_.info("hello from %s (%s, flags %u)", peer.label.c_str(),
                             process_kind_name(peer.kind), first.hello->flags);
                if (!refuse_duplicate(*this, *socket, self, peer, first.hello->flags)) {
                    dispatch(peer, credential, *stream, *socket);
                    if (vexnet::relay_conn_t* relay = network_ ? network_->relay_conn() : nullptr)
                        relay->unsubscribe_notifications(self, 0);
                }
            } else if (first.request) {
                serve_session_request(*this, process_identity_, peer, credential, *stream, *socket,
                                      *first.request);
            } else if (!first.closed.empty()) {
                logger_.info("connection of %s ended before its first packet (%s)",
                             peer.label.c_str(), first.closed.c_str());
            } else if (!first.quit) {
                logger_.warning(
                    "first message %s of %s is neither a hello nor a session "
                    "request: the connection ends",
                    first.other.c_str(), peer.label.c_str());
            }
        }
    } catch (const vexnet::socket_exception_t& e) {
        logger_.warning("IPC connection: %s", e.what());
    }
    socket->unbind();
    stream->close();
    logger_.info("IPC connection fiber %u ends", fiber::id(self));
}

}  // namespace service
