#include "telemetry/components.h"

#include "base/text/string.h"

namespace telemetry {

null_component_t::null_component_t(bool own_fiber, const base::string_t& name, bool throw_on_quit,
                                   const char* what)
    : msg_publisher_t(own_fiber, name, throw_on_quit), what_(what) {}

void null_component_t::on_fiber_start() { logger_.info("%s started", what_); }

void null_component_t::on_stop() { logger_.info("%s stopped", what_); }

void null_component_t::on_message(const fiber::msg_ref_t& message) {
    logger_.debug("%s drops %s", what_, fiber::msg_name(message.get()).c_str());
}

notification_client_t::notification_client_t()
    : null_component_t(true, "", false, "notification client") {}

}  // namespace telemetry
