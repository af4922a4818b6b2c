#include "quiver/runtime.h"

#include <unistd.h>

#include <memory>
#include <set>

#include "base/threads/thread.h"
#include "fiber/fiber.h"
#include "fiber/fiber_bound.h"
#include "quiver/except.h"
#include "quiver/inproc_apartment.h"

namespace quiver {

namespace {

std::atomic<apartment_maker_t> makers[5] = {nullptr, nullptr, &make_inproc_apartment, nullptr,
                                            nullptr};

iface_ptr_t<i_rpc_apartment_t> make_apartment(int32_t kind, const apartment_args_t& args,
                                              const base::logger_t& logger) {
    apartment_maker_t maker = makers[kind].load(std::memory_order_acquire);
    if (!maker) {
        logger.error("no %s apartment can be made in this program: %s", apartment_kind_name(kind),
                     error_name(rpc_apartment_not_supported));
        throw except_t(rpc_apartment_not_supported);
    }
    return maker(args);
}

}  // namespace

apartment_maker_t set_apartment_maker(int32_t kind, apartment_maker_t maker) {
    if (kind < apartment_inproc || kind > apartment_vexnet)
        return nullptr;
    return makers[kind].exchange(maker, std::memory_order_acq_rel);
}

// Runtime object

runtime_t::runtime_t(uint32_t flags, const iface_ptr_t<i_executor_t>& executor)
    : binding_("quiver"),
      flags_(flags),
      process_id_(uint32_t(base::getpid())),
      logger_("quiver"),
      executor_(executor),
      factories_(new_factory_registry()),
      recorder_(new rpc_trace_recorder_t()) {
    logger_.set_verbose((flags_ & flag_verbose) != 0);
    logger_.verbose("runtime made, flags 0x%x", flags_);
}

runtime_t::~runtime_t() { logger_.verbose("runtime destroyed"); }

i_base_t* runtime_t::query_interface(const iid_t& id) {
    if (id == i_runtime_t::iid || id == i_rpc_address_observer_registry_t::iid || id == iid_base)
        return answer(static_cast<i_runtime_t*>(this));
    if (id == i_rpc_apartment_provider_t::iid)
        return answer(static_cast<i_rpc_apartment_provider_t*>(this));
    if (id == i_rpc_trace_host_t::iid)
        return answer(static_cast<i_rpc_trace_host_t*>(this));
    return nullptr;
}

apartment_args_t runtime_t::make_args() {
    return apartment_args_t{&flags_, iface_ptr_t<i_rpc_apartment_provider_t>(this), factories_,
                            executor_.load(), recorder_};
}

void runtime_t::start_apartments() {
    apartments_[apartment_inproc] = make_apartment(apartment_inproc, make_args(), logger_);
    apply_flags();
}

void runtime_t::apply_optional(int32_t kind, uint32_t bit) {
    auto it = apartments_.find(kind);
    const bool wanted = (flags_ & bit) != 0;
    if (wanted && it == apartments_.end()) {
        apartments_[kind] = make_apartment(kind, make_args(), logger_);
    } else if (!wanted && it != apartments_.end()) {
        iface_ptr_t<i_rpc_apartment_t> apartment = std::move(it->second);
        apartments_.erase(it);
        apartment->close();
    }
}

void runtime_t::apply_flags() {
    for (auto [kind, bit] :
         {std::pair{apartment_interproc, flag_interproc}, {apartment_vexnet, flag_vexnet}}) {
        auto it = apartments_.find(kind);
        if (!(flags_ & bit) && it != apartments_.end()) {
            iface_ptr_t<i_rpc_apartment_t> apartment = it->second;
            apartment->pre_close();
        }
    }
    apply_optional(apartment_interproc, flag_interproc);
    apply_optional(apartment_vexnet, flag_vexnet);
}

void runtime_t::set_flags(uint32_t flags) {
    flags_ = flags;
    logger_.set_verbose((flags_ & flag_verbose) != 0);
    std::vector<iface_ptr_t<i_rpc_apartment_t>> list;
    for (auto& [kind, apartment] : apartments_)
        list.push_back(apartment);
    for (auto& apartment : list) {
        if (iface_ptr_t<i_apartment_flags_t> face = query<i_apartment_flags_t>(apartment))
            face->set_flags(flags_);
        else
            logger_.warning("the %s apartment takes no flags",
                            apartment_kind_name(apartment->get_kind()));
    }
    apply_flags();
}

void runtime_t::close_apartments() {
    std::vector<iface_ptr_t<i_rpc_apartment_t>> list;
    for (auto& [kind, apartment] : apartments_)
        list.push_back(apartment);
    for (auto& apartment : list)
        apartment->pre_close();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        apartments_.erase((*it)->get_kind());
        (*it)->close();
    }
    apartments_.clear();
}

iface_ptr_t<i_rpc_apartment_t> runtime_t::get_rpc_apartment(int32_t kind) {
    binding_.check("get_rpc_apartment");
    auto it = apartments_.find(kind);
    if (it == apartments_.end()) {
        logger_.verbose("no %s apartment", apartment_kind_name(kind));
        return {};
    }
    return it->second;
}

iface_ptr_t<i_rpc_apartment_t> runtime_t::get_rpc_apartment(const rpc_address_t& address) {
    binding_.check("get_rpc_apartment");
    if (address.client_id != 0) {
        auto net = apartments_.find(apartment_vexnet);
        if (net == apartments_.end()) {
            logger_.verbose("%s needs the vexnet apartment", rpc_address_text(address).c_str());
            throw except_t(rpc_apartment_not_exists);
        }
        if (net->second->get_rpc_address().client_id != address.client_id)
            return net->second;
    }
    if (address.process_id != 0 && address.process_id != process_id_) {
        auto ipc = apartments_.find(apartment_interproc);
        if (ipc == apartments_.end()) {
            logger_.verbose("%s needs the interproc apartment", rpc_address_text(address).c_str());
            throw except_t(rpc_apartment_not_exists);
        }
        return ipc->second;
    }
    auto local = apartments_.find(apartment_inproc);
    if (local == apartments_.end())
        throw except_t(rpc_apartment_not_exists);  // closed
    return local->second;
}

iface_ptr_t<i_factory_registry_t> runtime_t::get_object_factory() {
    binding_.check("get_object_factory");
    return factories_;
}

iface_ptr_t<i_base_t> runtime_t::storage(int32_t kind, const iid_t& id, const char* operation) {
    binding_.check(operation);
    iface_ptr_t<i_rpc_apartment_t> apartment = get_rpc_apartment(kind);
    if (!apartment)
        return {};
    return interface_cast(apartment.peek(), id);
}

iface_ptr_t<i_base_t> runtime_t::get_inproc_object_storage() {
    return storage(apartment_inproc, iid_inproc_apartment, "get_inproc_object_storage");
}

iface_ptr_t<i_base_t> runtime_t::get_interproc_object_storage() {
    return storage(apartment_interproc, iid_interproc_apartment, "get_interproc_object_storage");
}

iface_ptr_t<i_base_t> runtime_t::get_vexnet_object_storage() {
    return storage(apartment_vexnet, iid_vexnet_apartment, "get_vexnet_object_storage");
}

void runtime_t::register_rpc_address_observer(
    const iface_ptr_t<i_rpc_address_observer_t>& observer) {
    binding_.check("register_rpc_address_observer");
    std::vector<iface_ptr_t<i_rpc_apartment_t>> list;
    for (auto& [kind, apartment] : apartments_)
        list.push_back(apartment);
    for (auto& apartment : list)
        if (auto registry = query<i_rpc_address_observer_registry_t>(apartment))
            registry->register_rpc_address_observer(observer);
}

void runtime_t::unregister_rpc_address_observer(
    const iface_ptr_t<i_rpc_address_observer_t>& observer) {
    binding_.check("unregister_rpc_address_observer");
    std::vector<iface_ptr_t<i_rpc_apartment_t>> list;
    for (auto& [kind, apartment] : apartments_)
        list.push_back(apartment);
    for (auto& apartment : list)
        if (auto registry = query<i_rpc_address_observer_registry_t>(apartment))
            registry->unregister_rpc_address_observer(observer);
}

void runtime_t::run() {
    binding_.check("run");
    running_.store(true, std::memory_order_release);
    if (iface_ptr_t<i_executor_t> executor = executor_.load()) {
        executor->wait_for_wakeup();
        return;
    }
    while (running_.load(std::memory_order_acquire)) {
        step();
        usleep(1000);
    }
}

void runtime_t::quit() {
    running_.store(false, std::memory_order_release);
    if (iface_ptr_t<i_executor_t> executor = executor_.load())
        executor->wakeup();
}

void runtime_t::step() {
    binding_.check("step");
    std::vector<iface_ptr_t<i_rpc_apartment_t>> list;
    for (auto& [kind, apartment] : apartments_)
        list.push_back(apartment);
    for (auto& apartment : list)
        apartment->receive_and_invoke();
}

void runtime_t::start_rpc_trace(const base::string_t& name) {
    binding_.check("i_rpc_trace_host_t::start_rpc_trace");
    recorder_->push(name);
}

void runtime_t::stop_rpc_trace() {
    binding_.check("i_rpc_trace_host_t::stop_rpc_trace");
    recorder_->pop();
}

// Registration

namespace {

class fiber_end_listener_t;

struct fiber_entry_t {
    runtime_t* runtime;  // one reference
    fiber_end_listener_t* listener;
};

void destroy_fiber_runtime(uint32_t fiber_id, bool at_end);

// Destroys the runtime of a fiber that ends with one still registered:
// nobody would serve its apartments any more.
class fiber_end_listener_t final : public fiber::fiber_bound_t {
public:
    explicit fiber_end_listener_t(uint32_t fiber_id)
        : fiber::fiber_bound_t(true), fiber_id_(fiber_id) {}
    void on_fiber_end(fiber::fiber_t* ended) override {
        fiber::fiber_bound_t::on_fiber_end(ended);
        destroy_fiber_runtime(fiber_id_, true);  // deletes this object
    }

private:
    uint32_t fiber_id_;
};

void finish(runtime_t* runtime) {
    runtime->close_apartments();
    runtime->release();
}

// A thread that ends with its runtime registered gets it destroyed here.
struct registration_t {
    runtime_t* thread_runtime = nullptr;
    std::unique_ptr<std::map<uint32_t, fiber_entry_t>> fibers;

    ~registration_t() {
        if (runtime_t* runtime = std::exchange(thread_runtime, nullptr)) {
            base::logger_t("quiver").error("a thread ends with its runtime still registered");
            finish(runtime);
        }
    }
};

thread_local registration_t registration;

uint32_t current_fiber_id() {
    fiber::fiber_t* f = fiber::current();
    return f ? fiber::id(f) : 0;
}

void destroy_fiber_runtime(uint32_t fiber_id, bool at_end) {
    auto& fibers = registration.fibers;
    auto it = fibers ? fibers->find(fiber_id) : std::map<uint32_t, fiber_entry_t>::iterator();
    if (!fibers || it == fibers->end()) {
        base::logger_t("quiver").error("fiber %u has no runtime to destroy", fiber_id);
        return;
    }
    fiber_entry_t entry = it->second;
    fibers->erase(it);
    if (fibers->empty())
        fibers.reset();
    if (at_end)
        base::logger_t("quiver").error("fiber %u ends with its runtime still registered", fiber_id);
    delete entry.listener;
    finish(entry.runtime);
}

}  // namespace

void create_runtime(uint32_t flags, iface_ptr_t<i_executor_t> executor) {
    const uint32_t fiber_id = current_fiber_id();
    if (fiber_id) {
        if (registration.fibers && registration.fibers->count(fiber_id)) {
            base::logger_t("quiver").verbose("fiber %u already has a runtime", fiber_id);
            throw except_t(e_fail);
        }
    } else if (registration.thread_runtime) {
        base::logger_t("quiver").verbose("this thread already has a runtime");
        throw except_t(e_fail);
    }
    if (!executor) {
        if (fiber_id)
            executor = iface_ptr_t<i_executor_t>(new fiber_reactor_t());
        else
            executor = new_reactor();
    }
    auto* runtime = new runtime_t(flags, executor);
    runtime->add_ref();
    try {
        runtime->start_apartments();
    } catch (...) {
        try {
            runtime->close_apartments();
        } catch (...) {}
        runtime->release();
        throw;
    }
    if (fiber_id) {
        if (!registration.fibers)
            registration.fibers = std::make_unique<std::map<uint32_t, fiber_entry_t>>();
        (*registration.fibers)[fiber_id] =
            fiber_entry_t{runtime, new fiber_end_listener_t(fiber_id)};
    } else {
        registration.thread_runtime = runtime;
    }
}

void destroy_runtime() {
    const uint32_t fiber_id = current_fiber_id();
    if (fiber_id) {
        destroy_fiber_runtime(fiber_id, false);
        return;
    }
    runtime_t* runtime = std::exchange(registration.thread_runtime, nullptr);
    if (!runtime) {
        base::logger_t("quiver").error("this thread has no runtime to destroy");
        return;
    }
    finish(runtime);
}

iface_ptr_t<i_runtime_t> get_runtime() {
    fiber::fiber_t* f = fiber::current();
    runtime_t* runtime;
    if (f) {
        if (!registration.fibers)
            return {};
        auto it = registration.fibers->find(fiber::id(f));
        if (it == registration.fibers->end())
            return {};
        runtime = it->second.runtime;
    } else {
        runtime = registration.thread_runtime;
    }
    return iface_ptr_t<i_runtime_t>(runtime);
}

runtime_guard_t::runtime_guard_t(uint32_t flags, iface_ptr_t<i_executor_t> executor) {
    create_runtime(flags, std::move(executor));
}

runtime_guard_t::~runtime_guard_t() { release(); }

void runtime_guard_t::release() {
    if (!std::exchange(released_, true))
        destroy_runtime();
}

}  // namespace quiver
