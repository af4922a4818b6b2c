// backend/receivers_part.h: a backend session's keyboard and
// pointer receivers: built at the activation over the session channel,
// started with the channels, following the input permission, and stopped
// by the teardown leaving no key pressed; the windows of an accept window
// kept out of reach of the viewer's pointer, also those asked for before
// the receivers exist.
//
// Threads: create and start on the GUI thread, apply_input on the thread
// that changed a permission (under the session's permission lock),
// in_order on the session channel's receive worker, the protections on the
// GUI thread, stop on the session's teardown thread. One lock guards the
// receivers and the protections; it is the last a session takes, and
// nothing here takes another session lock under it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/threads/callback.h"
#include "base/threads/lock.h"

namespace base {
class thread_pool_t;
}

namespace input {
class desktop_monitor_t;
class input_injector_t;
class key_input_handler_t;
class key_input_session_t;
}  // namespace input

namespace prot {
class packet_sink_t;
class packet_source_t;
}  // namespace prot

namespace x11 {
class backend_pointer_handler_t;
class pointer_session_t;
}  // namespace x11

namespace session {

class receivers_part_t {
public:
    // `pool`, `keys_session` and `pointer_session` are borrowed and outlive
    // the part.
    receivers_part_t(base::thread_pool_t& pool, input::key_input_session_t& keys_session,
                     x11::pointer_session_t& pointer_session);
    receivers_part_t(const receivers_part_t&) = delete;
    receivers_part_t& operator=(const receivers_part_t&) = delete;
    // After stop: a pointer receiver must be stopped before it goes.
    ~receivers_part_t();

    // The receivers over the session channel; the pointer one only with a
    // display (`monitor` not null). Everything passed outlives stop.
    void create(prot::packet_sink_t& sink, prot::packet_source_t& source,
                input::input_injector_t& injector, input::desktop_monitor_t* monitor,
                bool dump_keys);
    void start();
    void apply_input(bool input, bool user_pointer);
    // Runs `job` after the viewer's pointer events already queued, at once
    // without a pointer receiver.
    void in_order(const base::closure_t& job);
    // Stops and drops the receivers; keys the handler forgot and pointer
    // buttons go up through `injector` (null: none).
    void stop(input::input_injector_t* injector);

    void add_protection(uint64_t window);
    void remove_protection(uint64_t window);

    // Null before create and after stop.
    input::key_input_handler_t* keys() const;
    x11::backend_pointer_handler_t* pointer() const;

private:
    struct receivers_t;

    base::thread_pool_t& pool_;
    input::key_input_session_t& keys_session_;
    x11::pointer_session_t& pointer_session_;
    mutable base::recursive_mutex_t lock_;
    std::unique_ptr<receivers_t> receivers_;
    std::vector<uint64_t> pending_protections_;
};

}  // namespace session
