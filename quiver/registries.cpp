#include "quiver/registries.h"

#include <mutex>
#include <shared_mutex>

#include "quiver/events.h"
#include "quiver/inproc_apartment.h"

namespace quiver {

rw_lock_t::rw_lock_t() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}

rw_lock_t::~rw_lock_t() { pthread_rwlock_destroy(&lock_); }

// factory_map_t

template <typename F>
bool factory_map_t<F>::put(const iid_t& id, const iface_ptr_t<F>& factory) {
    iface_ptr_t<F> old;  // released after the lock is dropped
    {
        std::unique_lock lock(lock_);
        auto [it, inserted] = map_.try_emplace(id, factory);
        if (inserted) {
            generation_.fetch_add(1, std::memory_order_acq_rel);
            return true;
        }
        if (it->second == factory)
            return false;
        old = std::move(it->second);
        it->second = factory;
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    return true;
}

template <typename F>
bool factory_map_t<F>::erase(const iid_t& id) {
    iface_ptr_t<F> old;
    std::unique_lock lock(lock_);
    auto it = map_.find(id);
    if (it == map_.end())
        return false;
    old = std::move(it->second);
    map_.erase(it);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    lock.unlock();
    return true;
}

template <typename F>
iface_ptr_t<F> factory_map_t<F>::find(const iid_t& id) const {
    std::shared_lock lock(lock_);
    auto it = map_.find(id);
    return it == map_.end() ? iface_ptr_t<F>() : it->second.load();
}

template <typename F>
uint32_t factory_map_t<F>::count() const {
    std::shared_lock lock(lock_);
    return uint32_t(map_.size());
}

template class factory_map_t<i_object_factory_t>;
template class factory_map_t<i_proxy_factory_t>;
template class factory_map_t<i_invoker_factory_t>;

// Object factories

namespace {

class function_factory_t final : public object_t<i_object_factory_t> {
public:
    explicit function_factory_t(iface_ptr_t<i_base_t> (*make)()) : make_(make) {}
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_object_factory_t::iid || id == iid_base)
            return answer(static_cast<i_object_factory_t*>(this));
        return nullptr;
    }
    iface_ptr_t<i_base_t> create() override { return make_(); }

private:
    iface_ptr_t<i_base_t> (*make_)();
};

iface_ptr_t<i_base_t> make_pipe_event_object() {
    return iface_ptr_t<i_base_t>(static_cast<i_event_t*>(new pipe_event_t()));
}

iface_ptr_t<i_base_t> make_named_event_object() {
    return iface_ptr_t<i_base_t>(static_cast<i_named_event_t*>(new named_event_t()));
}

}  // namespace

iface_ptr_t<i_object_factory_t> make_object_factory(iface_ptr_t<i_base_t> (*make)()) {
    return iface_ptr_t<i_object_factory_t>(new function_factory_t(make));
}

// Process-wide object factory registry

global_factory_registry_t::global_factory_registry_t() = default;

i_base_t* global_factory_registry_t::query_interface(const iid_t& id) {
    if (id == i_factory_registry_t::iid || id == iid_base)
        return static_cast<i_factory_registry_t*>(this);
    if (id == i_type_registry_t::iid)
        return static_cast<i_type_registry_t*>(this);
    return nullptr;
}

void global_factory_registry_t::register_class(const iid_t& id,
                                               const iface_ptr_t<i_object_factory_t>& factory) {
    if (factory)
        classes_.put(id, factory);
}

void global_factory_registry_t::unregister_class(const iid_t& id) { classes_.erase(id); }

iface_ptr_t<i_base_t> global_factory_registry_t::create_class(const iid_t& id) {
    iface_ptr_t<i_object_factory_t> factory = classes_.find(id);
    return factory ? factory->create() : iface_ptr_t<i_base_t>();
}

iface_ptr_t<i_object_factory_t> global_factory_registry_t::find_class(const iid_t& id) {
    return classes_.find(id);
}

void global_factory_registry_t::register_type(const iid_t& id,
                                              const iface_ptr_t<i_object_factory_t>& factory) {
    if (factory)
        types_.put(id, factory);
}

iface_ptr_t<i_base_t> global_factory_registry_t::create_type(const iid_t& id) {
    iface_ptr_t<i_object_factory_t> factory = types_.find(id);
    return factory ? factory->create() : iface_ptr_t<i_base_t>();
}

iface_ptr_t<i_object_factory_t> global_factory_registry_t::find_type(const iid_t& id) {
    return types_.find(id);
}

global_factory_registry_t& get_global_factory_registry() {
    static global_factory_registry_t* registry = new global_factory_registry_t();
    return *registry;
}

iface_ptr_t<i_type_registry_t> get_type_registry() {
    return iface_ptr_t<i_type_registry_t>(&get_global_factory_registry());
}

// Per-runtime registry

factory_registry_t::factory_registry_t() {
    classes_.put(iid_event, make_object_factory(&make_pipe_event_object));
    classes_.put(iid_named_event, make_object_factory(&make_named_event_object));
}

i_base_t* factory_registry_t::query_interface(const iid_t& id) {
    if (id == i_factory_registry_t::iid || id == iid_base)
        return answer(static_cast<i_factory_registry_t*>(this));
    return nullptr;
}

void factory_registry_t::register_class(const iid_t& id,
                                        const iface_ptr_t<i_object_factory_t>& factory) {
    if (factory)
        classes_.put(id, factory);
}

void factory_registry_t::unregister_class(const iid_t& id) { classes_.erase(id); }

iface_ptr_t<i_base_t> factory_registry_t::create_class(const iid_t& id) {
    iface_ptr_t<i_object_factory_t> factory = find_class(id);
    return factory ? factory->create() : iface_ptr_t<i_base_t>();
}

iface_ptr_t<i_object_factory_t> factory_registry_t::find_class(const iid_t& id) {
    if (iface_ptr_t<i_object_factory_t> local = classes_.find(id))
        return local;
    return get_global_factory_registry().find_class(id);
}

iface_ptr_t<i_factory_registry_t> new_factory_registry() {
    return iface_ptr_t<i_factory_registry_t>(new factory_registry_t());
}

// Interface and method registry

interface_registry_t::interface_registry_t() { register_builtin_methods(*this); }

i_base_t* interface_registry_t::query_interface(const iid_t& id) {
    if (id == iid_interface_registry || id == iid_base)
        return this;
    return nullptr;
}

void interface_registry_t::register_interface(const iid_t& id,
                                              const iface_ptr_t<i_proxy_factory_t>& factory) {
    if (factory)
        interfaces_.put(id, factory);
}

iface_ptr_t<i_proxy_factory_t> interface_registry_t::find_interface(const iid_t& id) const {
    return interfaces_.find(id);
}

void interface_registry_t::register_method(const mid_t& id,
                                           const iface_ptr_t<i_invoker_factory_t>& factory) {
    if (factory)
        methods_.put(id, factory);
}

iface_ptr_t<i_invoker_factory_t> interface_registry_t::find_method(const mid_t& id) const {
    return methods_.find(id);
}

interface_registry_t& get_interface_registry() {
    // Never destroyed: modules and late threads may still look up at exit.
    static interface_registry_t* registry = new interface_registry_t();
    return *registry;
}

// Names

name_registry_t::name_registry_t() {
    mids_[mid_rpc_acquire] = "rpc_acquire";
    mids_[mid_rpc_release] = "rpc_release";
    mids_[mid_rpc_query_interface] = "rpc_query_interface";
    mids_[mid_rpc_addr_logout] = "rpc_addr_logout";
}

i_base_t* name_registry_t::query_interface(const iid_t& id) {
    if (id == iid || id == iid_base)
        return this;
    return nullptr;
}

void name_registry_t::set_iid_name(const iid_t& id, const base::string_t& name) {
    base::mutex_guard_t guard(iid_lock_);
    iids_[id] = name;
}

base::string_t name_registry_t::iid_name(const iid_t& id) const {
    {
        base::mutex_guard_t guard(iid_lock_);
        auto it = iids_.find(id);
        if (it != iids_.end())
            return it->second;
    }
    return base::string_t::format("IID %s", iid_text(id).c_str());
}

void name_registry_t::set_mid_name(const mid_t& id, const base::string_t& name) {
    base::mutex_guard_t guard(mid_lock_);
    mids_[id] = name;
}

base::string_t name_registry_t::mid_name(const mid_t& id) const {
    {
        base::mutex_guard_t guard(mid_lock_);
        auto it = mids_.find(id);
        if (it != mids_.end())
            return it->second;
    }
    return base::string_t::format("MID %s", iid_text(id).c_str());
}

name_registry_t& get_id_name_registry() {
    static name_registry_t* registry = new name_registry_t();
    return *registry;
}

}  // namespace quiver
