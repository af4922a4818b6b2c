// The "vexnet_connection" fiber: one virtual socket a peer opened to this
// client, from its first message to the end of the session it asked for.
#include <exception>
#include <functional>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "fiber/timer.h"
#include "prot/setup_packets.h"
#include "quiver/vexnet/vexnet_service_host.h"
#include "service/admission/admission_gates.h"
#include "service/admission/admission_msgs.h"
#include "service/hub/packet_msg.h"
#include "service/hub/service.h"
#include "service/sessions/service_session.h"
#include "vexnet/any_socket.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/send_queue.h"
#include "vexnet/socket_exception.h"
#include "vexnet/socket_msgs.h"

namespace service {

namespace {

// A peer that opens a socket and says nothing holds a fiber and a port.
constexpr uint32_t first_message_ms = 30000;
// The largest record a peer may send before it is admitted: the session
// request, proofs, tokens and chat before the local user decides are far
// smaller. The session raises it once admitted.
constexpr uint32_t pre_admission_record_bytes = 32768;

// Refusal: the socket's answer, then the end on channel 3, sent before the
// socket closes.
void refuse(vexnet::any_socket_t& socket, vexnet::send_queue_t& queue, uint32_t outcome,
            result_t result) {
    socket.answer(false, outcome);
    (void)queue.enqueue(prot::sess_end_pkt_t(result), 3, 0);
    queue.pump();
}

// The source address a peer is counted under beside its client ID (its
// IP, port left out): the socket's for a peer reached by IP, the relay's
// view of it for a peer the relay vouches for, so that client IDs rotated
// from one address share the address's count. Empty when the relay told
// no address; a direct peer whose address is unknown shares one entry
// with the others.
base::string_t source_address(const vexnet::any_socket_t& socket) {
    const vexnet::peer_info_t& peer = socket.peer_info();
    const base::string_t host = peer.address.host_text();
    if (peer.client_id != 0)
        return host;
    return host.empty() ? base::string_t("direct") : host;
}

// Waits for the first message from the peer: null when the socket ends,
// the fiber is told to quit or nothing comes in time.
fiber::msg_ref_t first_message(vexnet::any_socket_t& socket, vexnet::send_queue_t& queue,
                               base::logger_t& log, const std::function<bool()>& peer_known) {
    fiber::timer_t deadline;
    deadline.start(first_message_ms);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            return nullptr;
        if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &deadline)) {
            log.info("no first message from the peer in time");
            return nullptr;
        }
        if (fiber::msg_as_from<vexnet::connect_msg_t>(m, &socket)) {
            if (!peer_known())
                return nullptr;
            continue;
        }
        if (auto* closed = fiber::msg_as_from<vexnet::close_msg_t>(m, &socket)) {
            log.info("the peer's socket ended before its request: %s",
                     closed->result().to_name().c_str());
            return nullptr;
        }
        if (auto* error = fiber::msg_as_from<vexnet::error_msg_t>(m, &socket)) {
            log.info("the peer's socket failed before its request: %s",
                     error->result().to_name().c_str());
            return nullptr;
        }
        if (fiber::msg_as_from<base_msg_t>(m, &queue))
            return m;
    }
}

}  // namespace

void service_t::on_session_request() {
    base::logger_t log("service");
    log.info("a virtual socket for a session request");
    network_side_t* network = network_.get();
    vexnet::any_socket_t* acceptor = network ? network->vsock_acceptor() : nullptr;
    vexnet::connection_mgr_t* manager = network ? network->connection_mgr() : nullptr;
    if (!acceptor || !manager || !options_.store) {
        log.warning("a virtual socket arrived without its acceptor");
        return;
    }
    vexnet::any_socket_ref_t socket(new vexnet::any_socket_t(manager, vexnet::framing_varint));
    socket->set_receive_limit(pre_admission_record_bytes);
    socket->set_notify_accepted(true);
    vexnet::send_queue_ref_t queue(new vexnet::send_queue_t(socket.get(), true));
    admission::install_peer_link(*queue);
    rpc_service_->install_rpc_hooks(*queue);
    if (!socket->accept(*acceptor)) {
        log.warning("a virtual socket could not be accepted");
        return;
    }
    base::ref_ptr_t<service_session_t> record;
    // A begun attempt ends exactly once, also when the start throws.
    struct attempt_t {
        admission_throttle_t& throttle;
        bool begun = false;
        admission_peer_t peer;
        void end(uint32_t outcome, bool authenticated) {
            if (begun)
                throttle.end_attempt(peer.client_id, peer.address, outcome, authenticated);
            begun = false;
        }
        ~attempt_t() { end(0, true); }
    } attempt{admission_throttle, false, {}};
    // From the moment its peer is known until its first message, a socket
    // counts among its peer's opening sockets, which are capped.
    struct opening_t {
        admission_throttle_t& throttle;
        uint32_t client_id = 0;
        base::string_t address;
        bool counted = false;
        void end() {
            if (counted)
                throttle.end_opening(client_id, address);
            counted = false;
        }
        ~opening_t() { end(); }
    } opening{admission_throttle, 0, base::string_t(), false};
    try {
        fiber::msg_ref_t first = first_message(*socket, *queue, log, [&] {
            opening.client_id = socket->peer_info().client_id;
            opening.address = source_address(*socket);
            opening.counted = admission_throttle.begin_opening(opening.client_id, opening.address);
            return opening.counted;
        });
        opening.end();
        auto request = packet_from<prot::sess_hello_pkt_t>(queue.get(), first);
        if (!request) {
            // Anything else is the component framework's RPC traffic.
            if (first) {
                socket->set_receive_limit(vexnet::packet_stream_t::max_packet_bytes);
                if (rpc_service_->take_connection(first, socket, queue))
                    return;
                log.info("first message %s is no session request: no service takes it",
                         fiber::msg_name(first.get()).c_str());
            }
            queue = nullptr;
            socket->close();
            return;
        }
        // Checked and counted as what the socket proves: the relay vouches
        // for a client ID; a peer reached by IP has none (0) and its
        // address. The ID a request claims proves nothing.
        const vexnet::peer_info_t& peer_info = socket->peer_info();
        admission_peer_t peer{peer_info.client_id, peer_info.name, source_address(*socket)};
        const admission_verdict_t verdict = check_admission(
            *options_.store, *request, count_sessions(0, 1), admission_throttle, peer);
        if (!verdict.admitted()) {
            refuse(*socket, *queue, verdict.outcome, verdict.result);
            queue = nullptr;
            socket->close();
            return;
        }
        if (!admission_throttle.begin_attempt(peer.client_id, peer.address)) {
            refuse(*socket, *queue, admit_refused_throttled, desk_rt_retry_limit_reached);
            queue = nullptr;
            socket->close();
            return;
        }
        attempt.begun = true;
        attempt.peer = peer;
        record = new service_session_t(*this, process_identity_, uint32_t(request->value));
        sessions.push_back(record);
        session_start_args_t args;
        args.manager = manager;
        args.store = options_.store;
        args.socket = socket;
        args.queue = queue;
        args.identity = request->identity;
        args.level = verdict.level;
        args.session_choice = options_.is_system ? 0 : 1;
        args.peer_caps = request->caps.caps;
        args.peer_platform = platform_word(request->caps);
        args.decided = [&attempt](uint32_t outcome, bool authenticated) {
            attempt.end(outcome, authenticated);
        };
        attempt.end(record->start(args), true);
    } catch (const std::exception& e) {
        log.warning("session socket: %s", e.what());
    }
    if (record) {
        notify_session_ended(*record);
        for (auto it = sessions.begin(); it != sessions.end(); ++it)
            if (it->get() == record.get()) {
                sessions.erase(it);
                break;
            }
        log.info("session of %s ended: %s", record->peer().name.c_str(),
                 record->end_result().to_name().c_str());
    }
    if (queue)
        queue->pump();
    queue = nullptr;
    socket->close();
}

}  // namespace service
