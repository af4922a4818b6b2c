#include "vexnet/connection_mgr.h"

#include <algorithm>
#include <list>

#include "base/crypto/crypto.h"
#include "base/text/encoding.h"
#include "base/text/string_containers.h"
#include "base/time/clock.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/direct_setup.h"
#include "vexnet/host_identity.h"
#include "vexnet/peer_conn.h"
#include "vexnet/peer_info.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_tunnel.h"
#include "vexnet/tcp_socket.h"
#include "vexnet/tls_holders.h"
#include "vexnet/tls_identity.h"
#include "vexnet/tls_stream.h"

namespace vexnet {

namespace {

// qx.vexnet.listen_port changed (posted from the store's thread).
class listen_port_changed_msg_t : public fiber::msg_impl_t<listen_port_changed_msg_t> {
public:
    static constexpr const char* class_name = "listen_port_changed_msg_t";
};

}  // namespace

// ---- conn_fiber_closure_t ----

connection_mgr_t::conn_fiber_closure_t::conn_fiber_closure_t(connection_mgr_t* manager,
                                                             const tcp_socket_ref_t& socket,
                                                             bool punched)
    : manager_(manager), block_(new block_t()) {
    block_->socket.assign(socket.get());
    block_->punched = punched;
}

connection_mgr_t::conn_fiber_closure_t::conn_fiber_closure_t(const conn_fiber_closure_t& other)
    : manager_(other.manager_), block_(new block_t()) {
    block_->socket.assign(other.block_->socket.load().get());
    block_->punched = other.block_->punched;
}

connection_mgr_t::conn_fiber_closure_t::~conn_fiber_closure_t() = default;

void connection_mgr_t::conn_fiber_closure_t::operator()() const {
    tcp_socket_ref_t socket = block_->socket.load();
    manager_->serve_incoming(socket, block_->punched);
}

// ---- construction ----

connection_mgr_t::connection_mgr_t(base::config_store_t& store,
                                   const base::string_t& custom_client_id,
                                   const base::string_t& client_source,
                                   const base::string_t& agent_text)
    : logger_("connection_mgr"),
      store_(store),
      scheduler_(fiber::current_scheduler()),
      proxy_finder_(read_u16("qx.vexnet.proxy.min_search_interval", 60000)),
      custom_client_id_(custom_client_id),
      client_source_(client_source),
      agent_text_(agent_text) {
    make_identity();
    fiber_ = fiber::spawn(
        *scheduler_, [this] { run(); }, "connection_mgr");
    start_relay_conn();
    watching_ = store_.watch_keys(base::string_t("qx.vexnet.listen_port"), this);
}

connection_mgr_t::~connection_mgr_t() {
    logger_.info("connection manager ends");
    if (watching_)
        store_.unwatch_keys(this);
    // A handshake still running would use the manager after it went.
    for (const fiber::fiber_ref_t& f : incoming_)
        if (f->state() != fiber::state_ended)
            fiber::join(f.get());
    incoming_.clear();
    const uint32_t direct = conn_table_stop_all(direct_conns_);
    const uint32_t managed = conn_table_stop_all(managed_conns_);
    const uint32_t tunnels = conn_table_stop_all(relay_tunnels_);
    if (managed)
        logger_.warning("%u managed connections still in use", managed);
    if (direct)
        logger_.warning("%u direct connections still in use", direct);
    if (tunnels)
        logger_.warning("%u relay tunnels still in use", tunnels);
    if (relay_conn_ref_t relay = relay_conn_.load()) {
        relay->unsubscribe(fiber_.load().get(), true);
        relay->stop();
    }
    relay_conn_.reset();
    if (acceptor_v4_)
        acceptor_v4_->stop();
    if (acceptor_v6_)
        acceptor_v6_->stop();
    acceptor_v4_.reset();
    acceptor_v6_.reset();
    fiber::join_and_reset(fiber_);
}

uint64_t connection_mgr_t::now_us() const { return scheduler_->now_ms() * 1000u; }

base::string_t connection_mgr_t::read_text(const char* key) const {
    base::string_t text;
    if (!store_.get_from(base::config_store_t::all_layers, base::string_t(key), text, nullptr,
                         nullptr))
        text.clear();
    return text;
}

uint16_t connection_mgr_t::read_u16(const char* key, uint16_t fallback) const {
    base::string_t text;
    uint32_t value = 0;
    if (!store_.get_from(base::config_store_t::all_layers, base::string_t(key), text, nullptr,
                         nullptr))
        return fallback;
    if (!base::string_to_u32(text, value) || value > 65535) {
        logger_.error("%s: \"%s\" is no port number; %u is used", key, text.c_str(),
                      unsigned(fallback));
        return fallback;
    }
    return uint16_t(value);
}

void connection_mgr_t::make_identity() {
    tls_identity_t identity;
    load_or_make_identity(store_, identity);
    fingerprint_text_ = identity.fingerprint;
    base::ref_ptr_t<dh_params_holder_t> dh(new dh_params_holder_t());
    tls_context_ref_t relay = make_relay_tls_context(store_, identity);
    relay->set_dh_params(dh->get());
    if (!agent_text_.empty())
        relay->set_agent_text(agent_text_);
    tls_context_ref_t peer = make_peer_tls_context(store_, identity);
    peer->set_dh_params(dh->get());
    tls_lock_.lock();
    relay_tls_ = relay;
    peer_tls_ = peer;
    tls_lock_.unlock();
}

void connection_mgr_t::reload_identity() { make_identity(); }

tls_context_ref_t connection_mgr_t::relay_tls() const {
    tls_lock_.lock();
    tls_context_ref_t copy = relay_tls_;
    tls_lock_.unlock();
    return copy;
}

tls_context_ref_t connection_mgr_t::peer_tls() const {
    tls_lock_.lock();
    tls_context_ref_t copy = peer_tls_;
    tls_lock_.unlock();
    return copy;
}

void connection_mgr_t::start_relay_conn() {
    relay_conn_ref_t relay(new relay_conn_t(this, store_, relay_tls(), proxy_finder_,
                                            custom_client_id_, client_source_));
    relay_conn_.assign(relay.get());
    relay->subscribe(fiber_.load().get());
    relay->start();
}

relay_conn_ref_t connection_mgr_t::get_relay_conn() const { return relay_conn_.load(); }

void connection_mgr_t::set_short_timeouts(bool on) {
    if (relay_conn_ref_t relay = get_relay_conn())
        (void)relay->set_short_timeouts(on);
}

// ---- messages and the manager loop ----

void connection_mgr_t::post_self(fiber::msg_t* message) {
    fiber::msg_ref_t m(message);
    if (fiber::fiber_ref_t f = fiber_.load())
        fiber::post(f.get(), m);
}

void connection_mgr_t::reconnect() { post_self(new mgr::reconnect_msg_t()); }
void connection_mgr_t::suspend_connections() { post_self(new mgr::suspend_connections_msg_t()); }
void connection_mgr_t::resume_connections() { post_self(new mgr::resume_connections_msg_t()); }
void connection_mgr_t::resume_connections_after_server_change() {
    post_self(new mgr::resume_connections_after_server_change_msg_t());
}
void connection_mgr_t::force_cleanup(bool immediate) {
    force_cleanup_pending_ = immediate;
    logger_.info("clean-up requested%s", immediate ? " at once" : "");
    post_self(new mgr::force_cleanup_msg_t());
}

void connection_mgr_t::on_key_changed(const base::string_t&, int32_t) {
    post_self(new listen_port_changed_msg_t());
}

void connection_mgr_t::run() {
    fiber::timer_t cleanup_timer;
    logger_.info("connection manager runs");
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            break;
        if (m->is<mgr::schedule_cleanup_msg_t>()) {
            logger_.debug("clean-up in %u s", cleanup_delay_ms_ / 1000);
            cleanup_timer.stop();
            cleanup_timer.start(cleanup_delay_ms_);
        } else if (m->is<mgr::reconnect_msg_t>()) {
            logger_.info("reconnecting the relay connection");
            if (relay_conn_ref_t relay = get_relay_conn())
                relay->request_reconnect();
        } else if (m->is<mgr::force_cleanup_msg_t>()) {
            cleanup();
        } else if (m->is<mgr::suspend_connections_msg_t>()) {
            relay_conn_ref_t relay = get_relay_conn();
            if (!relay || !relay->is_running())
                continue;
            logger_.info("suspending every connection");
            relay->stop();
            (void)conn_table_stop_all(relay_tunnels_);
            (void)conn_table_stop_all(direct_conns_);
            (void)conn_table_stop_all(managed_conns_);
        } else if (m->is<mgr::resume_connections_msg_t>()) {
            relay_conn_ref_t relay = get_relay_conn();
            if (relay && !relay->is_running()) {
                logger_.info("resuming the relay connection");
                relay->start();
            }
        } else if (m->is<mgr::resume_connections_after_server_change_msg_t>()) {
            relay_conn_ref_t relay = get_relay_conn();
            if (relay && relay->is_running())
                continue;
            logger_.info("a new relay connection after a server change");
            if (relay)
                relay->unsubscribe(fiber::current(), true);
            start_relay_conn();
        } else if (m->is<listen_port_changed_msg_t>()) {
            on_listen_port_changed();
        } else if (m->is<fiber::timer_t::expired_msg_t>() &&
                   fiber::msg_field0<fiber::timer_t*>(*m) == &cleanup_timer) {
            cleanup();
        } else if (m->is<conn::connect_msg_t>()) {
            const base::string_t name =
                conn_name(static_cast<conn::base_msg_t*>(m.get())->connection());
            if (!name.empty())
                logger_.info("%s connected", name.c_str());
        } else if (m->is<conn::close_msg_t>()) {
            auto* c = static_cast<conn::close_msg_t*>(m.get());
            const base::string_t name = conn_name(c->connection());
            if (!name.empty())
                logger_.info("%s closed: %s", name.c_str(), c->reason.to_name().c_str());
        } else if (m->is<conn::disconnect_msg_t>()) {
        } else {
            base::string_t name;
            m->name(name);
            logger_.info("message %s dropped", name.c_str());
        }
    }
    cleanup_timer.stop();
    logger_.info("connection manager loop ends");
}

base::string_t connection_mgr_t::conn_name(const client_conn_t* connection) const {
    if (connection == relay_conn_.load().get())
        return base::string_t("the main relay connection");
    auto& self = const_cast<connection_mgr_t&>(*this);
    if (auto* e = self.direct_conns_.find_conn(connection))
        return base::string_t::format("direct connection %s", e->key.to_string().c_str());
    if (auto* e = self.managed_conns_.find_conn(connection))
        return base::string_t::format("managed connection %s", base::to_hex(e->key).c_str());
    if (auto* e = self.relay_tunnels_.find_conn(connection))
        return base::string_t::format("relay tunnel %s", e->key.c_str());
    return base::string_t();
}

namespace {

template <typename K>
void sweep(conn_table_t<K>& table, uint64_t now, uint64_t threshold, const char* what,
           const base::logger_t& logger) {
    if (table.empty())
        return;
    const size_t before = table.count();
    auto& entries = table.entries();
    std::list<conn_entry_t<K>> removed;
    for (auto it = entries.begin(); it != entries.end();) {
        base::ref_ptr_t<client_conn_t> c = it->conn.load();
        const bool closed = c && c->state() == client_conn_t::state_closed;
        const bool idle = it->use_count == 0 && it->last_use_us + threshold <= now;
        auto next = std::next(it);
        if (closed || idle)
            removed.splice(removed.end(), entries, it);
        it = next;
    }
    logger.info("clean-up of %s: %u of %u removed", what, unsigned(removed.size()),
                unsigned(before));
    // Their fibers must not outlive the manager that they report to. The
    // stops wait, so the table is no longer walked then.
    for (auto& e : removed)
        if (base::ref_ptr_t<client_conn_t> c = e.conn.load())
            c->stop();
}

}  // namespace

void connection_mgr_t::cleanup() {
    const bool force = force_cleanup_pending_;
    force_cleanup_pending_ = false;
    const uint64_t threshold = force ? 0 : idle_threshold_us;
    const uint64_t now = now_us();
    ++cleanups_run_;
    sweep(managed_conns_, now, threshold, "managed connections", logger_);
    sweep(direct_conns_, now, threshold, "direct connections", logger_);
    sweep(relay_tunnels_, now, threshold, "relay tunnels", logger_);
}

// ---- shared connections ----

template <typename K>
client_conn_ref_t connection_mgr_t::take_entry(conn_table_t<K>& table, const K& key,
                                               const char* what, const base::string_t& key_text) {
    auto* e = table.find_key(key);
    if (!e)
        return nullptr;
    ++e->use_count;
    e->last_use_us = now_us();
    logger_.info("%s %s reused (%u users)", what, key_text.c_str(), e->use_count);
    return e->conn.load();
}

client_conn_ref_t connection_mgr_t::get_relay_tunnel(const base::string_t& server_text) {
    relay_conn_ref_t relay = get_relay_conn();
    if (relay && relay->server_text() == server_text) {
        logger_.info("relay tunnel %s: the main relay connection", server_text.c_str());
        return client_conn_ref_t(relay.get());
    }
    if (client_conn_ref_t c = take_entry(relay_tunnels_, server_text, "relay tunnel", server_text))
        return c;
    logger_.info("new relay tunnel to %s", server_text.c_str());
    client_conn_ref_t c(new relay_tunnel_conn_t(this, store_, relay_tls(), server_text,
                                                custom_client_id_, client_source_));
    c->subscribe(fiber_.load().get());
    c->start();
    relay_tunnels_.append(server_text, 1, c.get(), now_us());
    return c;
}

client_conn_ref_t connection_mgr_t::get_direct_conn(const address_t& address) {
    const base::string_t text = address.to_string();
    if (client_conn_ref_t c = take_entry(direct_conns_, address, "direct connection", text))
        return c;
    logger_.info("new direct connection to %s", text.c_str());
    client_conn_ref_t c(new direct_client_conn_t(this, peer_tls(), address, client_source_));
    c->subscribe(fiber_.load().get());
    c->start();
    direct_conns_.append(address, 1, c.get(), now_us());
    return c;
}

client_conn_ref_t connection_mgr_t::get_managed_conn(const base::shared_buffer_t& fingerprint,
                                                     uint32_t client_id, uint8_t flag) {
    const base::string_t text = base::to_hex(fingerprint);
    if (client_conn_ref_t c = take_entry(managed_conns_, fingerprint, "managed connection", text))
        return c;
    logger_.info("new managed connection for %s", text.c_str());
    base::ref_ptr_t<managed_client_conn_t> managed(new managed_client_conn_t(
        this, address_t::from_client_id(client_id), flag, peer_tls(), fingerprint, client_source_));
    if (direct_link_timeout_ms_)
        managed->connector()->set_link_timeout(direct_link_timeout_ms_);
    client_conn_ref_t c(managed.get());
    c->subscribe(fiber_.load().get());
    c->start();
    managed_conns_.append(fingerprint, 1, c.get(), now_us());
    return c;
}

client_conn_ref_t connection_mgr_t::find_managed_conn(const base::shared_buffer_t& fingerprint) {
    auto* e = managed_conns_.find_key(fingerprint);
    return e ? e->conn.load() : nullptr;
}

client_conn_ref_t connection_mgr_t::acquire_connection(client_conn_t* connection) {
    auto take = [this](auto* e) {
        ++e->use_count;
        e->last_use_us = now_us();
        return e->conn.load();
    };
    if (auto* e = direct_conns_.find_conn(connection))
        return take(e);
    if (auto* e = managed_conns_.find_conn(connection))
        return take(e);
    if (auto* e = relay_tunnels_.find_conn(connection))
        return take(e);
    return nullptr;
}

void connection_mgr_t::release_connection(const client_conn_ref_t& connection) {
    if (!connection || connection.get() == relay_conn_.load().get())
        return;
    auto give = [this](auto* e) {
        if (e->use_count == 0)
            return;
        if (--e->use_count == 0) {
            e->last_use_us = now_us();
            post_self(new mgr::schedule_cleanup_msg_t());
        }
    };
    if (auto* e = direct_conns_.find_conn(connection.get()))
        give(e);
    else if (auto* e2 = managed_conns_.find_conn(connection.get()))
        give(e2);
    else if (auto* e3 = relay_tunnels_.find_conn(connection.get()))
        give(e3);
}

// ---- notes and settings ----

void connection_mgr_t::note_peer(const address_t& address, int32_t accepting) {
    if (!address.is_valid()) {
        logger_.error("peer note for the invalid address %s dropped", address.to_string().c_str());
        return;
    }
    for (peer_note_t& n : peer_notes_)
        if (n.peer == address) {
            n.accepting = accepting;
            return;
        }
    peer_notes_.push_back({address, accepting});
}

bool connection_mgr_t::find_peer_note(const address_t& address, int32_t& accepting) const {
    for (const peer_note_t& n : peer_notes_)
        if (n.peer == address) {
            accepting = n.accepting;
            return true;
        }
    return false;
}

bool connection_mgr_t::direct_allowed() const {
    base::string_t text;
    bool on = false;
    if (!store_.get_from(base::config_store_t::all_layers, base::string_t("qx.vexnet.direct"), text,
                         nullptr, nullptr))
        return false;
    return base::string_to_bool(text, on) && on;
}

base::string_t connection_mgr_t::relay_method_name() const {
    relay_conn_ref_t relay = get_relay_conn();
    return relay ? relay->connector().method_text() : base::string_t();
}

// ---- virtual ports ----

uint16_t connection_mgr_t::allocate_port(const fiber::fiber_ref_t& owner) {
    if (port_uses_.empty())
        port_uses_.assign(65536, 0);
    auto taken = [this](uint16_t port) { return port_uses_[port] != 0; };
    uint16_t n = next_port_ < first_virtual_port ? first_virtual_port : next_port_;
    next_port_ = uint16_t(n + 1);
    // One full cycle at most: with every port taken the allocation fails
    // instead of spinning on the scheduler thread.
    for (uint32_t tried = 0; taken(n); ++tried) {
        if (tried >= 65536 - first_virtual_port) {
            logger_.error("no free virtual port");
            return 0;
        }
        n = uint16_t(n + 1);
        if (n < first_virtual_port)
            n = first_virtual_port;
        next_port_ = uint16_t(n + 1);
    }
    ports_.push_back({n, owner});
    ++port_uses_[n];
    return n;
}

fiber::fiber_ref_t connection_mgr_t::find_port_owner(uint16_t port) const {
    for (const port_entry_t& e : ports_)
        if (e.port == port)
            return e.owner;
    return nullptr;
}

void connection_mgr_t::release_port(uint16_t port) {
    auto it = std::find_if(ports_.begin(), ports_.end(),
                           [port](const port_entry_t& e) { return e.port == port; });
    if (it == ports_.end())
        return;
    ports_.erase(it);
    --port_uses_[port];
}

void connection_mgr_t::set_default_acceptor(const fiber::fiber_ref_t& acceptor) {
    if (default_acceptor_.load().get() != acceptor.get())
        default_acceptor_.assign(acceptor.get());
}

bool connection_mgr_t::try_set_default_acceptor(const fiber::fiber_ref_t& acceptor) {
    if (default_acceptor_.load())
        return false;
    default_acceptor_.assign(acceptor.get());
    return true;
}

fiber::fiber_ref_t connection_mgr_t::default_acceptor() const { return default_acceptor_.load(); }

port_registration_t::port_registration_t(connection_mgr_t* manager)
    : manager_(manager), port_(manager->allocate_port(fiber::fiber_ref_t(fiber::current()))) {}

port_registration_t::~port_registration_t() {
    if (port_)
        manager_->release_port(port_);
}

acceptor_registration_t::acceptor_registration_t(connection_mgr_t* manager)
    : manager_(manager),
      registered_(manager->try_set_default_acceptor(fiber::fiber_ref_t(fiber::current()))) {}

acceptor_registration_t::~acceptor_registration_t() {
    if (registered_)
        manager_->set_default_acceptor(nullptr);
}

// ---- listen ports and acceptors ----

void connection_mgr_t::add_listen_port(uint16_t port, uint32_t selector, uint32_t scope,
                                       uint32_t family) {
    listen_ports_.add({port, scope, selector, uint8_t(family)});
}

void connection_mgr_t::remove_listen_port(uint16_t port, uint32_t selector, uint32_t family) {
    listen_port_table_t::iterator_t it = listen_ports_.find(port, selector, family);
    if (it.index < listen_ports_.count())
        listen_ports_.erase(it);
}

uint16_t connection_mgr_t::local_listen_port() const {
    for (const listen_port_t& p : listen_ports_.ports())
        if (p.selector == listen_port_t::selector_main && p.scope == listen_port_t::scope_listening)
            return p.port;
    return default_listen_port;
}

bool connection_mgr_t::listening_enabled() const {
    return read_u16("qx.vexnet.listen_socket", 2) != 0;
}

void connection_mgr_t::start_listening() {
    if (!listening_enabled())
        return;
    uint16_t first = read_u16("qx.vexnet.listen_port", 0);
    if (first == 0)
        first = default_listen_port;
    auto ensure = [&](std::unique_ptr<tcp_acceptor_t>& acceptor, uint32_t family) {
        if (acceptor && acceptor->is_listening())
            return;
        if (acceptor)
            acceptor->stop();
        acceptor.reset(new tcp_acceptor_t(this, first, listen_attempts, family, 1, loopback_only_));
        if (acceptor->is_listening())
            logger_.info("listening on %s port %u", family == 0 ? "IPv4" : "IPv6",
                         unsigned(acceptor->port()));
    };
    ensure(acceptor_v4_, tcp_acceptor_t::family_ipv4);
    ensure(acceptor_v6_, tcp_acceptor_t::family_ipv6);
}

void connection_mgr_t::on_listen_port_changed() {
    logger_.info("the listen port changed");
    if (acceptor_v4_)
        acceptor_v4_->stop();
    if (acceptor_v6_)
        acceptor_v6_->stop();
    acceptor_v4_.reset();
    acceptor_v6_.reset();
    start_listening();
}

// ---- incoming connections ----

void connection_mgr_t::spawn_incoming(const tcp_socket_ref_t& socket, bool punched) {
    (void)spawn_incoming_fiber(socket, punched);
}

fiber::fiber_ref_t connection_mgr_t::spawn_incoming_fiber(const tcp_socket_ref_t& socket,
                                                          bool punched) {
    socket->detach();
    conn_fiber_closure_t closure(this, socket, punched);
    incoming_.erase(std::remove_if(incoming_.begin(), incoming_.end(),
                                   [](const fiber::fiber_ref_t& f) {
                                       return f->state() == fiber::state_ended;
                                   }),
                    incoming_.end());
    incoming_.push_back(
        fiber::spawn(*fiber::current_scheduler(), closure, base::string_t()).load());
    return incoming_.back();
}

// Every failure closes the socket where it is seen, as the framed ones
// do, instead of leaving the descriptor to whichever reference to the
// socket or its TLS layer goes last.
void connection_mgr_t::serve_incoming(const tcp_socket_ref_t& socket, bool punched) {
    socket->attach();
    const address_t peer = remote_address_of(*socket);
    if (!peer.is_valid()) {
        logger_.error("incoming connection without a peer address dropped");
        socket->close();
        return;
    }
    const base::string_t where = peer.to_string();
    logger_.info("incoming connection from %s", where.c_str());
    socket->set_no_delay(true);
    bool server = true;
    if (punched) {
        int32_t accepting = 0;
        if (!find_peer_note(peer, accepting)) {
            logger_.error("set-up connection from %s, which was never noted: dropped",
                          where.c_str());
            socket->close();
            return;
        }
        server = accepting == peer_note_accepting;
    }
    tls_stream_ref_t tls(new tls_stream_t());
    try {
        tls->set_context(*peer_tls());
    } catch (const base::exception_t& e) {
        logger_.error("%s: TLS set-up failed: %s", where.c_str(), e.what());
        socket->close();
        return;
    }
    tls->attach(byte_stream_ref_t(socket.get()));
    result_t r = tls->handshake(server, deadline_t::after(incoming_timeout_ms));
    if (!r.succeeded()) {
        logger_.info("%s: TLS handshake failed: %s", where.c_str(), r.to_name().c_str());
        socket->close();
        return;
    }
    const base::shared_buffer_t fingerprint = tls->peer_fingerprint();
    if (fingerprint.size() == 0) {
        logger_.error("%s shows no certificate", where.c_str());
        socket->close();
        return;
    }
    logger_.info("%s shows certificate %s", where.c_str(), base::to_hex(fingerprint).c_str());
    buffered_stream_ref_t framed(new buffered_stream_t(buffered_stream_t::link_prefix_width));
    framed->attach(byte_stream_ref_t(tls.get()));
    uint16_t flags = 0;
    uint16_t chosen = 0;
    if (server) {
        r = offer_hello(*framed, hello_version, hello_version,
                        deadline_t::after(incoming_timeout_ms), flags, chosen);
    } else {
        flags = hello_flag_managed;
        r = answer_hello(*framed, flags, hello_version, hello_version, client_source_,
                         base::string_t(), deadline_t::after(incoming_timeout_ms), chosen);
    }
    if (!r.succeeded()) {
        logger_.info("%s: opening exchange failed: %s", where.c_str(), r.to_name().c_str());
        framed->close();
        return;
    }
    if (flags & hello_flag_managed) {
        logger_.info("%s: a link for a managed connection", where.c_str());
        client_conn_ref_t c = find_managed_conn(fingerprint);
        if (!c) {
            logger_.error("%s: no managed connection for its certificate", where.c_str());
            framed->close();
            return;
        }
        framed->release_fiber();
        static_cast<managed_client_conn_t*>(c.get())->take_stream(framed, fingerprint);
        return;
    }
    logger_.info("%s: a direct connection", where.c_str());
    base::ref_ptr_t<direct_client_conn_t> c(
        new direct_client_conn_t(this, peer_tls(), peer, client_source_));
    framed->release_fiber();
    c->attach_stream(framed, fingerprint);
    c->subscribe(fiber_.load().get());
    c->start();
    direct_conns_.append(peer, 0, c.get(), now_us());
    post_self(new mgr::schedule_cleanup_msg_t());
}

// ---- endpoint candidates ----

std::vector<ip_endpoint_t> connection_mgr_t::candidates_to_dial(
    const peer_info_t& peer, const std::vector<ip_endpoint_t>& offered) {
    if (offered.empty())
        return {};
    if (direct_gate_ && !direct_gate_(peer)) {
        logger_.info("client %u would not be admitted: its %zu candidates are not dialled",
                     peer.client_id, offered.size());
        return {};
    }
    if (!dial_budget_.take(now_us() / 1000)) {
        logger_.warning("direct attempts for peers are over budget: client %u's not made",
                        peer.client_id);
        return {};
    }
    const bool here = (peer.flags & peer_info_t::flag_same_machine) || loopback_only_;
    std::vector<ip_endpoint_t> out = dialable_candidates(offered, here, own_ip_addresses());
    if (out.size() != offered.size())
        logger_.info("client %u offered %zu candidates; %zu may be dialled", peer.client_id,
                     offered.size(), out.size());
    return out;
}

std::vector<ip_endpoint_t> connection_mgr_t::gather_candidates(
    const address_t& public_address, const address_t& relay_local_address) {
    std::vector<net_interface_t> found;
    std::vector<ip_address_t> interfaces;
    if (!enumerate_interfaces(found)) {
        logger_.error("the network interfaces are not known");
    } else {
        logger_.info("%u interface addresses", unsigned(found.size()));
        for (const net_interface_t& i : found)
            interfaces.push_back(i.address);
    }
    return candidates_from(std::move(interfaces), public_address, relay_local_address);
}

std::vector<ip_endpoint_t> connection_mgr_t::candidates_from(std::vector<ip_address_t> interfaces,
                                                             const address_t& public_address,
                                                             const address_t& relay_local_address) {
    if (interfaces.size() > max_interfaces) {
        logger_.info("%u interface addresses ignored",
                     unsigned(interfaces.size() - max_interfaces));
        interfaces.resize(max_interfaces);
    }
    ip_set_t local;
    for (const ip_address_t& ip : interfaces)
        local.insert(ip);
    if (relay_local_address.is_valid())
        local.insert(relay_local_address.to_ip());
    candidate_set_t set;
    const std::vector<ip_address_t> ips = local.to_vector();
    for (const listen_port_t& p : listen_ports_.ports()) {
        if (p.selector != listen_port_t::selector_main ||
            (p.scope != listen_port_t::scope_listening &&
             p.scope != listen_port_t::scope_local_only))
            continue;
        for (const ip_address_t& ip : ips)
            if (ip.family == p.family)
                set.insert({ip_endpoint_t::kind_listen_port, ip, p.port});
    }
    if (public_address.is_valid()) {
        const ip_address_t ip = public_address.to_ip();
        set.insert({ip_endpoint_t::kind_public_port, ip, public_address.first_port()});
        for (const listen_port_t& p : listen_ports_.ports())
            if (p.selector == listen_port_t::selector_main &&
                (p.scope == listen_port_t::scope_listening ||
                 p.scope == listen_port_t::scope_further))
                set.insert({ip_endpoint_t::kind_listen_port, ip, p.port});
    }
    std::vector<ip_endpoint_t> out = set.to_vector();
    logger_.info("%u endpoint candidates", unsigned(out.size()));
    for (size_t i = 0; i < out.size(); ++i)
        logger_.info("candidate %u: %u %s", unsigned(i + 1), out[i].kind,
                     out[i].to_string().c_str());
    return out;
}

// ---- address lists ----

base::string_t address_list_to_text(const std::vector<address_t>& list) {
    std::string out;
    for (const address_t& a : list) {
        if (!out.empty())
            out += ';';
        out += a.to_string().c_str();
    }
    return base::string_t(out.c_str());
}

std::vector<address_t> address_list_from_text(const base::string_t& text) {
    std::vector<address_t> out;
    base::string_array_t pieces;
    base::split(text, pieces, ';', false);
    for (const base::string_t& piece : pieces) {
        address_t a = address_t::from_text(piece);
        if (a.is_valid() && a.is_endpoint())
            out.push_back(a);
    }
    return out;
}

}  // namespace vexnet
