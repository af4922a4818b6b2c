// quiver/job_queue.h: runs callables on the thread or fiber that made the
// queue, one per wake-up of that thread's executor and in posting order;
// any thread may post.
#pragma once

#include <cstdint>
#include <deque>

#include "base/threads/callback.h"
#include "base/threads/lock.h"
#include "quiver/events.h"
#include "quiver/executor.h"
#include "quiver/registries.h"

namespace quiver {

class i_job_queue_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_job_queue;
    // Joins or leaves an executor's loop; an empty holder does nothing.
    virtual void attach(const iface_ptr_t<i_executor_t>& executor) = 0;
    virtual void detach(const iface_ptr_t<i_executor_t>& executor) = 0;
    // The calling thread and fiber are the queue's owner.
    virtual bool is_own_thread() = 0;
    // Any thread.
    virtual void post(const base::closure_t& job) = 0;
};

class job_queue_t final : public object_t<i_job_queue_t, i_reactor_source_t, i_event_handler_t> {
public:
    // The wake-up event comes from `factories` (e_invalidarg, with an error
    // line, when it is empty); then attach(executor).
    job_queue_t(const iface_ptr_t<i_factory_registry_t>& factories,
                const iface_ptr_t<i_executor_t>& executor);
    ~job_queue_t() override;

    i_base_t* query_interface(const iid_t& id) override;
    void attach(const iface_ptr_t<i_executor_t>& executor) override;
    void detach(const iface_ptr_t<i_executor_t>& executor) override;
    bool is_own_thread() override;
    void post(const base::closure_t& job) override;

    int get_handle() override { return event_->get_handle(); }
    void reset() override { event_->reset(); }
    bool is_valid() override { return event_->is_valid(); }

    // Runs the first job, outside the lock; sets the event again while
    // jobs remain. A job that throws still ends its turn (the exception
    // passes on). Owner's thread.
    void handle_event(const iface_ptr_t<i_reactor_source_t>& source) override;
    void run_next();
    uint32_t count() const;

private:
    uint32_t thread_id_;
    uint32_t fiber_;
    bool running_ = false;
    iface_ptr_t<i_event_t> event_;
    mutable base::recursive_mutex_t mutex_;
    std::deque<base::closure_t> jobs_;
};

}  // namespace quiver
