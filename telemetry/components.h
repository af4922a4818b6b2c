// telemetry/components.h: the stand-in of the notification service client:
// a component that logs what reaches it, until its subsystem is built.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/log/log.h"
#include "fiber/msg.h"
#include "prot/packet.h"
#include "quiver/msg_publisher.h"

namespace telemetry {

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

class notification_client_t : public null_component_t {
public:
    notification_client_t();
};

}  // namespace telemetry
