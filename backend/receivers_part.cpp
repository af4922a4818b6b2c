#include "backend/receivers_part.h"

#include <algorithm>
#include <utility>

#include "backend/pointer_adapters.h"
#include "base/threads/executor.h"
#include "base/threads/job_thread.h"
#include "base/threads/thread_pool.h"
#include "input/desktop_monitor.h"
#include "input/injector.h"
#include "input/key_input_handler.h"
#include "input/session_key_channel.h"
#include "x11/pointer_handler.h"

namespace session {

// The receivers of an activated session and what they stand on.
struct receivers_part_t::receivers_t {
    receivers_t(input::key_input_session_t& keys_session, x11::pointer_session_t& pointer_session,
                prot::packet_sink_t& sink, prot::packet_source_t& source,
                input::input_injector_t& injector, input::desktop_monitor_t* monitor,
                base::thread_pool_t& pool, bool dump_keys)
        : key_channel(sink, source),
          keys(&keys_session, &key_channel, &injector, monitor, dump_keys),
          pointer_channel(sink, source),
          pointer_injection(injector) {
        pointer_thread.start("ptr");
        if (monitor) {
            pointer_watch = std::make_unique<local_pointer_watch_adapter_t>(*monitor);
            pointer = std::make_unique<x11::backend_pointer_handler_t>(
                pool, pointer_session, pointer_injection, pointer_channel, *pointer_watch,
                pointer_executor);
        }
        key_channel.attach(&keys);
    }

    input::session_key_channel_t key_channel;
    input::key_input_handler_t keys;
    pointer_channel_adapter_t pointer_channel;
    pointer_injection_adapter_t pointer_injection;
    std::unique_ptr<local_pointer_watch_adapter_t> pointer_watch;
    base::job_thread_t pointer_thread;
    base::job_thread_executor_t pointer_executor{pointer_thread};
    std::unique_ptr<x11::backend_pointer_handler_t> pointer;
};

receivers_part_t::receivers_part_t(base::thread_pool_t& pool,
                                   input::key_input_session_t& keys_session,
                                   x11::pointer_session_t& pointer_session)
    : pool_(pool), keys_session_(keys_session), pointer_session_(pointer_session) {}

receivers_part_t::~receivers_part_t() = default;

void receivers_part_t::create(prot::packet_sink_t& sink, prot::packet_source_t& source,
                              input::input_injector_t& injector, input::desktop_monitor_t* monitor,
                              bool dump_keys) {
    base::mutex_guard_t lock(lock_);
    receivers_ = std::make_unique<receivers_t>(keys_session_, pointer_session_, sink, source,
                                               injector, monitor, pool_, dump_keys);
    for (uint64_t window : pending_protections_)
        receivers_->pointer_injection.add_forbidden_window(window);
    pending_protections_.clear();
}

void receivers_part_t::start() {
    base::mutex_guard_t lock(lock_);
    if (!receivers_)
        return;
    receivers_->keys.start();
    if (receivers_->pointer) {
        x11::backend_pointer_handler_t* pointer = receivers_->pointer.get();
        pool_.ctrl_executor().invoke([pointer] { pointer->start(); });
    }
}

void receivers_part_t::apply_input(bool input, bool user_pointer) {
    base::mutex_guard_t lock(lock_);
    if (!receivers_)
        return;
    receivers_->keys.set_input_enabled(input);
    if (receivers_->pointer) {
        receivers_->pointer->set_input_allowed(input);
        receivers_->pointer->set_user_pointer_allowed(user_pointer);
    }
}

void receivers_part_t::in_order(const base::closure_t& job) {
    bool queued = false;
    {
        base::mutex_guard_t lock(lock_);
        if (receivers_ && receivers_->pointer)
            queued = receivers_->pointer->queue_in_order(job);
    }
    if (!queued)
        job();
}

void receivers_part_t::stop(input::input_injector_t* injector) {
    std::unique_ptr<receivers_t> gone;
    {
        base::mutex_guard_t lock(lock_);
        gone = std::move(receivers_);
    }
    if (!gone)
        return;
    if (gone->pointer) {
        x11::backend_pointer_handler_t* pointer = gone->pointer.get();
        pool_.ctrl_executor().invoke([pointer] { pointer->stop(); });
    }
    gone->key_channel.detach();
    gone->keys.stop();
    gone->pointer_thread.stop();
    // Nothing stays pressed: keys the handler forgot and pointer buttons.
    if (injector)
        injector->release_all_keys();
}

void receivers_part_t::add_protection(uint64_t window) {
    base::mutex_guard_t lock(lock_);
    if (receivers_)
        receivers_->pointer_injection.add_forbidden_window(window);
    else
        pending_protections_.push_back(window);
}

void receivers_part_t::remove_protection(uint64_t window) {
    base::mutex_guard_t lock(lock_);
    if (receivers_)
        receivers_->pointer_injection.remove_forbidden_window(window);
    std::erase(pending_protections_, window);
}

input::key_input_handler_t* receivers_part_t::keys() const {
    base::mutex_guard_t lock(lock_);
    return receivers_ ? &receivers_->keys : nullptr;
}

x11::backend_pointer_handler_t* receivers_part_t::pointer() const {
    base::mutex_guard_t lock(lock_);
    return receivers_ ? receivers_->pointer.get() : nullptr;
}

}  // namespace session
