#include "app/roles/role_usage.h"

#include "base/errors/exception.h"
#include "ui/account/shown_identity.h"
#include "ui/gui_app.h"

namespace app {
namespace {

const base::logger_t& role_usage_logger() {
    static const base::logger_t logger("role_usage");
    return logger;
}

constexpr uint16_t control_events = 0x00ff;

}  // namespace

role_usage_t::role_usage_t(ui::gui_app_t& gui, const char* started_name)
    : gui_(gui), started_name_(started_name) {
    gui_.install_usage(&client_);
}

role_usage_t::~role_usage_t() {
    detach();
    gui_.install_usage(nullptr);
}

void role_usage_t::attach_user(prot::packet_sink_t* channel) {
    try {
        client_.attach_user(channel, account::shown_name(gui_.config()), &gui_.config());
    } catch (const base::exception_t& e) {
        // A malformed stored consent: no events rather than no role.
        role_usage_logger().error("usage reporting stays off: %s", e.what());
        return;
    }
    attached_ = true;
    if (started_name_)
        client_.log_started(base::string_t(started_name_));
}

void role_usage_t::attach(prot::packet_sink_t* channel, bool tray) {
    try {
        client_.attach(channel, &gui_.config());
    } catch (const base::exception_t& e) {
        role_usage_logger().error("usage reporting stays off: %s", e.what());
        return;
    }
    attached_ = true;
    if (tray)
        client_.log_event(control_events, base::string_t("do_tel_check"), base::string_t());
}

void role_usage_t::detach() {
    if (!attached_)
        return;
    attached_ = false;
    if (started_name_)
        client_.log_stopped(base::string_t(started_name_));
    client_.detach();
}

void sender_sink_t::send(const prot::packet_t& packet, uint8_t, int32_t) {
    if (!sender_ || !sender_(packet))
        role_usage_logger().debug("a usage event was dropped: no service took it");
}

}  // namespace app
