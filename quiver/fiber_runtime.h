// quiver/fiber_runtime.h: what the service's fibers ask of the framework:
// registering a fiber as a fiber apartment (run_object), the event source
// of such an apartment (the fiber's own mailbox: a message or a quit), and
// the one-time start of the framework's remote part. A fiber with a
// runtime of its own that runs its own message loop hands each message to
// dispatch_runtime_signal first: calls from other processes arrive as
// wake-up signals in the fiber's mailbox.
#pragma once

#include <cstdint>
#include <memory>

#include "fiber/msg.h"
#include "quiver/apartment.h"

namespace fiber {
class fiber_t;
}

namespace quiver {

// One fiber registered as an apartment; the registration ends with the
// holder (or release()).
class run_object_t {
public:
    run_object_t(fiber::fiber_t* fiber, int32_t kind);
    run_object_t(const run_object_t&) = delete;
    run_object_t& operator=(const run_object_t&) = delete;
    ~run_object_t();

    void release();
    fiber::fiber_t* fiber() const { return fiber_; }
    int32_t kind() const { return kind_; }

private:
    fiber::fiber_t* fiber_;
    int32_t kind_;
};

// Registers the calling fiber as an apartment of `kind` (1: a fiber
// apartment); outside a fiber, level explode.
std::unique_ptr<run_object_t> run_object(int32_t kind);
// Whether `fiber` is registered (scheduler thread).
bool is_fiber_apartment(const fiber::fiber_t* fiber);

struct apartment_event_t {
    enum kind_t { message, quit, other };
    kind_t kind = other;
    fiber::msg_ref_t msg;
};

// The events of one fiber apartment: its mailbox. A quit request (whether
// the fiber throws on quit or not) is a quit event.
class apartment_event_source_t {
public:
    // The calling fiber's source; outside a fiber, level explode.
    apartment_event_source_t();
    apartment_event_t wait();

private:
    fiber::fiber_t* fiber_;
};

// For a fiber apartment's own message loop: `message`, when it is the
// wake-up of a source the fiber's framework runtime watches (another
// process's call arriving), is handled here, the calls it announces run;
// false for every other message (and without a runtime on the fiber).
bool dispatch_runtime_signal(const fiber::msg_ref_t& message);

// Starts the framework's remote part once; later calls do nothing.
void start_remote();
bool remote_started();

}  // namespace quiver
