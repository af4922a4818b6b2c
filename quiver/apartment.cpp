#include "quiver/apartment.h"

#include <pthread.h>

#include <atomic>

#include "base/log/log.h"
#include "base/text/encoding.h"
#include "base/threads/thread.h"
#include "fiber/fiber.h"
#include "quiver/except.h"

namespace quiver {

namespace {

uint32_t current_fiber_number() {
    fiber::fiber_t* f = fiber::current();
    return f ? fiber::id(f) : 0;
}

// The kernel's thread id, asked once per thread: every apartment operation
// checks its thread, and a system call each time was a tenth of a posted
// call. A forked child gets a new id, so the forking thread forgets its copy.
thread_local uint32_t cached_thread_id = 0;

void forget_thread_id() { cached_thread_id = 0; }

uint32_t current_thread_id() {
    if (cached_thread_id == 0) {
        static const bool registered = pthread_atfork(nullptr, nullptr, forget_thread_id) == 0;
        (void)registered;
        cached_thread_id = uint32_t(base::gettid());
    }
    return cached_thread_id;
}

}  // namespace

const char* apartment_kind_name(int32_t kind) {
    switch (kind) {
    case apartment_fiber: return "fiber";
    case apartment_inproc: return "inproc";
    case apartment_interproc: return "interproc";
    case apartment_vexnet: return "vexnet";
    default: return "";
    }
}

thread_binding_t::thread_binding_t(const base::string_t& name)
    : name_(name), thread_id_(current_thread_id()), fiber_(current_fiber_number()) {}

bool thread_binding_t::is_owner() const {
    return current_thread_id() == thread_id_ && current_fiber_number() == fiber_;
}

void thread_binding_t::check(const char* operation) const {
    if (is_owner())
        return;
    base::logger_t logger(name_);
    if (operation && *operation)
        logger.error("%s called on thread %d fiber %u; the owner is thread %u fiber %u", operation,
                     base::gettid(), current_fiber_number(), thread_id_, fiber_);
    else
        logger.error("called on thread %d fiber %u; the owner is thread %u fiber %u",
                     base::gettid(), current_fiber_number(), thread_id_, fiber_);
    throw except_t(thread_assertion_failure);
}

rpc_address_t current_rpc_address() {
    rpc_address_t address;
    address.thread_id = current_thread_id();
    address.fiber = current_fiber_number();
    return address;
}

uint64_t next_export_handle() {
    // A random 63-bit start: a stub address that outlives its process
    // cannot name an object of a later process that got the same pid and
    // thread id. Never 0, and 2^63 handles before it could wrap.
    static std::atomic<uint64_t> counter{(base::random_u64() >> 1) | 1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

bool query_service(const iface_ptr_t<i_base_t>& holder) {
    iface_ptr_t<i_proxy_control_t> proxy = query<i_proxy_control_t>(holder);
    return !proxy || proxy->is_connected();
}

rpc_address_t proxy_address(const iface_ptr_t<i_base_t>& holder) {
    iface_ptr_t<i_proxy_control_t> proxy = query<i_proxy_control_t>(holder);
    return proxy ? proxy->get_stub_address().owner : rpc_address_t();
}

}  // namespace quiver
