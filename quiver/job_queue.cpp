#include "quiver/job_queue.h"

#include "base/log/log.h"
#include "quiver/apartment.h"
#include "quiver/except.h"

namespace quiver {

job_queue_t::job_queue_t(const iface_ptr_t<i_factory_registry_t>& factories,
                         const iface_ptr_t<i_executor_t>& executor) {
    const rpc_address_t self = current_rpc_address();
    thread_id_ = self.thread_id;
    fiber_ = self.fiber;
    if (!factories) {
        base::logger_t("quiver job queue").error("a job queue needs an object factory registry");
        throw except_t(e_invalidarg);
    }
    event_ = query<i_event_t>(factories->create_class(iid_event).peek());
    if (!event_)
        throw except_t(factory_error);
    attach(executor);
}

job_queue_t::~job_queue_t() = default;

i_base_t* job_queue_t::query_interface(const iid_t& id) {
    if (id == i_job_queue_t::iid || id == iid_base)
        return answer(static_cast<i_job_queue_t*>(this));
    if (id == i_reactor_source_t::iid)
        return answer(static_cast<i_reactor_source_t*>(this));
    if (id == i_event_handler_t::iid)
        return answer(static_cast<i_event_handler_t*>(this));
    return nullptr;
}

void job_queue_t::attach(const iface_ptr_t<i_executor_t>& executor) {
    if (!executor)
        return;
    iface_ptr_t<i_reactor_source_t> source(event_.peek());
    executor->add_source(source);
    executor->subscribe(source, iface_ptr_t<i_event_handler_t>(this));
}

void job_queue_t::detach(const iface_ptr_t<i_executor_t>& executor) {
    if (!executor)
        return;
    iface_ptr_t<i_reactor_source_t> source(event_.peek());
    executor->unsubscribe(source, iface_ptr_t<i_event_handler_t>(this));
    executor->remove_source(source);
}

bool job_queue_t::is_own_thread() {
    const rpc_address_t self = current_rpc_address();
    return self.thread_id == thread_id_ && self.fiber == fiber_;
}

void job_queue_t::post(const base::closure_t& job) {
    base::mutex_guard_t guard(mutex_);
    jobs_.push_back(job);
    if (!running_)
        event_->set();
}

void job_queue_t::handle_event(const iface_ptr_t<i_reactor_source_t>&) { run_next(); }

void job_queue_t::run_next() {
    base::closure_t job;
    {
        base::mutex_guard_t guard(mutex_);
        if (jobs_.empty())
            return;
        event_->reset();
        job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
    }
    // The turn ends, and the next job gets its wake-up, however this one
    // ends.
    struct turn_end_t {
        job_queue_t* queue;
        ~turn_end_t() {
            base::mutex_guard_t guard(queue->mutex_);
            queue->running_ = false;
            if (!queue->jobs_.empty())
                queue->event_->set();
        }
    } turn_end{this};
    if (job)
        job();
}

uint32_t job_queue_t::count() const {
    base::mutex_guard_t guard(mutex_);
    return uint32_t(jobs_.size());
}

}  // namespace quiver
