// base/system/session_provider.cpp: the process-wide session provider.
#include "base/system/session_provider.h"

#include <algorithm>

namespace base {
namespace {

recursive_mutex_t& provider_mutex() {
    static recursive_mutex_t* mutex = new recursive_mutex_t;  // lives until exit
    return *mutex;
}

session_provider_t* installed = nullptr;

}  // namespace

i_session_listener_t::~i_session_listener_t() = default;

session_provider_t::session_provider_t() = default;
session_provider_t::~session_provider_t() = default;

uint32_t session_provider_t::current_session() const { return no_session; }
int64_t session_provider_t::active_user() const { return -1; }
bool session_provider_t::is_x11_session() const { return false; }
bool session_provider_t::is_x11_session_quick() const { return false; }
bool session_provider_t::is_wayland_session() const { return false; }
bool session_provider_t::is_greeter_session() const { return false; }
bool session_provider_t::is_available() const { return false; }
std::string session_provider_t::display_name() const { return {}; }
std::string session_provider_t::seat_id() const { return {}; }
std::string session_provider_t::xdg_session_id() const { return {}; }
bool session_provider_t::can_reboot() const { return false; }
bool session_provider_t::reboot() { return false; }
bool session_provider_t::lock_session() { return false; }
bool session_provider_t::can_lock_session() const { return false; }

void session_provider_t::add_listener(i_session_listener_t* listener) {
    mutex_guard_t guard(listeners_mutex_);
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void session_provider_t::remove_listener(i_session_listener_t* listener) {
    mutex_guard_t guard(listeners_mutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void session_provider_t::notify_listeners() {
    mutex_guard_t guard(listeners_mutex_);
    // A listener may remove itself (or others) or add new ones while it is
    // called: walk a copy and skip whoever left meanwhile.
    const std::vector<i_session_listener_t*> walk = listeners_;
    for (i_session_listener_t* listener : walk)
        if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
            listener->on_session_changed();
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
