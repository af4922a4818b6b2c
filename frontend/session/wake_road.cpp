#include "frontend/session/wake_road.h"

#include <utility>

namespace session {

void wake_road_t::wake_once(uint32_t client_id, i_wake_listener_t* listener) {
    request(client_id, listener);
}

void wake_road_t::start_waking(uint32_t client_id, i_wake_listener_t* listener) {
    request(client_id, listener);
}

void wake_road_t::request(uint32_t client_id, i_wake_listener_t* listener) {
    std::function<void()> send;
    {
        std::lock_guard lock(mutex_);
        listener_ = listener;
        client_id_ = client_id;
        // The service's loop already repeats: a second request while one
        // is under way would only start its count again.
        if (active_ || !send_wake_)
            return;
        active_ = true;
        send = send_wake_;
    }
    send();
}

void wake_road_t::stop_waking(uint32_t client_id) {
    std::lock_guard lock(mutex_);
    if (client_id == client_id_)
        active_ = false;
}

void wake_road_t::remove_wake_listener(i_wake_listener_t* listener) {
    std::lock_guard delivering(delivery_);
    std::lock_guard lock(mutex_);
    if (listener_ == listener)
        listener_ = nullptr;
}

void wake_road_t::session_goes_on() { report(wake_event_awake); }

void wake_road_t::session_ended(result_t result) {
    if (result.category() == 0 && result.code() == 21)
        return;
    report(0);
}

void wake_road_t::report(uint32_t flags) {
    std::lock_guard delivering(delivery_);
    i_wake_listener_t* listener = nullptr;
    wake_event_t event;
    {
        std::lock_guard lock(mutex_);
        if (!active_)
            return;
        active_ = false;
        listener = listener_;
        event.flags = flags;
        event.client_id = client_id_;
    }
    if (listener)
        listener->on_wake_event(event);
}

void wake_road_t::detach() {
    std::lock_guard delivering(delivery_);
    i_wake_listener_t* listener = nullptr;
    {
        std::lock_guard lock(mutex_);
        send_wake_ = nullptr;
        active_ = false;
        listener = listener_;
    }
    if (listener)
        listener->on_wake_service_gone();
}

bool wake_road_t::waking() const {
    std::lock_guard lock(mutex_);
    return active_;
}

}  // namespace session
