// telemetry/spine/notifications.h: the service's notifications component,
// which owns the notification hubs: the global hub from its start on, and
// a desktop session's hub once a process of that session has connected.
// Its fiber has a framework runtime of its own, so the hubs it publishes
// sit in both object storages and watch for processes that go away.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "fiber/msg.h"
#include "quiver/msg_publisher.h"
#include "telemetry/spine/notification_service.h"

namespace quiver {
class runtime_guard_t;
}

namespace telemetry {

// Posted to the notifications component: the hub of the desktop session
// must run. Field 0: the session's key.
class ensure_notification_service_msg_t
    : public fiber::msg_impl_t<ensure_notification_service_msg_t, fiber::base_msg_t<uint32_t>> {
public:
    static constexpr const char* class_name = "ensure_notification_service_msg_t";
    using msg_impl_t::msg_impl_t;
    uint32_t desktop_session() const { return value; }
};

class notifications_t : public quiver::msg_publisher_t {
public:
    notifications_t();
    ~notifications_t() override;

    // From a fiber of the scheduler once the component started: makes the
    // session's hub on the component's fiber (nothing when it runs).
    void post_ensure(uint32_t desktop_session);
    // Scheduler thread: whether the session's hub was made or found.
    bool serves(uint32_t desktop_session) const { return served_.count(desktop_session) != 0; }
    // The global hub, from start until the component goes.
    const quiver::iface_ptr_t<notification_service_t>& global() const { return global_; }

protected:
    // Makes the global hub and enters it in the process's table, so the
    // main fiber reaches it at once.
    void on_start() override;
    // Publishes it in the fiber's object storages.
    void on_fiber_start() override;
    // Closing the runtime withdraws what it published.
    void on_stop() override;
    void on_message(const fiber::msg_ref_t& message) override;

private:
    quiver::iface_ptr_t<notification_service_t> global_;
    std::set<uint32_t> served_;
    std::unique_ptr<quiver::runtime_guard_t> runtime_;
};

}  // namespace telemetry
