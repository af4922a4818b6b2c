#include "quiver/thread_runner.h"

#include "base/log/log.h"
#include "base/threads/thread.h"
#include "quiver/job_queue.h"
#include "quiver/runtime.h"

namespace quiver {

struct thread_runner_t::state_t {
    iface_ptr_t<i_thread_entry_t> object;
    rpc_stub_address_t hand_over;
    uint32_t flags = 0;
    bool own_runtime = false;
    iface_ptr_t<job_queue_t> queue;
    std::unique_ptr<base::thread_t> thread;

    static void quit(const std::shared_ptr<state_t>& state) {
        iface_ptr_t<job_queue_t> queue = state->queue.load();
        if (!queue)
            return;
        if (queue->is_own_thread()) {
            if (iface_ptr_t<i_runtime_t> runtime = get_runtime())
                runtime->quit();
            return;
        }
        std::weak_ptr<state_t> weak = state;
        queue->post([weak] {
            if (std::shared_ptr<state_t> alive = weak.lock())
                quit(alive);
        });
    }

    static void body(const std::shared_ptr<state_t>& state) {
        if (!state->own_runtime) {
            state->object->run({});
            return;
        }
        runtime_guard_t guard(state->flags);
        iface_ptr_t<i_runtime_t> runtime = get_runtime();
        iface_ptr_t<i_base_t> argument;
        if (state->hand_over.object) {
            iface_ptr_t<i_rpc_apartment_t> apartment =
                query<i_rpc_apartment_t>(runtime->get_inproc_object_storage());
            argument = apartment->acquire_rpc_stub(state->hand_over, true);
        }
        state->queue = iface_ptr_t<job_queue_t>(
            new job_queue_t(runtime->get_object_factory(), runtime->get_executor()));
        struct leave_t {
            state_t& runner;
            iface_ptr_t<i_runtime_t>& runtime;
            ~leave_t() {
                if (iface_ptr_t<job_queue_t> jobs = runner.queue.load())
                    jobs->detach(runtime->get_executor());
                runner.queue.clear();
            }
        } leave{*state, runtime};
        state->object->run(argument);
    }
};

thread_runner_t::thread_runner_t(const iface_ptr_t<i_thread_entry_t>& object, bool own_runtime,
                                 uint32_t flags, const iface_ptr_t<i_base_t>& argument)
    : state_(std::make_shared<state_t>()) {
    state_->object = object;
    state_->own_runtime = own_runtime;
    state_->flags = flags;
    if (argument && own_runtime) {
        if (iface_ptr_t<i_runtime_t> creator = get_runtime())
            if (auto exports = query<i_export_table_t>(creator->get_inproc_object_storage()))
                state_->hand_over = exports->export_interface(argument.peek(), iid_base);
    }
    // The thread holds the state only while its body runs: a strong
    // reference in the stored closure would keep it alive for ever.
    std::weak_ptr<state_t> weak = state_;
    state_->thread = std::make_unique<base::thread_t>([weak] {
        if (std::shared_ptr<state_t> state = weak.lock())
            state_t::body(state);
    });
}

thread_runner_t::~thread_runner_t() {
    if (state_->thread && state_->thread->is_current()) {
        base::logger_t("quiver runner")
            .error("a runner is released on its own thread; the thread ends unjoined");
        state_->thread.release();  // joining itself would end the process
        return;
    }
    if (state_->thread)
        state_->thread->join();
}

i_base_t* thread_runner_t::query_interface(const iid_t& id) {
    if (id == i_thread_runner_t::iid || id == iid_base)
        return answer(static_cast<i_thread_runner_t*>(this));
    return nullptr;
}

void thread_runner_t::start() { state_->thread->start(nullptr); }

void thread_runner_t::join() { state_->thread->join(); }

void thread_runner_t::quit() { state_t::quit(state_); }

iface_ptr_t<i_thread_runner_t> start_runtime_thread(const iface_ptr_t<i_thread_entry_t>& object,
                                                    const iface_ptr_t<i_base_t>& argument) {
    return iface_ptr_t<i_thread_runner_t>(new thread_runner_t(object, false, 0, argument));
}

iface_ptr_t<i_thread_runner_t> start_runtime_thread(const iface_ptr_t<i_thread_entry_t>& object,
                                                    uint32_t flags,
                                                    const iface_ptr_t<i_base_t>& argument) {
    return iface_ptr_t<i_thread_runner_t>(new thread_runner_t(object, true, flags, argument));
}

}  // namespace quiver
