#include "input/input_blocker.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/system/exe_path.h"
#include "base/system/session_provider.h"
#include "input/activity_detector.h"
#include "x11/layer.h"

namespace input {
namespace {

constexpr int32_t mask_bytes = 4;
const uint8_t pointer_mask[mask_bytes] = {0x70, 0, 0, 0};   // button press/release, motion
const uint8_t keyboard_mask[mask_bytes] = {0x0c, 0, 0, 0};  // key press/release

// Ready-made arguments of the recovery program, built outside any signal
// handler and published by a pointer swap, so that the crash path only forks
// and executes.
struct recovery_t {
    std::vector<std::string> strings;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

std::atomic<recovery_t*> published_recovery{nullptr};

void publish(std::unique_ptr<recovery_t> next) {
    // The previous record may still be read by a crash on another thread;
    // it is freed one publication later.
    static recovery_t* retired = nullptr;
    recovery_t* old = published_recovery.exchange(next.release());
    delete retired;
    retired = old;
}

bool attached_physical_slave(const base::x11_xi_device_t& device,
                             const std::vector<base::x11_xi_device_t>& all) {
    if (device.use != XISlavePointer && device.use != XISlaveKeyboard)
        return false;
    if (device.name.find("XTEST") != std::string::npos)
        return false;
    return std::any_of(all.begin(), all.end(), [&](const base::x11_xi_device_t& m) {
        return (m.use == XIMasterPointer || m.use == XIMasterKeyboard) && m.id == device.attachment;
    });
}

// The recovery names devices that may be gone: their errors are expected.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

int64_t current_session_key() {
    uint32_t key = base::session_provider_get()->current_session();
    return key == base::session_provider_t::no_session ? -1 : int64_t(key);
}

}  // namespace

i_blocked_devices_listener::~i_blocked_devices_listener() = default;

local_input_blocker_t::local_input_blocker_t(i_blocked_devices_listener* listener, method_t method)
    : logger_("input_blocker"), listener_(listener) {
    use_property_ =
        method == method_t::property || (method == method_t::automatic && is_bionic_i915_system());
}

local_input_blocker_t::~local_input_blocker_t() {
    if (dispatcher_ && handler_registered_)
        dispatcher_->remove_handler(GenericEvent, this);
}

template <typename F>
void local_input_blocker_t::on_x_thread(F&& work) const {
    base::x11_event_dispatcher_ptr_t dispatcher =
        dispatcher_ ? dispatcher_ : x11::event_dispatcher();
    if (dispatcher->is_own_thread())
        work();
    else
        dispatcher->send(base::closure_t([&work] { work(); }));
}

void local_input_blocker_t::start() {
    on_x_thread([this] {
        display_ = x11::display();
        dispatcher_ = x11::event_dispatcher();
        if (!is_available())
            return;
        dispatcher_->select_xi_event(XI_PropertyEvent, true, true);
        dispatcher_->select_xi_event(XI_HierarchyChanged, true, true);
        enabled_atom_ = display_->intern_atom("Device Enabled", false);
        if (!handler_registered_) {
            // Before the activity detector's handler: this one fetches the
            // data of property events.
            dispatcher_->add_handler(GenericEvent,
                                     base::callback_t<void(const base::x11_event_t&)>(
                                         this, &local_input_blocker_t::on_generic_event),
                                     this, 0);
            handler_registered_ = true;
        }
        publish_recovery();
    });
}

bool local_input_blocker_t::is_available() const {
    return display_ && dispatcher_ && dispatcher_->xinput().is_available();
}

bool local_input_blocker_t::block() {
    bool result = false;
    on_x_thread([&] {
        if (!is_available())
            return;
        ++block_count_;
        result = block_devices();
    });
    return result;
}

bool local_input_blocker_t::block_devices() {
    std::vector<base::x11_xi_device_t> devices = display_->xi_query_device(XIAllDevices);
    if (devices.empty())
        return false;
    bool refused = false;
    for (const auto& master : devices) {
        if (master.use != XIMasterPointer && master.use != XIMasterKeyboard)
            continue;
        for (const auto& slave : devices) {
            if ((slave.use != XISlavePointer && slave.use != XISlaveKeyboard) ||
                slave.attachment != master.id || slave.name.find("XTEST") != std::string::npos)
                continue;
            auto record = std::find_if(blocked_.begin(), blocked_.end(),
                                       [&](const blocked_device_t& b) { return b.id == slave.id; });
            if (record == blocked_.end())
                record = blocked_.insert(blocked_.end(),
                                         blocked_device_t{slave.id, slave.use == XISlavePointer});
            if (use_property_) {
                const uint8_t off = 0;
                display_->xi_change_property(slave.id, enabled_atom_, XA_INTEGER, 8,
                                             PropModeReplace, &off, 1);
            } else {
                int32_t status = display_->xi_grab_device(
                    slave.id, display_->default_root_window(),
                    record->pointer ? pointer_mask : keyboard_mask, mask_bytes);
                if (status != Success) {
                    logger_.warning("device %d not grabbed (status %d)", slave.id, status);
                    refused = true;
                }
            }
        }
    }
    display_->sync(false);
    // Read back: a device still attached, or one that another client holds
    // (grabbed: floating and enabled, not taken by us), still answers to the
    // local user or to that client. The block did not take.
    std::vector<base::x11_xi_device_t> after = display_->xi_query_device(XIAllDevices);
    for (const auto& device : after) {
        const bool ours = std::any_of(blocked_.begin(), blocked_.end(),
                                      [&](const blocked_device_t& b) { return b.id == device.id; });
        const bool held_elsewhere = device.use == XIFloatingSlave && device.enabled && !ours &&
                                    device.name.find("XTEST") == std::string::npos;
        if (attached_physical_slave(device, after) || held_elsewhere) {
            logger_.warning("device %d \"%s\" is not blocked after the block pass", device.id,
                            device.name.c_str());
            refused = true;
        }
    }
    if (listener_)
        listener_->on_blocked_devices(blocked_ids());
    dispatcher_->set_input_blocked(true);
    session_key_ = current_session_key();
    pass_ran_ = true;
    publish_recovery();
    return !refused;
}

void local_input_blocker_t::unblock() {
    on_x_thread([this] {
        if (!is_available() || block_count_ == 0)
            return;
        if (--block_count_ == 0)
            unblock_all();
    });
}

void local_input_blocker_t::unblock_all() {
    on_x_thread([this] {
        if (!is_available() || !pass_ran_)
            return;
        // The devices were taken on this display; another session being
        // current does not make them usable again.
        if (session_key_ != current_session_key())
            logger_.info(
                "desktop session changed since the block (%lld, now %lld); restoring anyway",
                static_cast<long long>(session_key_),
                static_cast<long long>(current_session_key()));
        std::vector<int32_t> floating;
        for (const auto& device : display_->xi_query_device(XIAllDevices))
            if (device.use == XIFloatingSlave)
                floating.push_back(device.id);
        for (const blocked_device_t& record : blocked_) {
            if (std::find(floating.begin(), floating.end(), record.id) == floating.end())
                continue;
            if (use_property_) {
                const uint8_t on = 1;
                display_->xi_change_property(record.id, enabled_atom_, XA_INTEGER, 8,
                                             PropModeReplace, &on, 1);
            } else {
                display_->xi_ungrab_device(record.id);
            }
        }
        display_->sync(false);
        blocked_.clear();
        block_count_ = 0;
        dispatcher_->set_input_blocked(false);
        if (listener_)
            listener_->on_blocked_devices({});
        publish_recovery();
    });
}

uint32_t local_input_blocker_t::block_count() const {
    uint32_t count = 0;
    on_x_thread([&] { count = block_count_; });
    return count;
}

std::vector<int32_t> local_input_blocker_t::blocked_ids() const {
    std::vector<int32_t> ids;
    auto collect = [&] {
        for (const blocked_device_t& b : blocked_)
            ids.push_back(b.id);
    };
    on_x_thread(collect);
    return ids;
}

void local_input_blocker_t::on_generic_event(const base::x11_event_t& event) {
    XEvent* xevent = event.event;
    if (xevent->xcookie.extension != dispatcher_->xinput().opcode())
        return;
    if (xevent->xcookie.evtype == XI_HierarchyChanged) {
        // A device plugged in (or re-attached) during a block is taken too.
        if (block_count_ > 0)
            (void)block_devices();
        return;
    }
    if (xevent->xcookie.evtype != XI_PropertyEvent || !display_->get_event_data(*xevent))
        return;
    const auto* property = static_cast<const XIPropertyEvent*>(xevent->xcookie.data);
    if (property && property->property == enabled_atom_ && block_count_ > 0)
        logger_.info("\"Device Enabled\" of device %d changed by another client",
                     property->deviceid);
    display_->free_event_data(*xevent);
}

void local_input_blocker_t::publish_recovery() {
    auto next = std::make_unique<recovery_t>();
    base::executable_path_t exe;
    base::executable_path(exe);
    next->strings.push_back(exe.full_path().c_str());
    next->strings.push_back("--unblock-input");
    for (const blocked_device_t& b : blocked_)
        next->strings.push_back(std::to_string(b.id));
    const size_t arguments = next->strings.size();
    if (display_)
        next->strings.push_back(std::string("DISPLAY=") + DisplayString(display_->native()));
    if (const char* xauthority = getenv("XAUTHORITY"))
        next->strings.push_back(std::string("XAUTHORITY=") + xauthority);
    for (size_t i = 0; i < next->strings.size(); ++i)
        (i < arguments ? next->argv : next->envp).push_back(next->strings[i].data());
    next->argv.push_back(nullptr);
    next->envp.push_back(nullptr);
    publish(std::move(next));
}

void local_input_blocker_t::crash_action() {
    const recovery_t* recovery = published_recovery.load();
    if (!recovery)
        return;
    // _Fork runs no atfork handlers (fork would take the allocator's locks,
    // which the crashed thread may hold).
    pid_t pid = _Fork();
    if (pid == 0) {
        setsid();
        execve(recovery->argv[0], recovery->argv.data(), recovery->envp.data());
        _exit(127);
    }
}

int run_unblock_input(const std::vector<int32_t>& device_ids, const char* display_name) {
    base::logger_t logger("unblock_input");
    XSetErrorHandler(ignore_x_error);
    Display* display = XOpenDisplay(display_name && *display_name ? display_name : nullptr);
    if (!display) {
        logger.warning("cannot open the display to restore input");
        return 0;
    }
    // Keys and buttons pressed through XTest stay down after their client
    // has gone: release what the server reports down.
    int event = 0, error = 0, major = 2, minor = 2;
    if (XTestQueryExtension(display, &event, &error, &major, &minor)) {
        char keys[32];
        XQueryKeymap(display, keys);
        for (int keycode = 8; keycode < 256; ++keycode)
            if (keys[keycode / 8] & (1 << (keycode % 8)))
                XTestFakeKeyEvent(display, unsigned(keycode), False, 0);
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy,
                      &mask);
        const unsigned button_masks[] = {Button1Mask, Button2Mask, Button3Mask, Button4Mask,
                                         Button5Mask};
        for (unsigned b = 0; b < 5; ++b)
            if (mask & button_masks[b])
                XTestFakeButtonEvent(display, b + 1, False, 0);
        XSync(display, False);
    }
    int opcode = 0;
    if (!device_ids.empty() &&
        XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
        int xi_major = 2, xi_minor = 2;
        if (XIQueryVersion(display, &xi_major, &xi_minor) == Success) {
            Atom enabled = XInternAtom(display, "Device Enabled", False);
            for (int32_t id : device_ids) {
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                // Only devices that are switched off: nothing else is touched.
                if (XIGetProperty(display, id, enabled, 0, 1, False, XA_INTEGER, &type, &format,
                                  &items, &after, &data) != Success)
                    continue;
                const bool off = data && format == 8 && items >= 1 && data[0] == 0;
                if (data)
                    XFree(data);
                if (!off)
                    continue;
                const unsigned char on = 1;
                XIChangeProperty(display, id, enabled, XA_INTEGER, 8, PropModeReplace,
                                 const_cast<unsigned char*>(&on), 1);
                logger.info("device %d enabled again", id);
            }
            XSync(display, False);
        }
    }
    XCloseDisplay(display);
    return 0;
}

}  // namespace input
