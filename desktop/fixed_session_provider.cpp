// desktop/fixed_session_provider.cpp: the fixed desktop-session provider.
#include "desktop/fixed_session_provider.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/log/log.h"

namespace desktop {
namespace {

base::logger_t& log() {
    static base::logger_t logger("desktop");
    return logger;
}

}  // namespace

fixed_session_provider_t::fixed_session_provider_t(int64_t user, std::string display)
    : user_(user), display_(std::move(display)) {}

uint32_t fixed_session_provider_t::current_session() const {
    return user_ < 0 ? no_session : static_cast<uint32_t>(user_);
}

int64_t fixed_session_provider_t::active_user() const { return user_; }

int fixed_session_provider_t::display_server() const { return 1; }

std::vector<std::string> fixed_session_provider_t::session_environment() const {
    if (display_.empty())
        return {};
    return {"DISPLAY=" + display_};
}

bool fixed_session_provider_t::can_reboot() const { return false; }

bool fixed_session_provider_t::reboot() {
    ++reboots_;
    return false;
}

bool install_fixed_session_provider_from_environment() {
    const char* text = getenv("QX_FIXED_DESKTOP_SESSION");
    if (!text || !*text)
        return false;
    errno = 0;
    char* end = nullptr;
    const long long user = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || user < 0 || user > 0xfffffffell) {
        log().warning("QX_FIXED_DESKTOP_SESSION \"%s\" is no user id; no provider installed", text);
        return false;
    }
    const char* display = getenv("DISPLAY");
    // Lives until exit: the provider is process-wide.
    static fixed_session_provider_t* provider =
        new fixed_session_provider_t(user, display ? display : "");
    base::session_provider_set(provider);
    log().info("fixed desktop session of user %lld installed", user);
    return true;
}

}  // namespace desktop
