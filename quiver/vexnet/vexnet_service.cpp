#include "quiver/vexnet/vexnet_service.h"

#include <vector>

#include "fiber/timer.h"
#include "quiver/vexnet/rpc_handshake.h"
#include "vexnet/conn_attr.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/socket_msgs.h"

namespace quiver {

vexnet_service_t::vexnet_service_t(uint32_t flags) : flags_(flags), logger_("quiver_vexnet") {
    logger_.set_verbose((flags_ & 0x80) != 0);
}

vexnet_service_t::~vexnet_service_t() { logger_.verbose("network RPC service released"); }

void vexnet_service_t::set_identity(std::unique_ptr<rpc_service_identity_t> identity) {
    identity_ = std::move(identity);
    own_client_id_ = 0;
    if (identity_ && identity_->is_online())
        own_client_id_ = identity_->own_client_id();
}

vexnet_service_t::verdict_t vexnet_service_t::judge_request(uint32_t socket_id,
                                                            const base::string_t& alias,
                                                            uint64_t claimed_id,
                                                            const base::string_t& peer_address) {
    // Only what the relay or the link's certificate proves names the
    // peer: a claimed ID would let any client receive calls meant for
    // another, and win its tie-breaks.
    if (socket_id == 0)
        return verdict_t::reject_unproven;
    if (claimed_id != socket_id)
        return verdict_t::reject_claim;
    if (own_client_id_ == 0)
        return verdict_t::reject_offline;
    if (admits_ && !admits_(socket_id, alias))
        return verdict_t::reject_access;
    const bool known = connecting_.count(socket_id) || connections_.count(socket_id);
    // Of two clients that connect to each other at once, the smaller ID
    // keeps the connection it opened.
    if (known && own_client_id_ < socket_id)
        return verdict_t::reject_tie;
    if (!connections_.count(socket_id) && connections_.size() >= max_connections)
        return verdict_t::reject_full;
    if (!connections_.count(socket_id) && !peer_address.empty()) {
        auto it = per_address_.find(peer_address.c_str());
        if (it != per_address_.end() && it->second >= address_limit_)
            return verdict_t::reject_address;
    }
    return verdict_t::accept;
}

bool vexnet_service_t::register_connection(uint64_t client_id,
                                           const vexnet_service_connection_ref_t& c,
                                           const base::string_t& peer_address) {
    if (connections_.count(client_id)) {
        logger_.error("a second connection to %llu is closed", (unsigned long long)client_id);
        return false;
    }
    connecting_.erase(client_id);
    connections_[client_id] = c;
    if (!peer_address.empty()) {
        address_of_[client_id] = peer_address.c_str();
        ++per_address_[peer_address.c_str()];
    }
    users_.erase(client_id);
    for (auto& [address, listener] : connection_listeners_)
        c->add_listener(address, listener);
    logger_.verbose("connection to %llu registered", (unsigned long long)client_id);
    return true;
}

void vexnet_service_t::unregister_connection(uint64_t client_id,
                                             const vexnet_service_connection_t* c) {
    auto it = connections_.find(client_id);
    if (it == connections_.end() || it->second.get() != c)
        return;
    connections_.erase(it);
    auto from = address_of_.find(client_id);
    if (from != address_of_.end()) {
        auto count = per_address_.find(from->second);
        if (count != per_address_.end() && --count->second == 0)
            per_address_.erase(count);
        address_of_.erase(from);
    }
    users_.erase(client_id);
    closing_.erase(client_id);
    end_idle_wait(client_id);
}

void vexnet_service_t::end_idle_wait(uint64_t client_id) {
    auto it = idle_waits_.find(client_id);
    if (it == idle_waits_.end())
        return;
    fiber::fiber_ref_t waiter = std::move(it->second);
    idle_waits_.erase(it);
    fiber::post(waiter.get(), fiber::msg_ref_t(new fiber::quit_msg_t()));
}

vexnet_service_connection_ref_t vexnet_service_t::connection(uint64_t client_id) const {
    auto it = connections_.find(client_id);
    return it == connections_.end() ? nullptr : it->second;
}

void vexnet_service_t::set_connecting(uint64_t client_id, bool on) {
    if (on)
        connecting_.insert(client_id);
    else
        connecting_.erase(client_id);
}

uint64_t vexnet_service_t::register_client(const rpc_address_t& address,
                                           i_vexnet_service_listener_t* service,
                                           i_vexnet_connection_listener_t* connection) {
    const base::string_t who = rpc_address_text(address);
    if (!clients_.emplace(address, service).second)
        logger_.warning("client %s registered again: its first listener stays", who.c_str());
    if (!connection_listeners_.emplace(address, connection).second)
        logger_.warning("client %s registered again: its first connection listener stays",
                        who.c_str());
    for (auto& [id, c] : connections_)
        c->add_listener(address, connection_listeners_[address]);
    return own_client_id_;
}

size_t vexnet_service_t::user_count(uint64_t client_id) const {
    auto it = users_.find(client_id);
    return it == users_.end() ? 0 : it->second.size();
}

void vexnet_service_t::request_stop(const char* why) {
    logger_.info("network RPC service stops: %s", why);
    if (stop_requested_)
        return;
    stop_requested_ = true;
    // Peers waiting on these connections hear of the end at once.
    const auto connections = std::move(connections_);
    connections_.clear();
    users_.clear();
    closing_.clear();
    while (!idle_waits_.empty())
        end_idle_wait(idle_waits_.begin()->first);
    for (auto& [id, c] : connections)
        c->close(true);
    if (stop_)
        stop_();
}

void vexnet_service_t::quit_event() {
    quit_requested_ = true;
    if (clients_.empty() && connection_listeners_.empty())
        request_stop("quit event");
    else
        logger_.info("quit event: the service stops when its last client goes");
}

void vexnet_service_t::kill_event() { request_stop("kill event"); }

void vexnet_service_t::vexnet_reconnect() {
    if (identity_)
        identity_->reconnect();
}

void vexnet_service_t::on_rpc_address_logout(const rpc_address_logout_t& record) {
    bool erased = false;
    // Copies: releasing and telling peers may end connections meanwhile.
    const auto connections = connections_;
    for (auto& [id, c] : connections) {
        std::vector<rpc_address_t> gone;
        for (auto& [address, listener] : users_[id])
            if (!listener->is_alive())
                gone.push_back(address);
        // The peer first hears of the gone apartments (it drops what they
        // held of its objects), then their uses end.
        c->on_rpc_address_logout(record);
        for (const rpc_address_t& address : gone)
            release_connection(id, address);
        erased = erased || !gone.empty();
    }
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->second->is_alive()) {
            ++it;
            continue;
        }
        it = clients_.erase(it);
        erased = true;
    }
    for (auto it = connection_listeners_.begin(); it != connection_listeners_.end();) {
        if (it->second->is_alive()) {
            ++it;
            continue;
        }
        for (auto& [id, c] : connections_)
            c->remove_listener(it->first);
        it = connection_listeners_.erase(it);
        erased = true;
    }
    if (erased && quit_requested_ && clients_.empty() && connection_listeners_.empty())
        request_stop("quit event, and the last client went");
}

namespace {

template <typename Listener>
void rekey_offline(std::map<rpc_address_t, Listener*>& table, uint64_t client_id) {
    std::vector<std::pair<rpc_address_t, Listener*>> offline;
    for (auto it = table.begin(); it != table.end();) {
        if (it->first.client_id != 0) {
            ++it;
            continue;
        }
        offline.emplace_back(it->first, it->second);
        it = table.erase(it);
    }
    for (auto& [address, listener] : offline) {
        rpc_address_t named = address;
        named.client_id = client_id;
        table.emplace(named, listener);  // one registered online already stays
    }
}

}  // namespace

bool vexnet_service_t::set_storage_object(const base::guid_t& id, const rpc_stub_address_t& stub,
                                          const iface_ptr_t<i_base_t>& object) {
    return objects_.emplace(id, object_record_t{stub, object}).second;
}

iface_ptr_t<i_base_t> vexnet_service_t::get_object(const base::guid_t& id) const {
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second.object;
}

bool vexnet_service_t::unset_storage_object(const base::guid_t& id) {
    return objects_.erase(id) != 0;
}

bool vexnet_service_t::is_connection_expired(uint64_t client_id) const {
    return !connections_.count(client_id) || closing_.count(client_id);
}

vexnet_connection_info_t vexnet_service_t::get_connection_info(uint64_t client_id) const {
    auto it = connections_.find(client_id);
    return it == connections_.end() ? vexnet_connection_info_t()
                                    : it->second->get_connection_info();
}

void vexnet_service_t::online_changed(bool online) {
    if (online) {
        own_client_id_ = identity_ ? identity_->own_client_id() : 0;
        logger_.info("online on vexnet as %llu", (unsigned long long)own_client_id_);
        // Clients that registered while offline are known by addresses
        // without a client ID; records for them name this client's.
        if (own_client_id_) {
            rekey_offline(clients_, own_client_id_);
            rekey_offline(connection_listeners_, own_client_id_);
        }
        for (auto& [address, client] : clients_)
            client->vexnet_connected(own_client_id_);
    } else {
        own_client_id_ = 0;
        logger_.error("offline on vexnet");
        for (auto& [address, client] : clients_)
            client->vexnet_disconnected();
    }
}

void vexnet_service_t::close_requested(uint64_t client_id) {
    auto it = connections_.find(client_id);
    if (it == connections_.end()) {
        logger_.error("close request of %llu without a connection", (unsigned long long)client_id);
        return;
    }
    vexnet_service_connection_ref_t c = it->second;
    if (user_count(client_id)) {
        logger_.verbose("%llu asked to close; still in use", (unsigned long long)client_id);
        c->reject_close();
        return;
    }
    logger_.verbose("%llu asked to close", (unsigned long long)client_id);
    connections_.erase(it);
    users_.erase(client_id);
    closing_.erase(client_id);
    c->close(true);
}

void vexnet_service_t::close_withdrawn(uint64_t client_id) { closing_.erase(client_id); }

rpc_stub_address_t vexnet_service_t::lookup_storage_object(const base::guid_t& id) {
    auto it = objects_.find(id);
    if (it == objects_.end())
        return rpc_stub_address_t();
    rpc_stub_address_t stub = it->second.stub;
    stub.owner.client_id = own_client_id_;
    return stub;
}

}  // namespace quiver

namespace quiver {

namespace {

// The end of one outgoing attempt, for the fiber that waits on it.
class opened_msg_t : public fiber::msg_impl_t<opened_msg_t, fiber::base_msg_t<uint64_t>> {
public:
    static constexpr const char* class_name = "vexnet_opened_msg_t";
    opened_msg_t(uint64_t token, error_code_t result) : msg_impl_t(token), code(result) {}
    error_code_t code;
};

}  // namespace

bool vexnet_service_t::wait_until(const std::function<bool()>& done, uint32_t ms) {
    fiber::timer_t deadline;
    deadline.start(ms);
    fiber::timer_t tick;
    fiber::msg_stash_t kept;
    while (!done()) {
        // The condition changes on other fibers of this thread; a short
        // tick looks again without a message of theirs.
        tick.start(20);
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m)
            return done();
        if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &deadline))
            return done();
        if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &tick))
            continue;
        kept.stash(m);
    }
    return true;
}

vexnet_service_connection_ref_t vexnet_service_t::acquire_connection(
    uint64_t client_id, const rpc_address_t& user, i_vexnet_connection_listener_t* listener) {
    // Set while the relay connection is online.
    if (own_client_id_ == 0)
        throw except_t(rpc_e_disconnected);
    if (!is_client_id(client_id) || client_id == own_client_id_)
        throw except_t(invalid_client_id);
    // Another user's attempt to the same client ends first.
    (void)wait_until([&] { return !connecting_.count(client_id); }, 3 * connect_wait_ms_);
    vexnet_service_connection_ref_t c = connection(client_id);
    if (!c) {
        if (!connecting_.count(client_id) && connections_.size() >= max_connections)
            throw except_t(resource_error);
        connecting_.insert(client_id);
        const uint64_t token = next_token_++;
        fiber::fiber_t* waiter = fiber::current();
        base::ref_ptr_t<vexnet_service_t> self(this);
        fiber::spawn(
            *fiber::current_scheduler(),
            [self, client_id, waiter, token] { self->open_connection(client_id, waiter, token); },
            base::string_t("quiver_vexnet_connect"));
        error_code_t code = e_fail;
        fiber::msg_stash_t kept;
        for (;;) {
            fiber::msg_ref_t m = fiber::receive(false);
            if (!m)
                throw except_t(fiber_quit);
            if (auto* opened = fiber::msg_as<opened_msg_t>(m.get());
                opened && opened->value == token) {
                code = opened->code;
                break;
            }
            kept.stash(m);
        }
        if (code != e_ok) {
            logger_.error("no connection to %llu: %s", (unsigned long long)client_id,
                          error_name(code));
            throw except_t(code);
        }
        c = connection(client_id);
        if (!c)
            throw except_t(rpc_e_disconnected);
    }
    users_[client_id][user] = listener;
    c->add_listener(user, listener);
    return c;
}

void vexnet_service_t::release_connection(uint64_t client_id, const rpc_address_t& user) {
    vexnet_service_connection_ref_t c = connection(client_id);
    if (!c) {
        logger_.warning("release of %llu without a connection", (unsigned long long)client_id);
        return;
    }
    auto& users = users_[client_id];
    if (!users.erase(user))
        logger_.warning("release of %llu by a user that holds none", (unsigned long long)client_id);
    // A registered client keeps hearing from every connection.
    if (!connection_listeners_.count(user))
        c->remove_listener(user);
    if (!users.empty())
        return;
    base::ref_ptr_t<vexnet_service_t> self(this);
    const uint32_t idle = idle_timeout_ms_;
    // An earlier wait of this client's has nothing left to decide.
    end_idle_wait(client_id);
    idle_waits_[client_id] =
        fiber::spawn(
            *fiber::current_scheduler(),
            [self, client_id, c, idle] {
                fiber::timer_t timer;
                timer.start(idle);
                bool expired = false;
                while (fiber::msg_ref_t m = fiber::receive(true))
                    if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &timer)) {
                        expired = true;
                        break;
                    }
                // Ended early: the connection or the service went.
                if (!expired)
                    return;
                auto own = self->idle_waits_.find(client_id);
                if (own != self->idle_waits_.end() && own->second.get() == fiber::current())
                    self->idle_waits_.erase(own);
                // Still the same connection and still unused: ask the peer to
                // close it (it refuses while it has users of its own).
                if (self->connection(client_id) != c || self->user_count(client_id) ||
                    self->closing_.count(client_id) || !c->has_link()) {
                    self->logger_.info("connection to %llu used again or gone: kept as it is",
                                       (unsigned long long)client_id);
                    return;
                }
                self->closing_.insert(client_id);
                try {
                    c->close(false);
                } catch (const except_t&) {
                    self->closing_.erase(client_id);
                }
            },
            base::string_t("quiver_vexnet_idle"))
            .load();
}

error_code_t vexnet_service_t::connect_socket(uint64_t client_id,
                                              const vexnet::any_socket_ref_t& socket,
                                              const vexnet::send_queue_ref_t& queue,
                                              const vexnet::conn_attr_t& attr) {
    socket->connect(vexnet::address_t::from_client_id(uint32_t(client_id)), attr);
    fiber::timer_t deadline;
    deadline.start(connect_wait_ms_);
    bool connected = false;
    fiber::msg_stash_t kept;
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m)
            return fiber_quit;
        if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &deadline))
            return rpc_e_timeout;
        auto* news = fiber::msg_as<vexnet::base_msg_t>(m.get());
        if (news && news->is_from(socket.get())) {
            if (fiber::msg_as<vexnet::connect_msg_t>(m.get()) && !connected) {
                // The peer the socket reached is the one asked for, or no
                // peer of ours.
                if (socket->peer_info().client_id != client_id)
                    return e_fail;
                connected = true;
                send_handshake(*queue, own_client_id_, rpc_handshake_t::request);
                continue;
            }
            if (auto* closed = fiber::msg_as<vexnet::close_msg_t>(m.get())) {
                const error_code_t code = vexnet_service_connection_t::code_of(closed->result());
                return code == e_ok ? socket_closed : code;
            }
            if (auto* error = fiber::msg_as<vexnet::error_msg_t>(m.get())) {
                const error_code_t code = vexnet_service_connection_t::code_of(error->result());
                return code == e_ok ? socket_closed : code;
            }
            continue;
        }
        if (auto answer = handshake_from(queue.get(), m))
            return judge_answer(*answer, client_id);
        kept.stash(m);
    }
}

void vexnet_service_t::open_connection(uint64_t client_id, fiber::fiber_t* waiter, uint64_t token) {
    auto tell = [&](error_code_t code) {
        fiber::post(waiter, fiber::msg_ref_t(new opened_msg_t(token, code)));
    };
    vexnet::connection_mgr_t* manager = identity_ ? identity_->connection_manager() : nullptr;
    if (!manager) {
        connecting_.erase(client_id);
        tell(rpc_e_disconnected);
        return;
    }
    vexnet::any_socket_ref_t socket(new vexnet::any_socket_t(manager, vexnet::framing_varint));
    vexnet::send_queue_ref_t queue(new vexnet::send_queue_t(socket.get(), true));
    install_handshake_reader(*queue);
    // The socket moves to a direct link when one comes up (calls then skip
    // the relay's round), unless this service or the user's setting keeps
    // connections on the relay.
    vexnet::conn_attr_t attr;
    if (!(flags_ & flag_relay_only) && manager->direct_allowed())
        attr.add(vexnet::conn_attr_t::direct);
    error_code_t code = connect_socket(client_id, socket, queue, attr);
    if (code == connection_rejected) {
        // The rejecting side leaves the close of this socket to this side:
        // one close per tunnel.
        queue = nullptr;
        socket->close();
        // Only a peer with the smaller ID rejects a tie: it keeps the
        // connection it opens to this side, registered here soon. From a
        // larger one a rejection is a refusal (its access list, its limit)
        // to report now, not after the connect wait as a time-out, unless
        // the connection both use registered meanwhile.
        if (client_id < own_client_id_) {
            logger_.verbose("%llu keeps its own connection", (unsigned long long)client_id);
            code = wait_until([&] { return connections_.count(client_id) != 0; }, connect_wait_ms_)
                       ? e_ok
                       : rpc_e_timeout;
        } else if (connections_.count(client_id)) {
            code = e_ok;
        }
        connecting_.erase(client_id);
        tell(code);
        return;
    }
    if (code != e_ok) {
        connecting_.erase(client_id);
        tell(code);
        queue = nullptr;
        socket->close();
        return;
    }
    vexnet_service_connection_ref_t c(new vexnet_service_connection_t(
        flags_, own_client_id_, client_id, this, this, socket, queue, false));
    c->set_peer_initiated(false);
    if (!register_connection(client_id, c)) {
        connecting_.erase(client_id);
        tell(e_ok);  // the one registered meanwhile serves
        c->attach(nullptr, nullptr);
        queue = nullptr;
        socket->close();
        return;
    }
    tell(e_ok);
    c->run();
    unregister_connection(client_id, c.get());
    c->attach(nullptr, nullptr);
    queue = nullptr;
    socket->close();
}

}  // namespace quiver
