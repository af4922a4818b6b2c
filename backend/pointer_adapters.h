// backend/pointer_adapters.h: the four neighbours the X11 pointer
// receiver of a backend session talks to, made of this system's objects:
// the session channel (pointer packets in, local pointer and pointer
// notices out), the input injector, the desktop monitor (local pointer and
// the local user's priority) and the backend session itself.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/threads/lock.h"
#include "input/desktop_monitor.h"
#include "x11/pointer_handler.h"

namespace prot {
class packet_sink_t;
class packet_source_t;
class sess_pointer_pkt_t;
}  // namespace prot

namespace input {
class input_injector_t;
}

namespace session {

class backend_session_t;

// Session packets 0x10 in; 0x13 (local pointer) and 0x1c (pointer
// notices) out, both in send class 1.
class pointer_channel_adapter_t final : public x11::pointer_channel_t {
public:
    static constexpr uint8_t send_class = 1;
    // `sink` and `source` are the session's root channel, borrowed for the
    // adapter's life; `sink` accepts sends from any thread.
    pointer_channel_adapter_t(prot::packet_sink_t& sink, prot::packet_source_t& source);
    ~pointer_channel_adapter_t() override;

    void subscribe(const void* owner, const pointer_receiver_t& pointer,
                   const multipoint_receiver_t& multipoint) override;
    void unsubscribe(const void* owner) override;
    void send_local_pointer(int32_t x, int32_t y, bool idle) override;
    void send_pointer_state(int32_t code) override;

    // The packet as the receiver takes it.
    static x11::pointer_input_t input_of(const prot::sess_pointer_pkt_t& packet);

private:
    void on_pointer(prot::sess_pointer_pkt_t& packet);

    prot::packet_sink_t& sink_;
    prot::packet_source_t& source_;
    base::recursive_mutex_t mutex_;
    const void* owner_ = nullptr;
    pointer_receiver_t pointer_;
};

// Pointer events go to the injector; forbidden windows are its protected
// windows.
class pointer_injection_adapter_t final : public x11::pointer_injection_t {
public:
    explicit pointer_injection_adapter_t(input::input_injector_t& injector);
    bool inject_pointer(int32_t x, int32_t y, uint32_t buttons, int16_t wheel) override;
    bool inject_relative(uint32_t buttons, int32_t dx, int32_t dy, int16_t wheel) override;
    void inject_multipoint(const x11::multipoint_input_t& event) override;
    void add_forbidden_window(uint64_t window) override;
    void remove_forbidden_window(uint64_t window) override;

private:
    input::input_injector_t& injector_;
};

// The desktop monitor's pointer reports and the local user's priority.
class local_pointer_watch_adapter_t final : public x11::local_pointer_watch_t,
                                            private input::desktop_listener_t {
public:
    explicit local_pointer_watch_adapter_t(input::desktop_monitor_t& monitor);
    ~local_pointer_watch_adapter_t() override;

    void add_listener(x11::local_pointer_listener_t* listener) override;
    void remove_listener(x11::local_pointer_listener_t* listener) override;
    bool local_idle() const override;
    void request_report() override;

private:
    void pointer_state_changed(int32_t x, int32_t y, bool local_idle) override;

    input::desktop_monitor_t& monitor_;
    mutable base::recursive_mutex_t mutex_;
    std::vector<x11::local_pointer_listener_t*> listeners_;
};

// The backend session as the pointer receiver asks it. The view origin is
// none: the viewer's coordinates reach the desktop as they come, and the
// whiteboard moves its positions to the shown monitor itself.
class pointer_session_adapter_t final : public x11::pointer_session_t {
public:
    explicit pointer_session_adapter_t(backend_session_t& session);
    base::string_t remote_user_name() const override;
    uint32_t serial_number() const override;
    bool whiteboard_takes_pointer() const override;
    void whiteboard_map(int32_t x, int32_t y) override;
    void stamp_activity() override;
    bool view_origin(base::int_pair_t& origin) const override;
    bool view_scale(float& x, float& y) const override;

private:
    backend_session_t& session_;
};

}  // namespace session
