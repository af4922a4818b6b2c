// desktop/fallback_provider.cpp: the provider without a session service.
#include "desktop/fallback_provider.h"

#include <unistd.h>

#include "base/log/log.h"

namespace desktop {
namespace {

base::logger_t& fallback_provider_logger() {
    static base::logger_t logger("desktop");
    return logger;
}

}  // namespace

fallback_provider_t::fallback_provider_t(bool own_session) : own_session_(own_session) {
    if (own_session_)
        fallback_provider_logger().warning(
            "neither logind nor ConsoleKit answers: the desktop session is user %u's own",
            unsigned(getuid()));
    else
        fallback_provider_logger().warning(
            "neither logind nor ConsoleKit answers: no desktop session is known");
}

uint32_t fallback_provider_t::current_session() const {
    return own_session_ ? uint32_t(getuid()) : no_session;
}

int64_t fallback_provider_t::active_user() const { return own_session_ ? int64_t(getuid()) : -1; }

}  // namespace desktop
