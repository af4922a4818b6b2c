// input/input_blocker.h: takes the physical keyboards and mice off the
// controlled desktop while a remote user works on it (an XInput2 grab, or
// "Device Enabled" 0 where grabs do not hold), leaves the XTEST devices to
// the injected input, and makes sure they come back: counted blocks, a list
// of blocked ids reported after every change (the service keeps it for its
// recovery), and a recovery program ready to start if this process crashes.
#pragma once

#include <cstdint>
#include <vector>

#include "base/log/log.h"
#include "x11/display.h"
#include "x11/event_dispatcher.h"

namespace input {

// Receives the ids of the blocked devices after every block pass and an
// empty list after the full unblock (X event thread).
class i_blocked_devices_listener {
public:
    virtual ~i_blocked_devices_listener();
    virtual void on_blocked_devices(const std::vector<int32_t>& device_ids) = 0;
};

struct blocked_device_t {
    int32_t id = 0;
    bool pointer = false;  // a slave pointer (else a slave keyboard)
};

class local_input_blocker_t {
public:
    enum class method_t {
        automatic,  // the property where is_bionic_i915_system says so, else grabs
        property,
        grab,
    };

    // No X call. `listener` is borrowed and may be null.
    explicit local_input_blocker_t(i_blocked_devices_listener* listener,
                                   method_t method = method_t::automatic);
    local_input_blocker_t(const local_input_blocker_t&) = delete;
    local_input_blocker_t& operator=(const local_input_blocker_t&) = delete;
    // Restores nothing: the owner calls unblock_all first.
    virtual ~local_input_blocker_t();

    // Takes the display and dispatcher, selects the hierarchy and property
    // events and prepares the crash recovery. Every operation below runs on
    // the X event thread and returns its refusal at once when that thread
    // does not run.
    void start();
    bool is_available() const;
    // Adds one block and takes every physical slave device. False when
    // XInput2 is missing or a qualifying device is still attached after the
    // pass (another client holds a grab on it); the block is counted anyway,
    // so unblock stays balanced.
    bool block();
    // Removes one block; the last gives the devices back.
    void unblock();
    // Gives the devices back now, whatever the count.
    void unblock_all();

    uint32_t block_count() const;
    std::vector<int32_t> blocked_ids() const;
    bool uses_property() const { return use_property_; }

    // The crash path: starts "--unblock-input <ids>" prepared at the last
    // block pass or full unblock. Async-signal-safe: a fork and an execve of
    // ready-made arguments, nothing else.
    static void crash_action();

private:
    bool block_devices();
    void on_generic_event(const base::x11_event_t& event);
    void publish_recovery();
    template <typename F>
    void on_x_thread(F&& work) const;

    base::logger_t logger_;
    i_blocked_devices_listener* listener_;
    base::x11_display_ptr_t display_;
    base::x11_event_dispatcher_ptr_t dispatcher_;
    std::vector<blocked_device_t> blocked_;
    uint32_t block_count_ = 0;
    base::x11_atom_t enabled_atom_ = 0;
    bool use_property_ = false;
    int64_t session_key_ = -1;
    // A block pass completed since construction: there is something to undo
    // (also when no desktop session was known at the pass).
    bool pass_ran_ = false;
    bool handler_registered_ = false;
};

// The mode "--unblock-input": on `display_name` (null: DISPLAY) releases
// every key and button the server reports down and re-enables the listed
// devices whose "Device Enabled" is 0; other devices are never touched.
// Returns the process exit code (0, also when the display cannot be opened).
int run_unblock_input(const std::vector<int32_t>& device_ids, const char* display_name = nullptr);

}  // namespace input
