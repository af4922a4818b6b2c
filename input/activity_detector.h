// input/activity_detector.h: tells the local user's keyboard and mouse apart
// from the events injected through XTest, with XInput2 raw events, so that
// local input can take priority over a remote user's; and the driver check
// the local input blocker consults.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/log/log.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"
#include "x11/display.h"
#include "x11/event_dispatcher.h"

namespace input {

class input_activity_detector_t {
public:
    // Takes the process-wide display and dispatcher and starts listening
    // when the server offers XInput 2.2.
    input_activity_detector_t();
    input_activity_detector_t(const input_activity_detector_t&) = delete;
    input_activity_detector_t& operator=(const input_activity_detector_t&) = delete;
    virtual ~input_activity_detector_t();

    // Sorts the devices and selects the raw events (X event thread; sent
    // there from elsewhere).
    void start();
    // Rebuilds the XTest and physical device lists from XIQueryDevice.
    void update_devices();
    // The dispatcher's GenericEvent handler (X event thread).
    void on_generic_event(const base::x11_event_t& event);
    // Activity since the last call, then cleared. Physical activity reads 0
    // while the dispatcher's input-blocked flag is set. Any thread.
    void take_activity(bool& physical, bool& xtest);
    bool is_started() const;

    // Classifies one raw event by the device it came from (its source id):
    // raw events selected for all devices carry the master as device id.
    // Then runs the hook, if any.
    void note_raw_event(int32_t source_id);
    // `hook` runs after each raw event is noted, on the thread that noted
    // it (the X event thread), so a poller can sleep until input comes;
    // it must be short. Null removes it; returns after a running hook.
    void set_hook(base::closure_t hook);

    std::vector<int32_t> xtest_devices() const;
    std::vector<int32_t> physical_devices() const;

private:
    base::logger_t logger_;
    base::x11_display_ptr_t display_;
    base::x11_event_dispatcher_ptr_t dispatcher_;
    bool started_ = false;
    bool xtest_activity_ = false;
    bool physical_activity_ = false;
    mutable base::recursive_mutex_t device_lock_;
    std::vector<int32_t> xtest_devices_;
    std::vector<int32_t> physical_devices_;
    mutable base::recursive_mutex_t start_lock_;
    std::mutex hook_lock_;  // hook_
    base::closure_t hook_;
};

// Splits XIQueryDevice's answer: slaves attached to a master, "XTEST" in the
// name or not. Floating slaves are in neither list.
void classify_devices(const std::vector<base::x11_xi_device_t>& devices,
                      std::vector<int32_t>& xtest, std::vector<int32_t>& physical);

// Ubuntu 18.04 or an Ubuntu derivative running the Intel i915 driver, read
// from an os-release file and a modules list.
bool is_bionic_i915_system(const base::string_t& os_release_path = "/etc/os-release",
                           const base::string_t& modules_path = "/proc/modules");

}  // namespace input
