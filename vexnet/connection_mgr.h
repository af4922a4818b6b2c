// vexnet/connection_mgr.h: the owner of everything that connects this
// client to the network: its TLS identity and the two TLS contexts, the
// main relay connection, the shared connections lent to virtual sockets
// (with use counts and an idle clean-up), the virtual-port registry, the
// TCP acceptors and the handshakes of incoming connections.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "fiber/fiber.h"
#include "vexnet/address.h"
#include "vexnet/candidate_filter.h"
#include "vexnet/conn_mgr_types.h"
#include "vexnet/endpoint.h"
#include "vexnet/proxy_finder.h"
#include "vexnet/tcp_acceptor.h"
#include "vexnet/tls_context.h"

namespace vexnet {

class peer_info_t;

class relay_conn_t;
class stream_socket_t;

using relay_conn_ref_t = base::ref_ptr_t<relay_conn_t>;

class connection_mgr_t : public acceptor_owner_t, private base::config_watcher_t {
public:
    static constexpr uint16_t default_listen_port = 7070;
    static constexpr uint32_t listen_attempts = 10;
    // A clean-up runs this long after the last request for one.
    static constexpr uint32_t cleanup_delay_ms = 30000;
    // Connections unused this long are removed by a clean-up.
    static constexpr uint64_t idle_threshold_us = 25000000;
    static constexpr uint32_t incoming_timeout_ms = 15000;
    // Interfaces that contribute candidates at most.
    static constexpr size_t max_interfaces = 8;

    // The start routine of an incoming connection's fiber: the manager,
    // a counted reference to the socket and the punched flag.
    class conn_fiber_closure_t {
    public:
        conn_fiber_closure_t(connection_mgr_t* manager, const tcp_socket_ref_t& socket,
                             bool punched);
        conn_fiber_closure_t(const conn_fiber_closure_t& other);
        conn_fiber_closure_t& operator=(const conn_fiber_closure_t&) = delete;
        ~conn_fiber_closure_t();
        void operator()() const;
        connection_mgr_t* target() const { return manager_; }
        tcp_socket_ref_t socket() const { return block_->socket.load(); }
        bool punched() const { return block_->punched; }

    private:
        struct block_t {
            base::locked_ref_ptr_t<tcp_socket_t> socket;
            bool punched = false;
        };
        connection_mgr_t* manager_;
        std::unique_ptr<block_t> block_;
    };

    // Runs on a fiber of the scheduler the manager then uses. A failure to
    // make an identity ends the process; anything else is logged.
    connection_mgr_t(base::config_store_t& store, const base::string_t& custom_client_id,
                     const base::string_t& client_source, const base::string_t& agent_text);
    connection_mgr_t(const connection_mgr_t&) = delete;
    connection_mgr_t& operator=(const connection_mgr_t&) = delete;
    // On a fiber of the same scheduler.
    ~connection_mgr_t() override;

    relay_conn_ref_t get_relay_conn() const;
    vexnet::proxy_finder_t& proxy_finder() { return proxy_finder_; }
    void set_short_timeouts(bool on);
    // Creates the missing TCP acceptors (unless qx.vexnet.listen_socket is 0).
    void start_listening();
    void start_tcp_acceptor() { start_listening(); }
    bool listening_enabled() const;
    void on_listen_port_changed();
    // Makes the TLS identity again from the configuration.
    void reload_identity();

    // Posted to the manager's fiber.
    void reconnect();
    void suspend_connections();
    void resume_connections();
    void resume_connections_after_server_change();
    void force_cleanup(bool immediate);

    // Shared connections: each returns one use, given back with
    // release_connection.
    client_conn_ref_t get_relay_tunnel(const base::string_t& server_text);
    client_conn_ref_t get_direct_conn(const address_t& address);
    client_conn_ref_t get_managed_conn(const base::shared_buffer_t& fingerprint, uint32_t client_id,
                                       uint8_t flag);
    client_conn_ref_t acquire_connection(client_conn_t* connection);
    void release_connection(const client_conn_ref_t& connection);
    // The managed connection registered for `fingerprint`; none when absent.
    client_conn_ref_t find_managed_conn(const base::shared_buffer_t& fingerprint);

    // Notes of a peer whose direct link is on its way: whether this side
    // takes it as the accepting (TLS server) side.
    static constexpr int32_t peer_note_connecting = 0;
    static constexpr int32_t peer_note_accepting = 1;
    void note_peer(const address_t& address, int32_t accepting);
    // The accepting flag noted for `address`; false when none.
    bool find_peer_note(const address_t& address, int32_t& accepting) const;
    bool direct_allowed() const;
    base::string_t relay_method_name() const;

    // Ports below this one are never handed out.
    static constexpr uint16_t first_virtual_port = 10;

    // Virtual ports, ascending from first_virtual_port and again from there
    // after 65535. 0 when every port is taken.
    uint16_t allocate_port(const fiber::fiber_ref_t& owner);
    fiber::fiber_ref_t find_port_owner(uint16_t port) const;
    void release_port(uint16_t port);
    void set_default_acceptor(const fiber::fiber_ref_t& acceptor);
    bool try_set_default_acceptor(const fiber::fiber_ref_t& acceptor);
    fiber::fiber_ref_t default_acceptor() const;

    // Listen-port table (the acceptors call the first two).
    void add_listen_port(uint16_t port, uint32_t selector, uint32_t scope,
                         uint32_t family) override;
    void remove_listen_port(uint16_t port, uint32_t selector, uint32_t family) override;
    uint16_t local_listen_port() const;
    const listen_port_table_t& listen_ports() const { return listen_ports_; }

    // Incoming TCP connections: accepted (punched false) or from the
    // direct set-up (punched true), each served on a fiber of its own.
    void spawn_incoming(const tcp_socket_ref_t& socket, bool punched) override;
    // The same; the fiber that serves the connection.
    fiber::fiber_ref_t spawn_incoming_fiber(const tcp_socket_ref_t& socket, bool punched);
    void serve_incoming(const tcp_socket_ref_t& socket, bool punched);
    // The endpoints this client offers a peer.
    std::vector<ip_endpoint_t> gather_candidates(const address_t& public_address,
                                                 const address_t& relay_local_address);
    // The same from a given interface list (pure computation).
    std::vector<ip_endpoint_t> candidates_from(std::vector<ip_address_t> interfaces,
                                               const address_t& public_address,
                                               const address_t& relay_local_address);

    // Whether the candidates a peer offers with its tunnel request may be
    // dialled at all: the service answers whether it would admit the peer
    // (before any authentication). Unset: every peer passes.
    void set_direct_gate(std::function<bool(const peer_info_t&)> gate) {
        direct_gate_ = std::move(gate);
    }
    // The candidates of a peer's offer this client dials: none for a peer
    // the gate refuses or beyond the dial budget (a burst of
    // direct_dial_burst, then one per direct_dial_interval_ms); never this
    // machine's own addresses unless the peer runs here (or the manager is
    // loopback-only, as in tests). Logged when something was dropped.
    static constexpr uint32_t direct_dial_burst = 8;
    static constexpr uint32_t direct_dial_interval_ms = 2000;
    std::vector<ip_endpoint_t> candidates_to_dial(const peer_info_t& peer,
                                                  const std::vector<ip_endpoint_t>& offered);

    tls_context_ref_t relay_tls() const;
    tls_context_ref_t peer_tls() const;
    const base::string_t& fingerprint_text() const { return fingerprint_text_; }
    const base::string_t& client_source() const { return client_source_; }
    fiber::fiber_ref_t fiber() const { return fiber_.load(); }
    base::config_store_t& store() const { return store_; }

    // Registries, for the clean-up and for tests.
    conn_table_t<base::string_t>& relay_tunnels() { return relay_tunnels_; }
    conn_table_t<address_t>& direct_conns() { return direct_conns_; }
    conn_table_t<base::shared_buffer_t>& managed_conns() { return managed_conns_; }
    size_t peer_note_count() const { return peer_notes_.size(); }
    void set_next_port(uint16_t port) { next_port_ = port; }
    size_t port_count() const { return ports_.size(); }

    // Tests: shorter waits. The clock of the idle times is the
    // scheduler's (a test moves it there), so that the clean-up timer and
    // the ages it compares always agree.
    void set_cleanup_delay(uint32_t ms) { cleanup_delay_ms_ = ms; }
    void set_loopback_only(bool on) { loopback_only_ = on; }
    // How long the direct set-up of a new managed connection waits for a
    // link; 0 keeps the set-up's own default.
    void set_direct_link_timeout(uint32_t ms) { direct_link_timeout_ms_ = ms; }
    uint32_t cleanups_run() const { return cleanups_run_; }
    // Microseconds on the scheduler's timer clock; any thread.
    uint64_t now_us() const;

private:
    struct peer_note_t {
        address_t peer;
        int32_t accepting;
    };
    struct port_entry_t {
        uint16_t port;
        fiber::fiber_ref_t owner;
    };

    void run();
    void cleanup();
    void make_identity();
    void start_relay_conn();
    void post_self(fiber::msg_t* message);
    // Names a connection for the log: "" when no registry holds it.
    base::string_t conn_name(const client_conn_t* connection) const;
    void on_key_changed(const base::string_t& key, int32_t layer) override;
    uint16_t read_u16(const char* key, uint16_t fallback) const;
    base::string_t read_text(const char* key) const;
    template <typename K>
    client_conn_ref_t take_entry(conn_table_t<K>& table, const K& key, const char* what,
                                 const base::string_t& key_text);

    base::logger_t logger_;
    base::config_store_t& store_;
    fiber::scheduler_t* scheduler_;  // the one the manager was made on
    base::locked_ref_ptr_t<fiber::fiber_t> fiber_;
    std::unique_ptr<tcp_acceptor_t> acceptor_v4_;
    std::unique_ptr<tcp_acceptor_t> acceptor_v6_;
    base::locked_ref_ptr_t<relay_conn_t> relay_conn_;
    conn_table_t<base::string_t> relay_tunnels_;
    conn_table_t<address_t> direct_conns_;
    conn_table_t<base::shared_buffer_t> managed_conns_;
    std::vector<peer_note_t> peer_notes_;
    base::locked_ref_ptr_t<fiber::fiber_t> default_acceptor_;
    std::vector<port_entry_t> ports_;
    // Handshakes of incoming connections: joined before the manager goes.
    std::vector<fiber::fiber_ref_t> incoming_;
    std::vector<uint32_t> port_uses_;  // entries per port, for allocation
    listen_port_table_t listen_ports_;
    uint16_t next_port_ = 0;
    bool force_cleanup_pending_ = false;
    mutable base::spinlock_t tls_lock_;
    tls_context_ref_t relay_tls_;
    tls_context_ref_t peer_tls_;
    base::string_t fingerprint_text_;
    vexnet::proxy_finder_t proxy_finder_;
    base::string_t custom_client_id_;
    base::string_t client_source_;
    base::string_t agent_text_;
    uint32_t cleanup_delay_ms_ = cleanup_delay_ms;
    uint32_t cleanups_run_ = 0;
    bool loopback_only_ = false;
    bool watching_ = false;
    uint32_t direct_link_timeout_ms_ = 0;
    std::function<bool(const peer_info_t&)> direct_gate_;
    dial_budget_t dial_budget_{direct_dial_burst, direct_dial_interval_ms};
};

// Owns a virtual port of the current fiber for its life.
class port_registration_t {
public:
    explicit port_registration_t(connection_mgr_t* manager);
    port_registration_t(const port_registration_t&) = delete;
    port_registration_t& operator=(const port_registration_t&) = delete;
    ~port_registration_t();
    // 0 when no port was free.
    uint16_t port() const { return port_; }

private:
    connection_mgr_t* manager_;
    uint16_t port_;
};

// Makes the current fiber the default acceptor of virtual sockets when
// none is set, for the holder's life.
class acceptor_registration_t {
public:
    explicit acceptor_registration_t(connection_mgr_t* manager);
    acceptor_registration_t(const acceptor_registration_t&) = delete;
    acceptor_registration_t& operator=(const acceptor_registration_t&) = delete;
    ~acceptor_registration_t();
    bool registered() const { return registered_; }

private:
    connection_mgr_t* manager_;
    bool registered_;
};

base::string_t address_list_to_text(const std::vector<address_t>& list);
// The endpoint addresses (kinds 3 and 4) of a ";"-separated text.
std::vector<address_t> address_list_from_text(const base::string_t& text);

}  // namespace vexnet
