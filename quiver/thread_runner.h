// quiver/thread_runner.h: runs a framework object on a thread of its own,
// optionally with a runtime there, handing it a proxy of an interface of
// the creating thread; started, joined and stopped from outside.
#pragma once

#include <cstdint>
#include <memory>

#include "quiver/apartment.h"
#include "quiver/object.h"

namespace quiver {

// What a runner runs: `run` returns when the thread's work is done.
class i_thread_entry_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_thread_entry;
    virtual void run(const iface_ptr_t<i_base_t>& argument) = 0;
};

class i_thread_runner_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_thread_runner;
    virtual void start() = 0;
    virtual void join() = 0;
    // Ends the running thread's runtime loop: at once on that thread,
    // otherwise through its job queue. Before the queue exists: nothing.
    virtual void quit() = 0;
};

class thread_runner_t final : public object_t<i_thread_runner_t> {
public:
    // Made on the creator's thread: a given interface is exported through
    // the creator's in-process apartment (which must exist when a runtime
    // is asked for) and reaches the object as a proxy.
    thread_runner_t(const iface_ptr_t<i_thread_entry_t>& object, bool own_runtime, uint32_t flags,
                    const iface_ptr_t<i_base_t>& argument);
    // Joins the thread; the last release on the runner's own thread writes
    // an error line and lets the thread end on its own.
    ~thread_runner_t() override;

    i_base_t* query_interface(const iid_t& id) override;
    void start() override;
    void join() override;
    void quit() override;

    struct state_t;  // shared with the running thread

private:
    std::shared_ptr<state_t> state_;
};

iface_ptr_t<i_thread_runner_t> start_runtime_thread(const iface_ptr_t<i_thread_entry_t>& object,
                                                    const iface_ptr_t<i_base_t>& argument);
iface_ptr_t<i_thread_runner_t> start_runtime_thread(const iface_ptr_t<i_thread_entry_t>& object,
                                                    uint32_t flags,
                                                    const iface_ptr_t<i_base_t>& argument);

}  // namespace quiver
