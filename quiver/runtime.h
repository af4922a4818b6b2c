// quiver/runtime.h: the runtime object that each thread or fiber using the
// framework owns: its apartments (one per kind), its executor, factory
// registry and trace recorder; the per-thread registration that finds it
// without a lock; and the table of apartment makers per kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "quiver/apartment.h"
#include "quiver/executor.h"
#include "quiver/object.h"
#include "quiver/registries.h"
#include "quiver/trace.h"

namespace quiver {

class i_runtime_t : public i_rpc_address_observer_registry_t {
public:
    static constexpr iid_t iid = iid_runtime;
    // Handles the thread's events until quit (checks its thread).
    virtual void run() = 0;
    // Any thread.
    virtual void quit() = 0;
    // One receive_and_invoke pass over the apartments.
    virtual void step() = 0;
    virtual uint32_t get_flags() = 0;
    // Forwards the word to every apartment, then builds or closes the
    // optional apartments its bits select. On the runtime's thread.
    virtual void set_flags(uint32_t flags) = 0;
    virtual iface_ptr_t<i_factory_registry_t> get_object_factory() = 0;
    virtual iface_ptr_t<i_base_t> get_inproc_object_storage() = 0;
    virtual iface_ptr_t<i_base_t> get_interproc_object_storage() = 0;
    virtual iface_ptr_t<i_base_t> get_vexnet_object_storage() = 0;
    virtual iface_ptr_t<i_executor_t> get_executor() = 0;
    // Whether a call through a proxy without apartment throws
    // rpc_e_disconnected (true) or is dropped (false, the default).
    virtual void set_raise_errors(bool raise) = 0;
    virtual bool get_raise_errors() = 0;
};

class i_rpc_trace_host_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_rpc_trace_host;
    virtual void start_rpc_trace(const base::string_t& name) = 0;
    // e_fail without a started trace.
    virtual void stop_rpc_trace() = 0;
};

// What an apartment constructor receives. The flags word is the
// runtime's own (it outlives the apartment's use of it through
// set_flags); the rest are counted copies the apartment keeps.
struct apartment_args_t {
    const uint32_t* flags;
    iface_ptr_t<i_rpc_apartment_provider_t> provider;
    iface_ptr_t<i_factory_registry_t> factories;
    iface_ptr_t<i_executor_t> executor;
    base::ref_ptr_t<rpc_trace_recorder_t> recorder;
};

// Makes the apartment of one kind, or throws.
using apartment_maker_t = iface_ptr_t<i_rpc_apartment_t> (*)(const apartment_args_t& args);
// Installs the maker of `kind` (2, 3 or 4; null removes it) and returns
// the previous one. Kind 2 starts with the in-process apartment; kinds 3
// and 4 start without one, and a flag bit that asks for them fails with
// rpc_apartment_not_supported.
apartment_maker_t set_apartment_maker(int32_t kind, apartment_maker_t maker);

class runtime_t final
    : public object_t<i_runtime_t, i_rpc_apartment_provider_t, i_rpc_trace_host_t> {
public:
    runtime_t(uint32_t flags, const iface_ptr_t<i_executor_t>& executor);
    ~runtime_t() override;

    i_base_t* query_interface(const iid_t& id) override;

    void register_rpc_address_observer(
        const iface_ptr_t<i_rpc_address_observer_t>& observer) override;
    void unregister_rpc_address_observer(
        const iface_ptr_t<i_rpc_address_observer_t>& observer) override;
    void run() override;
    void quit() override;
    void step() override;
    uint32_t get_flags() override { return flags_; }
    void set_flags(uint32_t flags) override;
    iface_ptr_t<i_factory_registry_t> get_object_factory() override;
    iface_ptr_t<i_base_t> get_inproc_object_storage() override;
    iface_ptr_t<i_base_t> get_interproc_object_storage() override;
    iface_ptr_t<i_base_t> get_vexnet_object_storage() override;
    iface_ptr_t<i_executor_t> get_executor() override { return executor_.load(); }
    void set_raise_errors(bool raise) override { raise_errors_ = raise; }
    bool get_raise_errors() override { return raise_errors_; }

    iface_ptr_t<i_rpc_apartment_t> get_rpc_apartment(int32_t kind) override;
    iface_ptr_t<i_rpc_apartment_t> get_rpc_apartment(const rpc_address_t& address) override;

    void start_rpc_trace(const base::string_t& name) override;
    void stop_rpc_trace() override;

    // Builds the in-process apartment, then the ones the flags select.
    void start_apartments();
    // pre_close on every apartment (ascending kind), then close from the
    // network apartment down to the in-process one.
    void close_apartments();

    const thread_binding_t& binding() const { return binding_; }
    rpc_trace_recorder_t& recorder() const { return *recorder_; }
    size_t apartment_count() const { return apartments_.size(); }

private:
    void apply_flags();
    void apply_optional(int32_t kind, uint32_t bit);
    iface_ptr_t<i_base_t> storage(int32_t kind, const iid_t& id, const char* operation);
    apartment_args_t make_args();

    thread_binding_t binding_;
    uint32_t flags_;
    uint32_t process_id_;
    base::logger_t logger_;
    iface_ptr_t<i_executor_t> executor_;
    std::atomic<bool> running_{false};
    bool raise_errors_ = false;
    iface_ptr_t<i_factory_registry_t> factories_;
    std::map<int32_t, iface_ptr_t<i_rpc_apartment_t>> apartments_;
    base::ref_ptr_t<rpc_trace_recorder_t> recorder_;
};

// Builds, starts and registers the runtime of the calling thread, or of
// the current fiber inside one. An empty executor gets a reactor_t (or a
// fiber_reactor_t inside a fiber). A second runtime for the same thread or
// fiber: e_fail, the first stays. A failing apartment: its exception, and
// nothing registered.
void create_runtime(uint32_t flags, iface_ptr_t<i_executor_t> executor = {});
// Unregisters the caller's runtime and closes its apartments; with none,
// an error line and nothing else.
void destroy_runtime();
// The caller's runtime (the current fiber's inside a fiber), or empty.
// No lock, no allocation.
iface_ptr_t<i_runtime_t> get_runtime();

// Creates the runtime of the current thread or fiber for its lifetime.
class runtime_guard_t {
public:
    explicit runtime_guard_t(uint32_t flags = 0, iface_ptr_t<i_executor_t> executor = {});
    runtime_guard_t(const runtime_guard_t&) = delete;
    runtime_guard_t& operator=(const runtime_guard_t&) = delete;
    ~runtime_guard_t();
    // Destroys the runtime now; the end then does nothing.
    void release();

private:
    bool released_ = false;
};

}  // namespace quiver
