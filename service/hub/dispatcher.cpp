// The dispatcher of one announced local process: it enters the connection
// in the registry, binds the packets a local process may send, hands over
// the signed client configuration when that is switched on, greets the
// process by its kind and then handles its packets and the hub's messages
// one at a time, in arrival order, until the connection closes or the
// fiber is told to quit.
#include <algorithm>

#include "abook/online_monitor.h"
#include "account/account_info.h"
#include "account/account_relay_client.h"
#include "base/config/config_store.h"
#include "base/prot/data_writer.h"
#include "discovery/engine.h"
#include "discovery/wol/wol_service.h"
#include "fiber/msg.h"
#include "fiber/timer.h"
#include "ipc/discovery_ipc.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "prot/dispatch.h"
#include "prot/session_frame.h"
#include "quiver/except.h"
#include "service/handoff/handoff_rows.h"
#include "service/hub/account_adapter.h"
#include "service/hub/config_flag.h"
#include "service/hub/dispatcher.h"
#include "service/hub/hub_packets.h"
#include "service/hub/hub_wrappers.h"
#include "service/hub/internal/control_rows.h"
#include "service/hub/internal/local_requests.h"
#include "service/hub/packet_msg.h"
#include "service/hub/routing_rows.h"
#include "service/hub/service.h"
#include "service/hub/service_msgs.h"
#include "telemetry/client_events.h"
#include "telemetry/components.h"
#include "telemetry/spine/notification_service.h"
#include "telemetry/spine/notifications.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/relay_answers.h"
#include "vexnet/relay_config.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/socket_msgs.h"

namespace service {

// Answers to a local process drop the result of ipc_socket_t::send: it
// fails only after the stream reported its close, and that close message
// ends the connection's loop, so the answer has no reader left.

connection_state_t::connection_state_t() = default;
connection_state_t::~connection_state_t() = default;

namespace {

// A data message of the connection's stream as the socket decodes it; any
// other message unchanged.
fiber::msg_ref_t decoded(ipc::ipc_socket_t& socket, const fiber::msg_ref_t& m) {
    return socket.on_message(m);
}

// IPC 0x03 carrying `packet` for the session whose fiber id is `session`.
prot::packet_ref_t session_item(uint32_t session, const prot::packet_t& packet) {
    auto* item = new prot::session_frame_pkt_t;
    prot::packet_ref_t ref(item);
    item->set_packet(packet);
    item->channel = session;
    return ref;
}

// IPC 0x27 from a pass of the online monitor: a quit reads as a closed
// connection, and only a pass that succeeded carries states.
ipc_pkt_27_t online_states(const abook::state_update_msg_t& update) {
    ipc_pkt_27_t states;
    states.result = update.result == result_quit ? vexnet_closed : update.result;
    if (states.result.succeeded())
        for (const abook::online_pair_t& pair : update.pairs)
            states.states.push_back({pair.client_id, pair.state});
    return states;
}

// IPC 0x59 op 0 for a state of the relay connector.
ipc_pkt_59_t connect_state_report(const vexnet::connector_state_t& state) {
    vexnet::connector_address_record_t record;
    record.state = state.kind;
    record.result = state.result;
    return ipc_pkt_59_t(ipc_pkt_59_t::op_state, record);
}

}  // namespace

void connection_state_t::watch_connect_state(bool on) {
    if (!relay || on == watching_connect_state)
        return;
    if (on)
        relay->watch_connect_state();
    else
        relay->unwatch_connect_state();
    watching_connect_state = on;
}

void service_t::send_lookup_answer(const vexnet::relay_pkt_07_t& answer,
                                   ipc::ipc_socket_t& socket) {
    ipc_pkt_1c_t found;
    found.result = answer.result;
    found.peer = answer.peer;
    auto pending =
        std::find_if(pending_lookups_.begin(), pending_lookups_.end(),
                     [&](const pending_lookup_t& p) { return p.request_id == answer.request_id; });
    // An answer nobody waits for still goes out, with an empty address.
    if (pending != pending_lookups_.end()) {
        found.address = pending->address;
        pending_lookups_.erase(pending);
    }
    // The asker gone, nobody needs the answer; its close ends the connection.
    (void)socket.send(found);
}

desktop_accounts_t& service_t::desktop_accounts() {
    if (!desktop_accounts_)
        desktop_accounts_ = std::make_unique<desktop_accounts_t>(options_.store);
    return *desktop_accounts_;
}

base::ref_ptr_t<account_link_t> service_t::desktop_account_link(uint32_t desktop_session) {
    return desktop_accounts().link(desktop_session);
}

void service_t::forget_account_info(uint32_t desktop_session) {
    const bool remain =
        std::any_of(connections.begin(), connections.end(),
                    [&](const connection_t& c) { return c.identity.session == desktop_session; });
    desktop_accounts().forget(desktop_session, remain);
}

void service_t::refresh_session_accounts(uint32_t desktop_session) {
    desktop_accounts_t& accounts = desktop_accounts();
    account_info_t info;
    const bool known = accounts.get(desktop_session, info);
    logger_.info("account information of desktop session %u refreshed (%s)", desktop_session,
                 known ? "known" : "none");
    if (accounts.refresh)
        accounts.refresh(desktop_session, info);
}

telemetry::client_event_sender_t& service_t::client_events() {
    if (!client_events_)
        client_events_ = std::make_unique<telemetry::client_event_sender_t>(
            [this] { return network_ && network_->relay_conn(); },
            [this](uint32_t event_class, const base::string_t& text) {
                if (vexnet::relay_conn_t* relay = network_ ? network_->relay_conn() : nullptr)
                    relay->send_telemetry_event(event_class, text);
            });
    return *client_events_;
}

account::account_relay_client_t& service_t::account_client() {
    if (!account_client_)
        account_client_ = std::make_unique<account::account_relay_client_t>(
            network_ ? network_->relay_conn() : nullptr, options_.store);
    return *account_client_;
}

account_adapter_t& service_t::account_adapter(uint32_t key) {
    std::unique_ptr<account_adapter_t>& slot = account_adapters_[key];
    if (!slot) {
        account_adapter_env_t env;
        env.client = &account_client();
        env.store = options_.store;
        env.set_info = [this](uint32_t k, const account_info_t& info) {
            set_account_info(k, info);
        };
        env.get_info = [this](uint32_t k, account_info_t& info) {
            return get_account_info(k, info);
        };
        env.find_cache = [this](uint32_t k) { return get_desktop_account_cache(k); };
        env.framework = true;
        env.relay = network_ ? network_->relay_conn() : nullptr;
        slot = std::make_unique<account_adapter_t>(key, std::move(env));
        // A handler set before (tests) stays.
        base::ref_ptr_t<account_link_t> link = desktop_account_link(key);
        if (!link->handler())
            link->set_handler(slot.get());
    }
    return *slot;
}

void service_t::set_account_info(uint32_t key, const account_info_t& info) {
    desktop_accounts().set(key, info);
    // Without a published cache the record reaches it at the tray's next
    // greeting.
    if (quiver::iface_ptr_t<account::i_account_info_cache_t> cache =
            get_desktop_account_cache(key)) {
        try {
            cache->set_account_info(info);
            notify_account_changed(key);
        } catch (const quiver::except_t& e) {
            logger_.warning("the account cache of key %u is not reachable: %s", key, e.name());
        }
    }
}

void service_t::notify_account_changed(uint32_t desktop_session) {
    // Each GUI process reads the cache's file itself, and learns of another
    // process's write only from this notice.
    const prot::packet_ref_t notice(new ipc::ipc_account_changed_pkt_t());
    for (const ipc::process_kind_t kind :
         {ipc::process_kind_t::frontend, ipc::process_kind_t::backend,
          ipc::process_kind_t::global_settings, ipc::process_kind_t::settings})
        (void)post_to_all_connections(uint32_t(kind), desktop_session, notice);
}

bool service_t::get_account_info(uint32_t key, account_info_t& info) {
    if (desktop_accounts().held(key, info))
        return true;
    // A restarted service holds nothing yet, while the tray's cache still
    // has the account whose token is to be refreshed.
    quiver::iface_ptr_t<account::i_account_info_cache_t> cache = get_desktop_account_cache(key);
    if (!cache)
        return false;
    try {
        info = cache->get_account_info();
    } catch (const quiver::except_t& e) {
        logger_.warning("the account cache of key %u is not reachable: %s", key, e.name());
        info = account_info_t();
        return false;
    }
    if (info.empty())
        return false;
    desktop_accounts().set(key, info);
    return true;
}

quiver::iface_ptr_t<account::i_account_info_cache_t> service_t::get_desktop_account_cache(
    uint32_t desktop_session) {
    if (options_.account_cache)
        return options_.account_cache(desktop_session);
    return account::find_account_info_cache(desktop_session);
}

prot::packet_ref_t service_t::build_account_packet(uint32_t) {
    // The packet carries no account record yet: status 0 says the hello
    // was taken.
    return prot::packet_ref_t(new ipc::ipc_hello_reply_pkt_t(0));
}

void service_t::dispatch(const process_identity_t& peer, const base::peer_credential_t& credential,
                         ipc::ipc_stream_t& stream, ipc::ipc_socket_t& socket) {
    fiber::fiber_t* self = fiber::current();

    // Registration; the clean-ups run on every way out.
    add_connection(self, peer, credential);
    struct clean_up_t {
        service_t& service;
        fiber::fiber_t* self;
        uint32_t session;
        ~clean_up_t() {
            service.remove_connection(self);
            service.forget_account_info(session);
        }
    } clean_up{*this, self, peer.session};

    // Binding; data that came before it is parsed now, in order. The
    // account link's own wrapper goes on first, so that no early account
    // request is lost.
    install_hub_packet_set(socket);
    desktop_account_link(peer.session)->attach(socket);
    (void)account_adapter(peer.session);
    socket.process_pending();

    if (!hand_over_configuration(peer.label.c_str(), socket))
        return;
    connection_state_t state;
    greet(peer, state, socket);
    if (peer.kind == uint32_t(ipc::process_kind_t::control))
        connection_hook_.on_control_connected();
    connection_hook_.on_connection_start(socket);
    const bool quit = serve(peer, credential, stream, socket, state);
    end_connection(peer, quit, state, socket);
    if (quit)
        connection_hook_.on_connection_end();
}

bool service_t::hand_over_configuration(const char* label, ipc::ipc_socket_t& socket) {
    // The signed client configuration goes first when it is switched on;
    // what the process sends before it confirms is handled after the
    // greeting, in its order.
    base::ref_ptr_t<vexnet::relay_pkt_3d_t> configuration;
    if (options_.store &&
        config_flag_or(*options_.store, "qx.features.vexnet_config_layer", false) &&
        signed_configuration)
        configuration = signed_configuration();
    if (!configuration)
        return true;
    fiber::fiber_t* self = fiber::current();
    // A closed socket ends this connection through its close message.
    (void)socket.send(ipc_pkt_62_t(configuration.get(), 0, 0));
    fiber::msg_stash_t set_aside(self);
    // A process that does not take configurations never confirms: it is
    // served without the confirmation after a while rather than never.
    fiber::timer_t patience;
    patience.start(config_handover_ms);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m) {
            logger_.info("%s: told to quit while the configuration was handed over", label);
            return false;
        }
        if (auto* expired = fiber::msg_as<fiber::timer_t::expired_msg_t>(m);
            expired && expired->value == &patience) {
            logger_.warning("%s did not confirm the configuration within %u ms", label,
                            config_handover_ms);
            break;
        }
        m = decoded(socket, m);
        if (!m)
            continue;
        if (packet_from<ipc_pkt_63_t>(&socket, m))
            break;
        logger_.warning("%s: %s before the configuration was taken: kept for later", label,
                        fiber::msg_name(m.get()).c_str());
        set_aside.stash(m);
    }
    // Set-aside messages come before what waits in the mailbox now.
    while (fiber::msg_ref_t rest = fiber::poll(self, false))
        set_aside.stash(rest);
    set_aside.flush();
    return true;
}

void service_t::greet(const process_identity_t& peer, connection_state_t& state,
                      ipc::ipc_socket_t& socket) {
    state.account_link = desktop_account_link(peer.session);
    // The processes of the desktop session read its account from the
    // cache; what the service holds goes there first.
    // The cache is reached from the adapter's fiber, which has a framework
    // runtime.
    account_info_t held;
    if (desktop_accounts().held(peer.session, held))
        account_adapter(peer.session).hand_over_held();
    const uint32_t control_kind = uint32_t(ipc::process_kind_t::control);
    if (peer.kind == control_kind) {
        logger_.info("the tray of desktop session %u is process %d", peer.session,
                     int(peer.handle.pid));
        tray_seen = true;
    }
    if (std::erase(account_refresh_pending, peer.session) != 0)
        refresh_session_accounts(peer.session);
    state.account_packet = build_account_packet(peer.session);
    greeting_facts_t facts;
    facts.kind = peer.kind;
    facts.discovery = discovery_ != nullptr;
    facts.backend_items = !backend_broadcast_items.empty();
    for (uint8_t code : greeting_packets(facts))
        send_greeting_packet(code, state, socket);
    logger_.info("%s greeted", peer.label.c_str());
    fiber::fiber_t* self = fiber::current();
    state.relay = network_ ? network_->relay_conn() : nullptr;
    state.desktop_session = peer.session;
    // The latest greeted connection hears of the message of the day.
    if (state.relay)
        state.relay->set_motd_receiver(self);
    if (options_.store) {
        vexnet::relay_conn_t* relay = state.relay;
        state.online_source =
            std::make_unique<abook::relay_online_source_t>([relay] { return relay; });
        state.online_monitor = std::make_unique<abook::online_monitor_t>(
            *state.online_source, *options_.store, abook::online_monitor_t::service_interval_ms());
    }
    state.backoff = std::make_unique<fiber::backoff_timer_t>();
    // A front end follows the relay connection's state from the start.
    if (peer.kind == uint32_t(ipc::process_kind_t::frontend))
        state.watch_connect_state(true);
    // Notification hubs are per user: the account side finds the active
    // user's by uid, so the key is the kernel-verified uid of the process,
    // never its desktop session number.
    uint32_t user = 0;
    bool known = false;
    for (const connection_t& c : connections)
        if (c.fiber.get() == self) {
            user = c.credential.uid;
            known = true;
            break;
        }
    if (!known)
        return;
    if (notifications_)
        notifications_->post_ensure(user);
    // The user's hub exists from the first connection of one of its
    // processes on.
    (void)telemetry::ensure_notification_service(user);
}

void service_t::send_greeting_packet(uint8_t code, const connection_state_t& state,
                                     ipc::ipc_socket_t& socket) {
    switch (code) {
    case ipc_pkt_1a_t::type_code:
        // The greeting goes on either way: a closed socket ends the connection.
        (void)socket.send(ipc_pkt_1a_t(int32_t(sessions.size()),
                                       int32_t(count_sessions(1, 1) + count_sessions(1, 2))));
        break;
    case ipc_pkt_6f_t::type_code: {
        ipc_pkt_6f_t flags;
        flags.flags = flag_table;
        // The greeting goes on either way: a closed socket ends the connection.
        (void)socket.send(flags);
        break;
    }
    // The greeting goes on either way: a closed socket ends the connection.
    case ipc::ipc_hello_reply_pkt_t::type_code: (void)socket.send(*state.account_packet); break;
    case ipc_pkt_07_t::type_code:
        // The greeting goes on either way: a closed socket ends the connection.
        (void)socket.send(ipc_pkt_07_t(base::config_store_t::all_layers));
        break;
    case ipc::discovery_ipc_state_t::type_code:
        // The greeting goes on either way: a closed socket ends the connection.
        (void)socket.send(ipc::discovery_ipc_state_t(discovery_->state()));
        break;
    case ipc::svc_id_list_pkt_t::type_code:
        // The greeting goes on either way: a closed socket ends the connection.
        (void)socket.send(ipc::svc_id_list_pkt_t(
            0, 0,
            std::vector<uint64_t>(backend_broadcast_items.begin(), backend_broadcast_items.end())));
        break;
    default: break;
    }
}

bool service_t::serve(const process_identity_t& peer, const base::peer_credential_t& credential,
                      ipc::ipc_stream_t& stream, ipc::ipc_socket_t& socket,
                      connection_state_t& state) {
    const char* label = peer.label.c_str();
    while (fiber::msg_ref_t received = fiber::receive(true)) {
        const fiber::msg_ref_t m = decoded(socket, received);
        if (!m || connection_hook_.take_message(peer, socket, m))
            continue;
        if (auto* forward = fiber::msg_as<forward_packet_msg_t>(m)) {
            if (prot::packet_ref_t p = forward->packet.load())
                // The process left: a closed socket ends the connection.
                (void)socket.send(*session_item(forward->session, *p));
        } else if (auto* send = fiber::msg_as<send_packet_msg_t>(m)) {
            if (prot::packet_ref_t p = send->packet.load())
                // The process left: a closed socket ends the connection.
                (void)socket.send(*p);
        } else if (handle_control_row(*this, m, peer, credential, socket) ||
                   handle_routing_row(*this, m, peer, credential, socket) ||
                   handle_handoff_row(*this, m, peer, state, socket)) {
        } else if (auto* closed = fiber::msg_as_from<vexnet::close_msg_t>(m, &stream)) {
            logger_.info("connection of %s ended (%s)", label, closed->result().to_name().c_str());
            return false;
        } else if (on_relay_message(m, state, socket) || on_roster_message(m, state, socket)) {
        } else if (!serve_watch_and_state(m, label, state, socket)) {
            logger_.info("%s from %s is not handled", fiber::msg_name(m.get()).c_str(), label);
        }
    }
    return true;
}

bool service_t::serve_watch_and_state(const fiber::msg_ref_t& m, const char* label,
                                      connection_state_t& state, ipc::ipc_socket_t& socket) {
    if (auto watch = packet_from<ipc_pkt_1b_t>(&socket, m)) {
        on_watch_request(*watch, state, socket);
    } else if (auto* answer = vexnet::conn::answer_of_type(m, vexnet::relay_pkt_07_t::type_code)) {
        send_lookup_answer(*static_cast<vexnet::relay_pkt_07_t*>(answer->response.get()), socket);
    } else if (auto list = packet_from<ipc_pkt_26_t>(&socket, m)) {
        if (state.online_monitor)
            state.online_monitor->update_ids(list->client_ids, list->param);
        else
            logger_.info("%s: online states asked for without a configuration", label);
    } else if (auto* pass = fiber::msg_as<abook::state_update_msg_t>(m)) {
        // A report: a process gone needs none; a closed socket ends the connection.
        (void)socket.send(online_states(*pass));
    } else if (auto request = packet_from<ipc_pkt_59_t>(&socket, m)) {
        if (!state.relay)
            logger_.info("%s: connection state asked for without a relay connection", label);
        if (request->op == ipc_pkt_59_t::op_subscribe)
            state.watch_connect_state(true);
        else if (request->op == ipc_pkt_59_t::op_unsubscribe)
            state.watch_connect_state(false);
    } else if (auto* changed = fiber::msg_as<vexnet::relay_ntf::connect_state_changed_msg_t>(m)) {
        // A report: a process gone needs none; a closed socket ends the connection.
        (void)socket.send(connect_state_report(changed->state));
    } else if (auto hello = packet_from<ipc::ipc_hello_pkt_t>(&socket, m)) {
        logger_.info("hello again from %s (flags %u): ignored", label, hello->flags);
    } else if (packet_from<ipc_pkt_63_t>(&socket, m)) {
        // Outside the configuration handshake it means nothing.
    } else {
        return false;
    }
    return true;
}

void service_t::end_connection(const process_identity_t& peer, bool quit, connection_state_t& state,
                               ipc::ipc_socket_t& socket) {
    fiber::fiber_t* self = fiber::current();
    // A quit drops the requests the process still waits on; after a close
    // they stay until their answer comes.
    if (quit) {
        logger_.info("%s: told to quit", peer.label.c_str());
        auto mine = [&](const pending_request_t& r) { return r.requester == peer; };
        std::erase_if(pending_backend_requests, mine);
        std::erase_if(pending_tray_requests, mine);
    }
    state.watch_connect_state(false);
    // The message of the day goes on to the latest other connection rather
    // than to a fiber that no longer serves anyone.
    if (state.relay && state.relay->motd_receiver().get() == self) {
        fiber::fiber_t* next = nullptr;
        for (const connection_t& c : connections)
            if (c.fiber.get() != self)
                next = c.fiber.get();
        state.relay->set_motd_receiver(next);
    }
    // Listener keys go with the connection: the relay would post to a
    // fiber that no longer serves anyone.
    if (state.relay)
        for (uint32_t key : state.notification_keys)
            state.relay->unsubscribe_notifications(self, key);
    state.relay = nullptr;
    state.backoff->stop();
    state.online_monitor.reset();
    fiber::join_and_reset(state.poller);
    for (const fiber::fiber_ref_t& registration : state.registrations)
        fiber::join(registration.get());
    state.account_packet = prot::packet_ref_t();
    if (state.account_link)
        state.account_link->detach(socket);
    state.account_link = base::ref_ptr_t<account_link_t>();
}

}  // namespace service
