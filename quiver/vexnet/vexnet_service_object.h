// quiver/vexnet/vexnet_service_object.h: the network RPC service as a
// framework object. Other apartments and processes of the installation ask
// it whether a client's connection expired and how a connection reaches
// its peer; network apartments of other processes register with it, look
// up other clients' objects and send their records through it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/threads/lock.h"
#include "quiver/apartment.h"
#include "quiver/events.h"
#include "quiver/executor.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/object.h"
#include "quiver/vexnet/quiver_debug_module.h"
#include "quiver/vexnet/quiver_impl_module.h"
#include "quiver/vexnet/vexnet_service.h"

namespace quiver {

// Used on the service's thread only, like the service it answers for
// (export it from an apartment of that thread).
class vexnet_service_object_t final
    : public object_t<quiver_debug::i_vexnet_connection_lifecycle_t,
                      quiver_impl::i_vexnet_connection_info_t, quiver_impl::i_vexnet_service_t,
                      i_rpc_address_observer_t> {
public:
    explicit vexnet_service_object_t(const vexnet_service_ref_t& service);
    ~vexnet_service_object_t() override;

    i_base_t* query_interface(const iid_t& id) override;
    bool is_connection_expired(const vexnet_client_id_t& client) override;
    // The all-empty record for a client without a connection.
    quiver_impl::vexnet_connection_info_t get_connection_info(
        const vexnet_client_id_t& peer) override;

    // quiver_impl::i_vexnet_service_t, for network apartments of other
    // processes. An address without a client ID is registered under this
    // client's (the records for it name it so); the result is that ID.
    vexnet_client_id_t register_client(
        const rpc_address_t& address,
        const iface_ptr_t<quiver_impl::i_vexnet_service_listener_t>& service_listener,
        const iface_ptr_t<quiver_impl::i_vexnet_connection_listener_t>& connection_listener)
        override;
    // Only for an apartment registered as a client (its address in the
    // record's stub); withdrawn when it goes. Only such records are
    // withdrawn through the object.
    bool set_storage_object(const base::guid_t& key,
                            const quiver_impl::storage_object_t& entry) override;
    bool unset_storage_object(const base::guid_t& key) override;
    iface_ptr_t<i_base_t> get_object(const base::guid_t& key) override;
    iface_ptr_t<quiver_impl::i_vexnet_connection_t> acquire_connection(
        const vexnet_client_id_t& peer, const rpc_address_t& address,
        const iface_ptr_t<quiver_impl::i_vexnet_connection_listener_t>& listener) override;
    // Client ID 0: the apartment at `address` leaves (it closed while its
    // thread goes on), and the service forgets it at once.
    void release_connection(const vexnet_client_id_t& peer, const rpc_address_t& address) override;
    void vexnet_reconnect() override;

    // i_rpc_address_observer_t: a registered apartment of another process
    // went (its pair ended): the service drops it like a local one.
    void on_rpc_address_logout(const rpc_address_logout_t& record) override;

    // Apartments of other processes registered and not gone.
    size_t remote_client_count() const;
    // Ends the forwarding to other processes and drops their clients
    // (before the runtime that serves this object ends).
    void shut_down();

private:
    class remote_client_t;
    class handler_t;
    // Runs `work` on this object's thread (the runtime's): the service
    // tells its listeners on its connections' fibers, and proxies are
    // called on their apartment's fiber only.
    void defer(std::function<void()> work);
    void run_deferred();
    bool start_forwarding();
    base::ref_ptr_t<remote_client_t> client_for(
        const rpc_address_t& address,
        const iface_ptr_t<quiver_impl::i_vexnet_service_listener_t>& service_listener,
        const iface_ptr_t<quiver_impl::i_vexnet_connection_listener_t>& connection_listener);
    rpc_address_t with_client_id(rpc_address_t address) const;
    // The entry of the apartment at `address`, also one that registered
    // while this client was offline (then keyed by `address` from now on).
    std::map<rpc_address_t, base::ref_ptr_t<remote_client_t>>::iterator find_remote(
        const rpc_address_t& address);
    // The service forgets the ended clients; `address` is the one its
    // peers hear of as gone.
    void sweep(const rpc_address_t& address);

    vexnet_service_ref_t service_;
    std::map<rpc_address_t, base::ref_ptr_t<remote_client_t>> remote_;
    std::vector<base::ref_ptr_t<remote_client_t>> retired_;
    // The records those apartments published, by key: withdrawn when
    // their apartment goes.
    std::map<base::guid_t, rpc_address_t> published_;
    iface_ptr_t<i_executor_t> executor_;
    iface_ptr_t<pipe_event_t> event_;
    iface_ptr_t<handler_t> handler_;
    bool observing_ = false;
    base::spinlock_t lock_;
    std::deque<std::function<void()>> deferred_;
};

// The service object published, for as long as this lives, under
// vexnet_service_key in the calling runtime's in-process storage and, when
// the runtime has one, its inter-process storage. Made and destroyed on
// the runtime's thread; a key taken already leaves that storage alone (a
// warning).
class vexnet_service_publication_t {
public:
    vexnet_service_publication_t(const vexnet_service_ref_t& service, const base::logger_t& logger);
    ~vexnet_service_publication_t();
    vexnet_service_publication_t(const vexnet_service_publication_t&) = delete;
    vexnet_service_publication_t& operator=(const vexnet_service_publication_t&) = delete;

    bool in_process() const { return bool(inproc_); }
    bool between_processes() const { return bool(interproc_); }
    vexnet_service_object_t* object() const { return object_.peek(); }

private:
    iface_ptr_t<vexnet_service_object_t> object_;
    iface_ptr_t<i_inproc_apartment_t> inproc_;
    iface_ptr_t<i_interproc_apartment_t> interproc_;
};

// A connection's description in the module's record form. A link kind the
// framework does not know is answered as 0 (none).
quiver_impl::vexnet_connection_info_t to_module_record(const vexnet_connection_info_t& info);

}  // namespace quiver
