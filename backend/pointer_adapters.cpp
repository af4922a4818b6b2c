#include "backend/pointer_adapters.h"

#include <algorithm>

#include "backend/backend_session.h"
#include "input/injector.h"
#include "prot/dispatch.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "prot/packet_sink.h"
#include "prot/screen_packets.h"

namespace session {

// --- pointer_channel_adapter_t ----------------------------------------------

pointer_channel_adapter_t::pointer_channel_adapter_t(prot::packet_sink_t& sink,
                                                     prot::packet_source_t& source)
    : sink_(sink), source_(source) {}

pointer_channel_adapter_t::~pointer_channel_adapter_t() { unsubscribe(owner_); }

x11::pointer_input_t pointer_channel_adapter_t::input_of(const prot::sess_pointer_pkt_t& packet) {
    x11::pointer_input_t input;
    input.x = packet.x;
    input.y = packet.y;
    input.wheel = packet.wheel;
    input.buttons = packet.buttons;
    input.has_sequence = packet.is_sequenced();
    return input;
}

void pointer_channel_adapter_t::subscribe(const void* owner, const pointer_receiver_t& pointer,
                                          const multipoint_receiver_t&) {
    base::mutex_guard_t lock(mutex_);
    const bool first = owner_ == nullptr;
    owner_ = owner;
    pointer_ = pointer;
    if (first)
        source_.subscribe(
            base::prot::make_packet_handler(this, &pointer_channel_adapter_t::on_pointer));
}

void pointer_channel_adapter_t::unsubscribe(const void* owner) {
    {
        base::mutex_guard_t lock(mutex_);
        if (!owner_ || owner != owner_)
            return;
        owner_ = nullptr;
        pointer_ = nullptr;
    }
    // Without the lock: this waits for on_pointer still running, which
    // takes it.
    source_.unsubscribe(
        base::prot::make_packet_handler(this, &pointer_channel_adapter_t::on_pointer));
}

void pointer_channel_adapter_t::on_pointer(prot::sess_pointer_pkt_t& packet) {
    pointer_receiver_t receiver;
    {
        base::mutex_guard_t lock(mutex_);
        receiver = pointer_;
    }
    if (receiver)
        receiver(input_of(packet));
}

void pointer_channel_adapter_t::send_local_pointer(int32_t x, int32_t y, bool idle) {
    sink_.send(prot::sess_pointer_position_pkt_t(x, y, idle), send_class, -1);
}

void pointer_channel_adapter_t::send_pointer_state(int32_t code) {
    sink_.send(prot::sess_input_notice_pkt_t(uint32_t(code)), send_class, -1);
}

// --- pointer_injection_adapter_t ---------------------------------------------

pointer_injection_adapter_t::pointer_injection_adapter_t(input::input_injector_t& injector)
    : injector_(injector) {}

bool pointer_injection_adapter_t::inject_pointer(int32_t x, int32_t y, uint32_t buttons,
                                                 int16_t wheel) {
    return injector_.inject_pointer(x, y, buttons, wheel);
}

bool pointer_injection_adapter_t::inject_relative(uint32_t, int32_t dx, int32_t dy, int16_t) {
    return injector_.inject_relative_pointer(dx, dy);
}

void pointer_injection_adapter_t::inject_multipoint(const x11::multipoint_input_t&) {
    (void)injector_.inject_touch();
}

void pointer_injection_adapter_t::add_forbidden_window(uint64_t window) {
    injector_.protect_window(window);
}

void pointer_injection_adapter_t::remove_forbidden_window(uint64_t window) {
    injector_.unprotect_window(window);
}

// --- local_pointer_watch_adapter_t --------------------------------------------

local_pointer_watch_adapter_t::local_pointer_watch_adapter_t(input::desktop_monitor_t& monitor)
    : monitor_(monitor) {}

local_pointer_watch_adapter_t::~local_pointer_watch_adapter_t() {
    base::mutex_guard_t lock(mutex_);
    if (!listeners_.empty()) {
        listeners_.clear();
        monitor_.remove_listener(this);
    }
}

void local_pointer_watch_adapter_t::add_listener(x11::local_pointer_listener_t* listener) {
    base::mutex_guard_t lock(mutex_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
        return;
    listeners_.push_back(listener);
    if (listeners_.size() == 1)
        monitor_.add_listener(this);
}

void local_pointer_watch_adapter_t::remove_listener(x11::local_pointer_listener_t* listener) {
    bool last = false;
    {
        base::mutex_guard_t lock(mutex_);
        auto it = std::find(listeners_.begin(), listeners_.end(), listener);
        if (it == listeners_.end())
            return;
        listeners_.erase(it);
        last = listeners_.empty();
    }
    // Outside the lock: the monitor waits for a report in progress, which
    // takes the lock.
    if (last)
        monitor_.remove_listener(this);
}

bool local_pointer_watch_adapter_t::local_idle() const { return monitor_.local_input_idle(); }

void local_pointer_watch_adapter_t::request_report() { monitor_.request_refresh(); }

void local_pointer_watch_adapter_t::pointer_state_changed(int32_t x, int32_t y, bool local_idle) {
    base::mutex_guard_t lock(mutex_);
    for (x11::local_pointer_listener_t* listener : listeners_)
        listener->on_local_pointer(x, y, local_idle);
}

// --- pointer_session_adapter_t -------------------------------------------------

pointer_session_adapter_t::pointer_session_adapter_t(backend_session_t& session)
    : session_(session) {}

base::string_t pointer_session_adapter_t::remote_user_name() const {
    return session_.remote_user_name();
}

uint32_t pointer_session_adapter_t::serial_number() const { return session_.number(); }

bool pointer_session_adapter_t::whiteboard_takes_pointer() const {
    return session_.whiteboard_takes_pointer();
}

void pointer_session_adapter_t::whiteboard_map(int32_t x, int32_t y) {
    session_.whiteboard_pointer(x, y);
}

void pointer_session_adapter_t::stamp_activity() { session_.stamp_activity(); }

bool pointer_session_adapter_t::view_origin(base::int_pair_t&) const { return false; }

bool pointer_session_adapter_t::view_scale(float&, float&) const { return false; }

}  // namespace session
