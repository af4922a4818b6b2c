// desktop/session_provider_scope.cpp: the provider's installation.
#include "desktop/session_provider_scope.h"

#include <utility>

#include "base/log/log.h"
#include "desktop/consolekit_provider.h"
#include "desktop/fallback_provider.h"
#include "desktop/internal/gdbus.h"
#include "desktop/logind_provider.h"

namespace desktop {
namespace {

base::logger_t& scope_logger() {
    static base::logger_t logger("desktop");
    return logger;
}

}  // namespace

session_provider_scope_t::session_provider_scope_t(
    std::unique_ptr<base::session_provider_t> provider, bool own_session)
    : provider_(std::move(provider)) {
    if (!provider_ || !provider_->is_available())
        provider_ = std::make_unique<fallback_provider_t>(own_session);
    base::session_provider_set(provider_.get());
}

session_provider_scope_t::~session_provider_scope_t() { base::session_provider_set(nullptr); }

std::unique_ptr<base::session_provider_t> choose_session_provider(GDBusConnection* bus,
                                                                  bool rescan_on_query) {
    if (!bus)
        return nullptr;
    auto logind = std::make_unique<logind_provider_t>(bus, rescan_on_query);
    if (logind->is_available())
        return logind;
    logind.reset();
    auto consolekit = std::make_unique<consolekit_provider_t>(bus, rescan_on_query);
    if (consolekit->is_available())
        return consolekit;
    return nullptr;
}

std::unique_ptr<session_provider_scope_t> install_session_provider(bool rescan_on_query,
                                                                   bool service_role) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        // The fallback's own warning follows; this one only says why.
        scope_logger().debug("no system bus: %s",
                             error && error->message ? error->message : "unknown error");
        if (error)
            g_error_free(error);
    }
    std::unique_ptr<base::session_provider_t> chosen =
        choose_session_provider(bus, rescan_on_query);
    if (bus)
        g_object_unref(bus);
    return std::make_unique<session_provider_scope_t>(std::move(chosen), !service_role);
}

}  // namespace desktop
