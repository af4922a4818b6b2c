#include "telemetry/spine/notifications.h"

#include "quiver/apartment.h"
#include "quiver/except.h"
#include "quiver/runtime.h"

namespace telemetry {

notifications_t::notifications_t() : msg_publisher_t(true, "notifications", true) {}

notifications_t::~notifications_t() = default;

void notifications_t::post_ensure(uint32_t desktop_session) {
    if (fiber::fiber_ref_t own = get_fiber())
        fiber::post(own.get(),
                    fiber::msg_ref_t(new ensure_notification_service_msg_t(desktop_session)));
}

void notifications_t::on_start() { global_ = start_global_notification_service(); }

void notifications_t::on_fiber_start() {
    try {
        runtime_ = std::make_unique<quiver::runtime_guard_t>(quiver::flag_interproc);
    } catch (const quiver::except_t& e) {
        logger_.warning("the notification hubs are not shared with other processes: %s", e.name());
        try {
            runtime_ = std::make_unique<quiver::runtime_guard_t>(0);
        } catch (const quiver::except_t& again) {
            logger_.warning("no framework runtime for the notification hubs: %s", again.name());
            return;
        }
    }
    if (global_ && !publish_notification_service(
                       spine::global_notification_session,
                       quiver::iface_ptr_t<spine::i_notification_service_t>(global_.peek())))
        logger_.warning("the global notification hub is not in every object storage");
}

void notifications_t::on_stop() {
    runtime_.reset();
    logger_.info("notifications stopped");
}

void notifications_t::on_message(const fiber::msg_ref_t& message) {
    auto* ensure = fiber::msg_as<ensure_notification_service_msg_t>(message);
    if (!ensure) {
        logger_.debug("notifications: %s ignored", fiber::msg_name(message.get()).c_str());
        return;
    }
    const uint32_t session = ensure->desktop_session();
    quiver::iface_ptr_t<spine::i_notification_service_t> hub =
        ensure_notification_service(session, global_);
    if (!hub)
        return;
    // A hub the main fiber made first is in the process's table only.
    if (runtime_)
        (void)publish_notification_service(session, hub);
    if (served_.insert(session).second)
        logger_.info("notification service of desktop session %u runs", session);
}

}  // namespace telemetry
