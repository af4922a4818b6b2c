// base/system/session_provider.cpp: the process-wide session provider.
#include "base/system/session_provider.h"

#include "base/threads/lock.h"

namespace base {
namespace {

recursive_mutex_t& provider_mutex() {
    static recursive_mutex_t* mutex = new recursive_mutex_t;  // lives until exit
    return *mutex;
}

session_provider_t* installed = nullptr;

}  // namespace

session_provider_t::session_provider_t() = default;
session_provider_t::~session_provider_t() = default;

uint32_t session_provider_t::current_session() const { return no_session; }
int64_t session_provider_t::active_user() const { return -1; }
int session_provider_t::display_server() const { return 0; }
std::vector<std::string> session_provider_t::session_environment() const { return {}; }
bool session_provider_t::can_reboot() const { return false; }
bool session_provider_t::reboot() { return false; }

std::string session_provider_t::session_variable(const std::string& name) const {
    const std::string prefix = name + "=";
    for (const std::string& line : session_environment())
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    return {};
}

int64_t active_session_uid() { return session_provider_get()->active_user(); }

session_provider_t* session_provider_get() {
    static session_provider_t* fallback = new session_provider_t;  // lives until exit
    mutex_guard_t guard(provider_mutex());
    return installed ? installed : fallback;
}

void session_provider_set(session_provider_t* provider) {
    mutex_guard_t guard(provider_mutex());
    installed = provider;
}

}  // namespace base
