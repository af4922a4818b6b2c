// frontend/session/wake_service.h: the Wake-on-LAN requests of the viewer's
// side as a wake-up dialog drives them: wake a sleeping client once, or keep
// waking it until stopped, with the client's wake events reported to a
// listener. The controller implements the service over the service's wake
// road.
#pragma once

#include <cstdint>

namespace session {

// Bits of wake_event_t::flags.
inline constexpr uint32_t wake_event_awake = 0x01;
inline constexpr uint32_t wake_event_retry = 0x10;

struct wake_event_t {
    uint32_t flags = 0;
    uint32_t client_id = 0;
};

class i_wake_listener_t {
public:
    virtual ~i_wake_listener_t();
    // On the thread that delivers the event.
    virtual void on_wake_event(const wake_event_t& event) = 0;
    // The service ends before the listener was removed; nothing by default.
    virtual void on_wake_service_gone() {}
};

class i_wake_service_t {
public:
    virtual ~i_wake_service_t();
    // `listener` is borrowed until remove_wake_listener.
    virtual void wake_once(uint32_t client_id, i_wake_listener_t* listener) = 0;
    virtual void start_waking(uint32_t client_id, i_wake_listener_t* listener) = 0;
    virtual void stop_waking(uint32_t client_id) = 0;
    virtual void remove_wake_listener(i_wake_listener_t* listener) = 0;
};

}  // namespace session
