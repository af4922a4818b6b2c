// telemetry/components.h: stand-ins for the service's updater,
// notifications and notification service client: the operations the service hub calls, each
// with a log line and nothing more, until their subsystem is built.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>

#include "base/log/log.h"
#include "fiber/msg.h"
#include "prot/packet.h"
#include "quiver/msg_publisher.h"

namespace base {
class config_store_t;
}
namespace vexnet {
class relay_conn_t;
}

namespace telemetry {

class updater_t {
public:
    updater_t(vexnet::relay_conn_t* relay, base::config_store_t* store);
    void force_update(int32_t flag, int32_t value);

private:
    base::logger_t logger_;
};

// A component that only logs what reaches its fiber.
class null_component_t : public quiver::msg_publisher_t {
public:
    null_component_t(bool own_fiber, const base::string_t& name, bool throw_on_quit,
                     const char* what);

protected:
    void on_fiber_start() override;
    void on_stop() override;
    void on_message(const fiber::msg_ref_t& message) override;

private:
    const char* what_;
};

// Posted to the notifications component: its notification service must
// run for the desktop session. Field 0: the desktop session.
class ensure_notification_service_msg_t
    : public fiber::msg_impl_t<ensure_notification_service_msg_t, fiber::base_msg_t<uint32_t>> {
public:
    static constexpr const char* class_name = "ensure_notification_service_msg_t";
    using msg_impl_t::msg_impl_t;
    uint32_t desktop_session() const { return value; }
};

// Keeps a list of the desktop sessions its notification service runs for;
// nothing is shown until the notification service is built.
class notifications_t : public null_component_t {
public:
    notifications_t();
    // Scheduler thread.
    bool serves(uint32_t desktop_session) const { return served_.count(desktop_session) != 0; }

protected:
    void on_message(const fiber::msg_ref_t& message) override;

private:
    std::set<uint32_t> served_;
};

class notification_client_t : public null_component_t {
public:
    notification_client_t();
};

}  // namespace telemetry
