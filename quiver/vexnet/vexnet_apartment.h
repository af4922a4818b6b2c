// quiver/vexnet/vexnet_apartment.h: the apartment of kind 4, which carries
// framework calls to other clients. It keeps the in-process apartment's
// tables, engine and closing rules; its messages travel as call records
// over the network RPC service's one connection per remote client, and a
// connection's end disconnects that client's proxies and fails the calls
// waiting on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "base/crypto/guid.h"
#include "base/threads/lock.h"
#include "quiver/events.h"
#include "quiver/inproc_apartment.h"
#include "quiver/vexnet/network_apartment.h"
#include "quiver/vexnet/quiver_impl_module.h"
#include "quiver/vexnet/vexnet_interfaces.h"
#include "quiver/vexnet/vexnet_service.h"

namespace quiver {

// Lives on a fiber of the scheduler that runs its service: it calls the
// service and its connections directly, and they call it back on that
// thread. With the service in another process, it calls the service's
// object and the connection objects it hands out, and the service calls
// it back through its remote listener, both through the inter-process
// apartment of the same thread.
class vexnet_apartment_t final : public inproc_apartment_t,
                                 public i_vexnet_apartment_t,
                                 public i_vexnet_connection_listener_t,
                                 public i_vexnet_service_listener_t {
public:
    // A synchronous call to another client waits at most this long unless
    // the apartment sets another time-out: a peer that never answers on a
    // live link holds nobody for ever.
    static constexpr uint32_t default_call_timeout_ms = 60000;
    // Messages that may wait unread: a peer that sends faster than the
    // apartment reads has the connection that brings more failed with
    // resource_error instead of growing this process's memory.
    static constexpr size_t max_queued_messages = 1024;

    vexnet_apartment_t(const apartment_args_t& args, const vexnet_service_ref_t& service);
    // The service of another process, reached through its object (the
    // inter-process apartment's proxy); `listener` is what this apartment
    // registered there as, and `own_client_id` the answer.
    class remote_listener_t;
    class service_watch_t;
    struct remote_service_t {
        iface_ptr_t<quiver_impl::i_vexnet_service_t> service;
        iface_ptr_t<remote_listener_t> listener;
        // The apartment that serves the service object, and what tells
        // this apartment that it went (registered with the inter-process
        // apartment).
        rpc_address_t owner;
        iface_ptr_t<service_watch_t> watch;
        iface_ptr_t<i_rpc_address_observer_registry_t> registry;
    };
    vexnet_apartment_t(const apartment_args_t& args, const remote_service_t& remote,
                       uint64_t own_client_id);
    ~vexnet_apartment_t() override;
    // Registers with the service and joins the executor.
    void start();

    int32_t get_kind() override { return apartment_vexnet; }

    // One object with one count, whichever face is asked; the in-process
    // face belongs to the in-process apartment only.
    i_base_t* query_interface(const iid_t& id) override;
    uint32_t add_ref() override { return inproc_apartment_t::add_ref(); }
    uint32_t release() override { return inproc_apartment_t::release(); }
    // Drops the network listener and the service observers as well.
    void pre_close() override;

    // i_vexnet_apartment_t
    bool set_object(const iid_t& id, const iid_t& iid,
                    const iface_ptr_t<i_base_t>& object) override;
    bool unset_object(const iid_t& id) override;
    using inproc_apartment_t::get_object;
    iface_ptr_t<i_base_t> get_object(uint64_t client_id, const iid_t& id) override;
    uint64_t get_current_address() override;
    void reset_vexnet_listener(const iface_ptr_t<i_vexnet_listener_t>& listener) override;
    void vexnet_connect() override;
    bool is_vexnet_connected() override;
    quiver_impl::vexnet_connection_info_t get_vexnet_connection_info(
        const iface_ptr_t<i_base_t>& object) override;
    void register_vexnet_service_observer(
        const iface_ptr_t<i_vexnet_service_observer_t>& observer) override;
    void remove_vexnet_service_observer(
        const iface_ptr_t<i_vexnet_service_observer_t>& observer) override;
    size_t service_observer_count() const { return service_observers_.size(); }
    // The observers as they are now, each copy counted: they are told
    // after the runtime closed this apartment, which drops them.
    std::vector<iface_ptr_t<i_vexnet_service_observer_t>> service_observers() const;

    // The object another client published for remote peers under `key`,
    // as this apartment's proxy; this client's own object itself. Empty
    // when the client publishes nothing under `key`. Throws except_t:
    // invalid_client_id for ID 0, rpc_e_disconnected offline, the
    // connection's or look-up's code otherwise.
    iface_ptr_t<i_base_t> get_remote_object(uint64_t client_id, const base::guid_t& key);

    // Whether the connection to `client_id` expired (none, or unused and
    // asked to close) and how it reaches its peer (all empty without one),
    // asked of the service. On the apartment's own thread only: elsewhere
    // except_t thread_assertion_failure.
    bool is_connection_expired(uint64_t client_id);
    quiver_impl::vexnet_connection_info_t get_vexnet_connection_info(uint64_t client_id) override;

    // i_vexnet_connection_listener_t
    void vexnet_connection_receive(uint64_t client_id,
                                   const base::shared_buffer_t& record) override;
    void vexnet_connection_rpc_address_logout(const rpc_address_logout_t& record) override;
    void vexnet_connection_closed(uint64_t client_id, error_code_t code) override;
    // i_vexnet_service_listener_t
    void vexnet_connected(uint64_t own_client_id) override;
    void vexnet_disconnected() override;
    bool is_alive() const override { return alive_; }

    // The clients whose connection this apartment uses.
    const std::set<uint64_t>& acquired() const { return acquired_; }
    // Whether the service lives in another process.
    bool remote() const { return bool(remote_.service); }
    // Messages arrived and not yet read.
    size_t queued() {
        base::spinlock_guard_t guard(lock_);
        return unread_;
    }

protected:
    bool transport_reaches(const rpc_address_t& target) override;
    bool transport_send(const rpc_address_t& target, const base::shared_buffer_t& message) override;
    void transport_take(std::deque<incoming_t>& batch) override;
    void transport_put_back(std::deque<incoming_t>& rest) override;
    void transport_signal() override;
    void transport_forget(const rpc_address_t&) override {}
    uint32_t call_timeout_for(const rpc_address_t& target) override;
    void transport_stop(std::deque<incoming_t>& unread) override;
    void transport_end() override;
    rpc_address_t key_address(const rpc_address_t& address) const override { return address; }
    // Named objects are published for remote peers, in the service's
    // records (also from another process): set_object and unset_object
    // of this apartment reach them, and get_object finds its own.
    bool storage_taken(const iid_t& id) override;
    bool storage_publish(const iid_t& id, const rpc_stub_address_t& stub,
                         const iface_ptr_t<i_base_t>& object) override;
    bool storage_withdraw(const iid_t& id) override;
    bool storage_find(const iid_t& id, rpc_stub_address_t& stub,
                      iface_ptr_t<i_base_t>& object) override;
    void storage_withdraw_own() override;

private:
    // The connection to `client_id`, acquired for this apartment when it
    // has none yet; null when it cannot be had.
    vexnet_service_connection_ref_t connection_to(uint64_t client_id);
    // With the service in another process: the connection object to
    // `client_id`, acquired once (throws the service's code); whether a
    // record (none: only the reach) went to it.
    iface_ptr_t<quiver_impl::i_vexnet_connection_t> remote_connection(uint64_t client_id);
    bool remote_send(uint64_t client_id, const base::shared_buffer_t* record);
    iface_ptr_t<i_base_t> get_remote_object_through_service(uint64_t client_id,
                                                            const base::guid_t& key);
    // The service of another process went: every client it carried is
    // gone with `code` for this apartment, which then clears the network
    // bit of its runtime's flags (the runtime closes it).
    void service_gone(error_code_t code);
    void switch_off();
    // This apartment's proxy for what `client_id` answered a look-up with.
    iface_ptr_t<i_base_t> proxy_for(uint64_t client_id, const rpc_stub_address_t& stub);
    // Every address of `client_id` in the tables is gone with `code`.
    void drop_client(uint64_t client_id, error_code_t code);

    // Used when the service lives in another process: the connection
    // objects it gave this apartment, per client.
    vexnet_service_ref_t service_;
    remote_service_t remote_;
    std::map<uint64_t, iface_ptr_t<quiver_impl::i_vexnet_connection_t>> remote_connections_;
    // Rung when something arrives for the apartment; its executor then
    // reads the inbox.
    iface_ptr_t<i_event_t> bell_;
    std::atomic<bool> signalled_{false};
    base::spinlock_t lock_;
    // What arrived, in order: messages, and the ends of connections and
    // peer apartments, which the connection tells on its own fiber and
    // this apartment handles on its own.
    struct arrival_t {
        // online and offline: the listener is told on the apartment's
        // own fiber when the service told it on another.
        enum kind_t { message, logout, closed, service_ended, online, offline } kind = message;
        base::shared_buffer_t bytes;
        uint64_t from = 0;            // message: the client whose connection brought it
        rpc_address_logout_t record;  // logout; closed: the client and code
    };
    void push(arrival_t arrival);
    void handle_end(const arrival_t& arrival);
    std::deque<arrival_t> inbox_;
    // The messages among them, counted as they come and go: the bound is
    // checked on every arrival.
    size_t unread_ = 0;
    std::set<uint64_t> acquired_;
    // What this apartment published through the service.
    struct publication_t {
        rpc_stub_address_t stub;
        iface_ptr_t<i_base_t> object;
    };
    std::map<base::guid_t, publication_t> published_;
    // The service's record of `id` withdrawn (false: it had none).
    bool service_unset(const base::guid_t& id);
    // The leading bytes of the records to the last target sent to.
    rpc_address_t header_target_;
    base::shared_buffer_t header_;
    // Tells the network listener, on the apartment's own fiber.
    void tell_listener(bool online, uint64_t own_client_id);
    bool alive_ = true;
    // Online on vexnet as the service last said. The address keeps the
    // client ID offline (peers' references name it); this does not.
    bool online_ = false;
    iface_ptr_t<i_vexnet_listener_t> listener_;
    // Ordered by pointer value, one reference each.
    std::map<i_vexnet_service_observer_t*, iface_ptr_t<i_vexnet_service_observer_t>>
        service_observers_;
    bool stopped_ = false;
    bool service_ended_ = false;
};

// The service that network apartments made from now on in this process
// use (null: none, and such an apartment cannot be made). They must be
// made on the scheduler thread this is called on (when called in a
// fiber): elsewhere rpc_apartment_not_supported.
void set_vexnet_apartment_service(const vexnet_service_ref_t& service);
// The same when no service is set yet (false: one was, or `service` is
// null), for a host that runs its service in this process.
bool offer_vexnet_apartment_service(const vexnet_service_ref_t& service);
// Clears the service when it is still `service`.
void withdraw_vexnet_apartment_service(const vexnet_service_t* service);
// How many times, 100 ms apart, the maker looks for the service object
// of another process before it gives up (a test seam; 50 by default).
void set_vexnet_service_search_attempts(uint32_t attempts);
// Installs the maker of kind-4 apartments (repeatable). Without a service
// in this process, a runtime that also has the inter-process apartment
// (flag bit 0) gets one whose service is the object another process of
// the installation published in the inter-process storage.
void register_vexnet_apartment();

}  // namespace quiver
