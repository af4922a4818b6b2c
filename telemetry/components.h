// telemetry/components.h: stand-ins for the service's updater and
// notification service client: the operations the service hub calls, each
// with a log line and nothing more, until their subsystem is built.
#pragma once

#include <atomic>
#include <cstdint>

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

class notification_client_t : public null_component_t {
public:
    notification_client_t();
};

}  // namespace telemetry
