// quiver/apartment.h: the interfaces every apartment kind answers, the
// proxy, call and invoker faces that generated modules implement, and the
// owner check that thread-bound operations run first.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "quiver/object.h"
#include "quiver/records.h"

namespace quiver {

class i_message_reader_t;
class i_message_writer_t;
class i_reactor_source_t;
class i_rpc_apartment_provider_t;

enum apartment_kind_t : int32_t {
    apartment_fiber = 1,
    apartment_inproc = 2,
    apartment_interproc = 3,
    apartment_vexnet = 4,
};
// "fiber", "inproc", "interproc", "vexnet"; "" for any other value.
const char* apartment_kind_name(int32_t kind);

// Runtime flag bits.
constexpr uint32_t flag_interproc = 0x1;
constexpr uint32_t flag_vexnet = 0x2;
constexpr uint32_t flag_verbose = 0x80;
constexpr uint32_t flag_sync_disabled = 0x200;

// The creator's name, kernel thread id and fiber number.
class thread_binding_t {
public:
    explicit thread_binding_t(const base::string_t& name);

    // Returns on the creating thread and fiber; anywhere else an error line
    // under the binding's name (naming `operation` when not empty) and
    // except_t thread_assertion_failure.
    void check(const char* operation) const;
    bool is_owner() const;
    uint32_t thread_id() const { return thread_id_; }
    uint32_t fiber() const { return fiber_; }

private:
    base::string_t name_;
    uint32_t thread_id_;
    uint32_t fiber_;
};

// The calling thread's kernel id and current fiber number as an address
// of the in-process apartment kind (process id 0).
rpc_address_t current_rpc_address();

// A call on its way out: writes its arguments, reads its results.
class i_call_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_call;
    virtual void write_arguments(i_message_writer_t& writer) = 0;
    virtual void read_results(i_message_reader_t& reader) = 0;
};

// The callee's side of one method.
class i_invoker_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_invoker;
    virtual void read_arguments(i_message_reader_t& reader) = 0;
    virtual void invoke() = 0;
    virtual void write_results(i_message_writer_t& writer) = 0;
};

class i_rpc_apartment_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_rpc_apartment;
    virtual int32_t get_kind() = 0;
    virtual rpc_address_t get_rpc_address() = 0;
    virtual iface_ptr_t<i_rpc_apartment_provider_t> get_runtime() = 0;
    virtual void upapartment_rpc_address(rpc_address_t& address) = 0;
    virtual void post_acquire(const rpc_ref_t& ref, const rpc_address_t& owner) = 0;
    virtual void post_release(const rpc_ref_t& ref, const rpc_address_t& owner, uint32_t count) = 0;
    virtual iface_ptr_t<i_base_t> send_query_interface(const rpc_stub_address_t& object,
                                                       const iid_t& id) = 0;
    // Serialises the call before it returns; no reply.
    virtual void post_call(const iface_ptr_t<i_call_t>& call, const rpc_stub_address_t& target,
                           const mid_t& method) = 0;
    // Waits for the reply and lets the call read it; a failed call throws
    // its code.
    virtual void send_call(const iface_ptr_t<i_call_t>& call, const rpc_stub_address_t& target,
                           const mid_t& method) = 0;
    virtual void receive_and_invoke() = 0;
    virtual void add_rpc_ref(const rpc_ref_t& ref) = 0;
    virtual void rem_rpc_ref(const rpc_ref_t& ref, uint32_t count) = 0;
    // The object itself for an export of this apartment, else this
    // apartment's proxy; null for object 0.
    virtual iface_ptr_t<i_base_t> acquire_rpc_stub(const rpc_stub_address_t& address,
                                                   bool borrowed) = 0;
    virtual void release_rpc_stub(const rpc_stub_address_t& address) = 0;
    virtual void pre_close() = 0;
    virtual void close() = 0;
};

// The runtime's apartment lookup.
class i_rpc_apartment_provider_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_rpc_apartment_provider;
    // Empty for an absent kind; nothing thrown.
    virtual iface_ptr_t<i_rpc_apartment_t> get_rpc_apartment(int32_t kind) = 0;
    // The apartment that reaches `address`: the network apartment for
    // another client, the inter-process one for another process, else the
    // in-process one. rpc_apartment_not_exists when the flags provide none.
    virtual iface_ptr_t<i_rpc_apartment_t> get_rpc_apartment(const rpc_address_t& address) = 0;
};

class i_rpc_address_logout_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_rpc_address_logout;
    virtual void rpc_address_logout(const rpc_address_t& address, bool notify) = 0;
};

class i_rpc_address_observer_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_rpc_address_observer;
    virtual void on_rpc_address_logout(const rpc_address_logout_t& record) = 0;
};

class i_rpc_address_observer_registry_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_rpc_address_observer_registry;
    virtual void register_rpc_address_observer(
        const iface_ptr_t<i_rpc_address_observer_t>& observer) = 0;
    virtual void unregister_rpc_address_observer(
        const iface_ptr_t<i_rpc_address_observer_t>& observer) = 0;
};

class i_apartment_flags_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_apartment_flags;
    virtual void set_flags(uint32_t flags) = 0;
};

// The in-process apartment's own face: named objects of the process-wide
// storage, and proxies of this apartment made from local objects or from
// another in-process apartment's proxies.
class i_inproc_apartment_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_inproc_apartment;
    // False when the ID is taken (the first object stays); e_invalidarg
    // for a proxy.
    virtual bool set_object(const iid_t& id, const iid_t& iid,
                            const iface_ptr_t<i_base_t>& object) = 0;
    // Under a fresh random ID, stored into `id`.
    virtual bool set_new_object(iid_t& id, const iid_t& iid,
                                const iface_ptr_t<i_base_t>& object) = 0;
    virtual bool unset_object(const iid_t& id) = 0;
    // The object itself for its publisher, else this apartment's proxy.
    virtual iface_ptr_t<i_base_t> get_object(const iid_t& id) = 0;
    virtual iface_ptr_t<i_base_t> create_rpc_stub(const iface_ptr_t<i_base_t>& object,
                                                  const iid_t& iid) = 0;
    virtual iface_ptr_t<i_base_t> copy_rpc_stub(const iface_ptr_t<i_base_t>& proxy) = 0;
};

// Export handles: the first export of an interface gets a new non-zero
// handle from one process-wide counter; exporting it again gives the same
// one. resolve answers only handles this apartment issued and still holds.
class i_export_table_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_export_table;
    virtual rpc_stub_address_t export_interface(i_base_t* object, const iid_t& id) = 0;
    virtual iface_ptr_t<i_base_t> resolve(uint64_t handle) = 0;
};
// The next handle of the process-wide counter (from a random non-zero
// start, one up each time; never reused, never 0).
uint64_t next_export_handle();

// Answered by proxies.
class i_proxy_control_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_proxy_control;
    virtual bool is_connected() = 0;
    virtual void disconnect() = 0;
    virtual rpc_stub_address_t get_stub_address() = 0;
    // The address of the apartment the proxy belongs to.
    virtual rpc_address_t get_local_address() = 0;
    virtual iface_ptr_t<i_rpc_apartment_t> get_apartment() = 0;
};

class i_proxy_factory_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_proxy_factory;
    virtual iface_ptr_t<i_base_t> create_proxy(const iface_ptr_t<i_rpc_apartment_t>& apartment,
                                               const rpc_stub_address_t& address) = 0;
};

class i_invoker_factory_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_invoker_factory;
    virtual iface_ptr_t<i_invoker_t> create_invoker(
        const iface_ptr_t<i_rpc_apartment_t>& apartment) = 0;
};

// Answered by an invoker factory whose invokers may serve call after call
// of their method in the apartment they were made for: read_arguments
// replaces everything an earlier call left (a target it kept for the same
// handle stays valid while the apartment drops its kept invokers whenever
// an export goes), and nobody but the engine holds the invoker.
class i_reusable_invokers_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_reusable_invokers;
};

// True for an empty holder and for an object that is not a proxy; for a
// proxy, whether it still has its apartment.
bool query_service(const iface_ptr_t<i_base_t>& holder);
// The address of the apartment a proxy's object lives in; all zero for an
// empty holder or an object that is no proxy.
rpc_address_t proxy_address(const iface_ptr_t<i_base_t>& holder);

}  // namespace quiver
