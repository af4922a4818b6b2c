#include "input/activity_detector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cstring>

#include "base/system/sysinfo.h"
#include "base/text/string_containers.h"
#include "x11/layer.h"

namespace input {

void classify_devices(const std::vector<base::x11_xi_device_t>& devices,
                      std::vector<int32_t>& xtest, std::vector<int32_t>& physical) {
    xtest.clear();
    physical.clear();
    for (const auto& master : devices) {
        if (master.use != XIMasterPointer && master.use != XIMasterKeyboard)
            continue;
        for (const auto& slave : devices) {
            if ((slave.use != XISlavePointer && slave.use != XISlaveKeyboard) ||
                slave.attachment != master.id)
                continue;
            if (slave.name.find("XTEST") != std::string::npos)
                xtest.push_back(slave.id);
            else
                physical.push_back(slave.id);
        }
    }
}

input_activity_detector_t::input_activity_detector_t() : logger_("input_activity") { start(); }

input_activity_detector_t::~input_activity_detector_t() {
    if (dispatcher_)
        dispatcher_->remove_handler(GenericEvent, this);
}

void input_activity_detector_t::start() {
    auto work = [this] {
        base::mutex_guard_t guard(start_lock_);
        if (started_)
            return;
        display_ = x11::display();
        if (!display_->is_open())
            return;
        dispatcher_ = x11::event_dispatcher();
        if (!dispatcher_->xinput().is_available()) {
            logger_.info("no XInput 2.2: local input is not told apart");
            return;
        }
        update_devices();
        for (int32_t type : {XI_RawMotion, XI_RawButtonPress, XI_RawKeyPress, XI_HierarchyChanged})
            dispatcher_->select_xi_event(type, true, false);
        display_->flush();
        dispatcher_->add_handler(GenericEvent,
                                 base::callback_t<void(const base::x11_event_t&)>(
                                     this, &input_activity_detector_t::on_generic_event),
                                 this);
        started_ = true;
    };
    base::x11_event_dispatcher_ptr_t dispatcher = x11::event_dispatcher();
    if (dispatcher->is_own_thread())
        work();
    else
        dispatcher->send(base::closure_t(work));
}

void input_activity_detector_t::update_devices() {
    std::vector<base::x11_xi_device_t> devices = display_->xi_query_device(XIAllDevices);
    base::mutex_guard_t guard(device_lock_);
    classify_devices(devices, xtest_devices_, physical_devices_);
}

void input_activity_detector_t::on_generic_event(const base::x11_event_t& event) {
    XEvent* xevent = event.event;
    if (xevent->type != GenericEvent || !dispatcher_ ||
        xevent->xcookie.extension != dispatcher_->xinput().opcode())
        return;
    if (xevent->xcookie.evtype == XI_HierarchyChanged) {
        update_devices();
        return;
    }
    if (!display_->get_event_data(*xevent))
        return;
    if (xevent->xcookie.data) {
        switch (xevent->xcookie.evtype) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
        case XI_RawButtonPress:
        case XI_RawButtonRelease:
        case XI_RawMotion:
            note_raw_event(static_cast<const XIRawEvent*>(xevent->xcookie.data)->sourceid);
            break;
        default: break;
        }
    }
    display_->free_event_data(*xevent);
}

void input_activity_detector_t::note_raw_event(int32_t source_id) {
    {
        base::mutex_guard_t guard(device_lock_);
        if (std::find(physical_devices_.begin(), physical_devices_.end(), source_id) !=
            physical_devices_.end())
            physical_activity_ = true;
        if (std::find(xtest_devices_.begin(), xtest_devices_.end(), source_id) !=
            xtest_devices_.end())
            xtest_activity_ = true;
    }
    std::lock_guard lock(hook_lock_);
    if (hook_)
        hook_();
}

void input_activity_detector_t::set_hook(base::closure_t hook) {
    std::lock_guard lock(hook_lock_);
    hook_ = std::move(hook);
}

void input_activity_detector_t::take_activity(bool& physical, bool& xtest) {
    base::mutex_guard_t guard(device_lock_);
    // Events of blocked devices do not count as local activity.
    physical = physical_activity_ && !(dispatcher_ && dispatcher_->input_blocked());
    xtest = xtest_activity_;
    physical_activity_ = false;
    xtest_activity_ = false;
}

bool input_activity_detector_t::is_started() const {
    base::mutex_guard_t guard(start_lock_);
    return started_;
}

std::vector<int32_t> input_activity_detector_t::xtest_devices() const {
    base::mutex_guard_t guard(device_lock_);
    return xtest_devices_;
}

std::vector<int32_t> input_activity_detector_t::physical_devices() const {
    base::mutex_guard_t guard(device_lock_);
    return physical_devices_;
}

bool is_bionic_i915_system(const base::string_t& os_release_path,
                           const base::string_t& modules_path) {
    base::os_release_t os = base::os_release_read_from(os_release_path);
    const base::string_t codename = os.codename();
    bool ubuntu_like = codename == "bionic";
    if (!ubuntu_like && !codename.empty())
        ubuntu_like = os.version_id().find("18.04") >= 0 || os.version().find("18.04") >= 0 ||
                      os.id_like().find("ubuntu") >= 0;
    if (!ubuntu_like)
        return false;
    return base::array_contains(base::kernel_modules_from(modules_path), "i915");
}

}  // namespace input
