// frontend/session/wake_road.h: the viewer's Wake-on-LAN service over the
// service's wake road. A request sends the wake packet (0x53); the service
// then keeps waking and looking the peer up on its own, so a single wake
// and continuous waking are the same request here. What the service tells
// the controller next becomes the listener's event: the session going on
// (the peer is awake) or any end other than "waking" (it failed). Shared
// between the controller and a dialog that may outlive it; once the
// controller detaches, requests send nothing. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "base/errors/result.h"
#include "frontend/session/wake_service.h"

namespace session {

class wake_road_t final : public i_wake_service_t {
public:
    explicit wake_road_t(std::function<void()> send_wake) : send_wake_(std::move(send_wake)) {}

    void wake_once(uint32_t client_id, i_wake_listener_t* listener) override;
    void start_waking(uint32_t client_id, i_wake_listener_t* listener) override;
    void stop_waking(uint32_t client_id) override;
    void remove_wake_listener(i_wake_listener_t* listener) override;

    // The controller's notices. The service connects the woken peer again.
    void session_goes_on();
    // The service ended the attempt with `result`; its "waking" notice
    // (0, 21) is the request under way, not an end.
    void session_ended(result_t result);
    // The controller goes: nothing more is sent, the listener is told.
    void detach();
    // A request is under way (asked and not stopped, failed or answered).
    bool waking() const;

private:
    void request(uint32_t client_id, i_wake_listener_t* listener);
    // Ends the request and hands the event to the listener.
    void report(uint32_t flags);

    mutable std::mutex mutex_;
    // Held while the listener is called, so that it is not removed (and
    // destroyed) during the call; recursive for a listener that asks again.
    std::recursive_mutex delivery_;
    std::function<void()> send_wake_;
    i_wake_listener_t* listener_ = nullptr;
    uint32_t client_id_ = 0;
    bool active_ = false;
};

}  // namespace session
