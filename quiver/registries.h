// quiver/registries.h: factories found by 128-bit ID. Object factories
// process-wide (class map and type map) and per runtime (a local class map
// in front of the process-wide one); proxy and invoker factories in the
// process-wide interface registry; readable names of IDs for traces.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <pthread.h>

#include "base/text/string.h"
#include "base/threads/lock.h"
#include "quiver/apartment.h"
#include "quiver/object.h"

namespace quiver {

class i_object_factory_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_object_factory;
    // A new instance with one reference for the caller, or empty.
    virtual iface_ptr_t<i_base_t> create() = 0;
};

class i_factory_registry_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_factory_registry;
    // Inserts or replaces (the old factory is released).
    virtual void register_class(const iid_t& id,
                                const iface_ptr_t<i_object_factory_t>& factory) = 0;
    virtual void unregister_class(const iid_t& id) = 0;
    // The factory's create, run without any registry lock; empty when no
    // factory is registered.
    virtual iface_ptr_t<i_base_t> create_class(const iid_t& id) = 0;
    virtual iface_ptr_t<i_object_factory_t> find_class(const iid_t& id) = 0;
};

class i_type_registry_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_type_registry;
    virtual void register_type(const iid_t& id, const iface_ptr_t<i_object_factory_t>& factory) = 0;
    virtual iface_ptr_t<i_base_t> create_type(const iid_t& id) = 0;
    virtual iface_ptr_t<i_object_factory_t> find_type(const iid_t& id) = 0;
};

// A reader-writer lock that lets a waiting writer in before new readers,
// so a module registering late is not starved by busy lookups. Not
// recursive.
class rw_lock_t {
public:
    rw_lock_t();
    rw_lock_t(const rw_lock_t&) = delete;
    rw_lock_t& operator=(const rw_lock_t&) = delete;
    ~rw_lock_t();
    void lock() { pthread_rwlock_wrlock(&lock_); }
    void unlock() { pthread_rwlock_unlock(&lock_); }
    void lock_shared() { pthread_rwlock_rdlock(&lock_); }
    void unlock_shared() { pthread_rwlock_unlock(&lock_); }

private:
    pthread_rwlock_t lock_;
};

// An ID-keyed map of counted factories under a reader-writer lock
// (lookups may race registrations of new IDs from any thread).
template <typename F>
class factory_map_t {
public:
    // True when the entry changed (a new ID, or another factory).
    bool put(const iid_t& id, const iface_ptr_t<F>& factory);
    bool erase(const iid_t& id);
    iface_ptr_t<F> find(const iid_t& id) const;
    uint32_t count() const;
    // Changes with every put or erase that changed an entry, so a caller
    // may keep what find gave while the generation stays.
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

private:
    mutable rw_lock_t lock_;
    std::map<iid_t, iface_ptr_t<F>> map_;
    std::atomic<uint64_t> generation_{1};
};

// Process-wide, never destroyed before exit: add_ref and release return
// 1. Any thread.
class global_factory_registry_t final : public i_factory_registry_t, public i_type_registry_t {
public:
    global_factory_registry_t();
    i_base_t* query_interface(const iid_t& id) override;
    uint32_t add_ref() override { return 1; }
    uint32_t release() override { return 1; }

    void register_class(const iid_t& id, const iface_ptr_t<i_object_factory_t>& factory) override;
    void unregister_class(const iid_t& id) override;
    iface_ptr_t<i_base_t> create_class(const iid_t& id) override;
    iface_ptr_t<i_object_factory_t> find_class(const iid_t& id) override;
    void register_type(const iid_t& id, const iface_ptr_t<i_object_factory_t>& factory) override;
    iface_ptr_t<i_base_t> create_type(const iid_t& id) override;
    iface_ptr_t<i_object_factory_t> find_type(const iid_t& id) override;

    uint32_t class_count() const { return classes_.count(); }
    uint32_t type_count() const { return types_.count(); }

private:
    factory_map_t<i_object_factory_t> classes_;
    factory_map_t<i_object_factory_t> types_;
};

global_factory_registry_t& get_global_factory_registry();
iface_ptr_t<i_type_registry_t> get_type_registry();

// One per runtime: a local class map answered first, then the
// process-wide class map. Starts with a pipe event under i_event_t's ID
// and a named event under i_named_event_t's ID. Used on its runtime's
// thread, but locked like the others so lookups from elsewhere are safe.
class factory_registry_t final : public object_t<i_factory_registry_t> {
public:
    factory_registry_t();
    i_base_t* query_interface(const iid_t& id) override;
    void register_class(const iid_t& id, const iface_ptr_t<i_object_factory_t>& factory) override;
    void unregister_class(const iid_t& id) override;
    iface_ptr_t<i_base_t> create_class(const iid_t& id) override;
    iface_ptr_t<i_object_factory_t> find_class(const iid_t& id) override;
    uint32_t local_count() const { return classes_.count(); }

private:
    factory_map_t<i_object_factory_t> classes_;
};
iface_ptr_t<i_factory_registry_t> new_factory_registry();

// A factory whose create runs `make` (a plain function).
iface_ptr_t<i_object_factory_t> make_object_factory(iface_ptr_t<i_base_t> (*make)());

// Process-wide. Starts with the four built-in methods and the base
// interface. Registration and lookup from any thread.
class interface_registry_t final : public i_base_t {
public:
    interface_registry_t();
    i_base_t* query_interface(const iid_t& id) override;
    uint32_t add_ref() override { return 1; }
    uint32_t release() override { return 1; }

    void register_interface(const iid_t& id, const iface_ptr_t<i_proxy_factory_t>& factory);
    iface_ptr_t<i_proxy_factory_t> find_interface(const iid_t& id) const;
    void register_method(const mid_t& id, const iface_ptr_t<i_invoker_factory_t>& factory);
    iface_ptr_t<i_invoker_factory_t> find_method(const mid_t& id) const;
    uint64_t method_generation() const { return methods_.generation(); }
    uint32_t interface_count() const { return interfaces_.count(); }
    uint32_t method_count() const { return methods_.count(); }

private:
    factory_map_t<i_proxy_factory_t> interfaces_;
    factory_map_t<i_invoker_factory_t> methods_;
};
interface_registry_t& get_interface_registry();

// Names of IDs for traces. Process-wide, any thread.
class name_registry_t final : public i_base_t {
public:
    static constexpr iid_t iid = iid_name_registry;
    name_registry_t();
    i_base_t* query_interface(const iid_t& id) override;
    uint32_t add_ref() override { return 1; }
    uint32_t release() override { return 1; }

    void set_iid_name(const iid_t& id, const base::string_t& name);
    // The stored name, else "IID " and the ID's text form.
    base::string_t iid_name(const iid_t& id) const;
    void set_mid_name(const mid_t& id, const base::string_t& name);
    base::string_t mid_name(const mid_t& id) const;

private:
    mutable base::recursive_mutex_t iid_lock_;
    mutable base::recursive_mutex_t mid_lock_;
    std::map<iid_t, base::string_t> iids_;
    std::map<mid_t, base::string_t> mids_;
};
name_registry_t& get_id_name_registry();

}  // namespace quiver
