// quiver/vexnet/vexnet_service.h: the one network RPC service of a service
// process: at most one connection per remote client, shared by every
// local user, the objects published for remote peers, and the rules that
// decide which peer's connection is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "fiber/fiber.h"
#include "quiver/object.h"
#include "quiver/vexnet/rpc_service_identity.h"
#include "quiver/vexnet/vexnet_interfaces.h"
#include "quiver/vexnet/vexnet_service_connection.h"
#include "vexnet/conn_attr.h"

namespace quiver {

// Runs on the service's fiber; the hub's connection fibers that accept
// sockets run on the same scheduler thread and call it directly.
class vexnet_service_t : public base::ref_counted_t,
                         public online_callback_t,
                         public i_vexnet_service_callback_t,
                         public i_vexnet_storage_lookup_t {
public:
    // More RPC connections than this are refused.
    static constexpr size_t max_connections = 64;
    // And more than this from one address (as the relay or the link names
    // the peer's): a client ID costs only a new certificate, so one host
    // could otherwise take every place.
    static constexpr size_t max_connections_per_address = 8;

    enum class verdict_t {
        accept,
        reject_tie,       // the peer keeps the connection this side opens
        reject_claim,     // the handshake names another client than the socket
        reject_unproven,  // the socket proves no client ID
        reject_access,    // the access list does not admit the peer
        reject_full,      // too many connections
        reject_offline,   // this side has no client ID
        reject_address,   // too many connections from the peer's address
    };

    // Bit 8 of the flags: connections stay on the relay (no direct link
    // is asked for); so do they when "qx.vexnet.direct" is off.
    static constexpr uint32_t flag_relay_only = 0x100;

    // Bit 7 of `flags`: verbose log lines.
    explicit vexnet_service_t(uint32_t flags);
    ~vexnet_service_t() override;

    // Takes the identity over (null: none).
    void set_identity(std::unique_ptr<rpc_service_identity_t> identity);
    rpc_service_identity_t* identity() const { return identity_.get(); }
    // The most accepted connections from one address (at least 1).
    void set_address_limit(size_t limit) { address_limit_ = limit ? limit : 1; }
    // Whether a peer (client ID, alias) may connect at all (the access
    // list); null admits all.
    using admission_t = std::function<bool(uint32_t client_id, const base::string_t& alias)>;
    void set_admission(admission_t admits) { admits_ = std::move(admits); }

    // The accepting side's decision for a socket whose peer the socket
    // proves (`socket_id`, 0: unproven; `alias` as the relay named it),
    // whose handshake claims `claimed_id` and whose address is
    // `peer_address` (empty: not known, and not counted).
    verdict_t judge_request(uint32_t socket_id, const base::string_t& alias, uint64_t claimed_id,
                            const base::string_t& peer_address = {});
    // Registers a connection under `client_id`, counted under
    // `peer_address` when one is given; false (nothing changes) when that
    // client has one already.
    bool register_connection(uint64_t client_id, const vexnet_service_connection_ref_t& c,
                             const base::string_t& peer_address = {});
    // Forgets `c` when it is the one registered for `client_id`.
    void unregister_connection(uint64_t client_id, const vexnet_service_connection_t* c);
    vexnet_service_connection_ref_t connection(uint64_t client_id) const;
    size_t connection_count() const { return connections_.size(); }
    // Marks a connection being opened by this side (the tie-break looks
    // at it).
    void set_connecting(uint64_t client_id, bool on);

    // A local client (network apartment) and the listener every connection
    // tells what arrives for it; both borrowed until a sweep finds them
    // dead. An address registered already keeps its first listeners (a
    // warning). Every connection gets the connection listener. Returns
    // this client's ID (0 offline).
    uint64_t register_client(const rpc_address_t& address, i_vexnet_service_listener_t* service,
                             i_vexnet_connection_listener_t* connection);
    size_t client_count() const { return clients_.size(); }

    // Objects published for remote peers: false when the ID is taken
    // (set) or absent (unset). `object` is the published object itself,
    // held while it stays published.
    bool set_storage_object(const base::guid_t& id, const rpc_stub_address_t& stub,
                            const iface_ptr_t<i_base_t>& object = nullptr);
    bool unset_storage_object(const base::guid_t& id);
    // The object published under `id` (null when none is, or it was
    // published without one).
    iface_ptr_t<i_base_t> get_object(const base::guid_t& id) const;

    // The connection to `client_id` for a local user (added as its
    // listener), opened when there is none: by the socket's connect and
    // the handshake, on a fiber of its own that then serves it. Waits on
    // the calling fiber (another fiber of this scheduler). Throws except_t:
    // rpc_e_disconnected offline, invalid_client_id for no client ID or
    // this client's own, the connect's code otherwise.
    vexnet_service_connection_ref_t acquire_connection(uint64_t client_id,
                                                       const rpc_address_t& user,
                                                       i_vexnet_connection_listener_t* listener);
    // The user leaves; a connection without users is asked to close once
    // it stayed unused for the idle time.
    void release_connection(uint64_t client_id, const rpc_address_t& user);
    void set_idle_timeout_ms(uint32_t ms) { idle_timeout_ms_ = ms; }
    // How long an opening connection waits for the socket, the answer,
    // or after a tie for the peer's own connection (a test seam).
    void set_connect_wait_ms(uint32_t ms) { connect_wait_ms_ = ms; }
    uint32_t connect_wait_ms() const { return connect_wait_ms_; }

    // Idle waits running (each ends at its time, or when its connection
    // or the service goes).
    size_t idle_wait_count() const { return idle_waits_.size(); }
    // The users of the connection to `client_id` (0 without one).
    size_t user_count(uint64_t client_id) const;

    // A local address went away: users, clients and listeners whose
    // apartment is gone are dropped (each connection tells its peer);
    // after a quit request the service stops once no client is left.
    void on_rpc_address_logout(const rpc_address_logout_t& record);
    // Asks the relay connection to connect again (while offline).
    void vexnet_reconnect();
    // The quit event: stop now when no client is registered, else at the
    // sweep that removes the last one. The kill event: stop now. A stop
    // closes every connection.
    void quit_event();
    void kill_event();
    bool quit_requested() const { return quit_requested_; }
    // Called once when the service should stop (the host ends its loop).
    void set_stop_handler(std::function<void()> stop) { stop_ = std::move(stop); }
    bool stop_requested() const { return stop_requested_; }

    bool is_connection_expired(uint64_t client_id) const;
    vexnet_connection_info_t get_connection_info(uint64_t client_id) const;
    uint64_t own_client_id() const { return own_client_id_; }

    // online_callback_t
    void online_changed(bool online) override;
    // i_vexnet_service_callback_t
    void close_requested(uint64_t client_id) override;
    void close_withdrawn(uint64_t client_id) override;
    // i_vexnet_storage_lookup_t: the export with this client's ID filled in.
    rpc_stub_address_t lookup_storage_object(const base::guid_t& id) override;

    uint32_t flags() const { return flags_; }
    const base::logger_t& logger() const { return logger_; }

private:
    // The outgoing fiber's work; its result reaches `waiter` as a message.
    void open_connection(uint64_t client_id, fiber::fiber_t* waiter, uint64_t token);
    error_code_t connect_socket(uint64_t client_id, const vexnet::any_socket_ref_t& socket,
                                const vexnet::send_queue_ref_t& queue,
                                const vexnet::conn_attr_t& attr);
    bool wait_until(const std::function<bool()>& done, uint32_t ms);
    void request_stop(const char* why);
    // Ends the idle wait of the connection to `client_id`, if one runs.
    void end_idle_wait(uint64_t client_id);

    uint32_t flags_;
    uint32_t connect_wait_ms_ = 10000;
    uint32_t idle_timeout_ms_ = 30000;
    uint64_t next_token_ = 1;
    base::logger_t logger_;
    std::unique_ptr<rpc_service_identity_t> identity_;
    admission_t admits_;
    uint64_t own_client_id_ = 0;
    struct object_record_t {
        rpc_stub_address_t stub;
        iface_ptr_t<i_base_t> object;
    };
    std::map<base::guid_t, object_record_t> objects_;
    std::map<uint64_t, vexnet_service_connection_ref_t> connections_;
    // The address each accepted connection came from, and the count per
    // address.
    std::map<uint64_t, std::string> address_of_;
    std::map<std::string, size_t> per_address_;
    size_t address_limit_ = max_connections_per_address;
    // Per connection: the local users that acquired it.
    std::map<uint64_t, std::map<rpc_address_t, i_vexnet_connection_listener_t*>> users_;
    std::map<rpc_address_t, i_vexnet_service_listener_t*> clients_;
    std::map<rpc_address_t, i_vexnet_connection_listener_t*> connection_listeners_;
    bool quit_requested_ = false;
    bool stop_requested_ = false;
    std::function<void()> stop_;
    std::set<uint64_t> closing_;
    std::set<uint64_t> connecting_;
    // The fibers that wait for an unused connection's idle time.
    std::map<uint64_t, fiber::fiber_ref_t> idle_waits_;
};

using vexnet_service_ref_t = base::ref_ptr_t<vexnet_service_t>;

}  // namespace quiver
