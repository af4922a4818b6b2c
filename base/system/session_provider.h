// base/system/session_provider.h: the process-wide source of the current desktop
// session. The desktop layer installs the real provider at start-up; until
// then a provider that knows no session answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace base {

class session_provider_t {
public:
    static constexpr uint32_t no_session = 0xffffffffu;

    session_provider_t();
    session_provider_t(const session_provider_t&) = delete;
    session_provider_t& operator=(const session_provider_t&) = delete;
    virtual ~session_provider_t();

    // The current desktop session's number; no_session when it knows none
    // (what this base provider always answers). Any thread may call it.
    virtual uint32_t current_session() const;

    // The user id of the active desktop session's user; -1 when there is
    // none (what this base answers).
    virtual int64_t active_user() const;
    // 1 when the active desktop session runs on an X server, 0 otherwise.
    virtual int display_server() const;
    // The environment of the active session's user ("NAME=value" lines);
    // empty when unknown.
    virtual std::vector<std::string> session_environment() const;
    // One variable of session_environment(); empty when it is not set.
    std::string session_variable(const std::string& name) const;
    // Whether the machine may be restarted from here, and the restart
    // itself (true when the request was accepted). The base answers false
    // to both and restarts nothing.
    virtual bool can_reboot() const;
    virtual bool reboot();
};

// The active desktop session's user id as the installed provider reports
// it, -1 when there is none.
int64_t active_session_uid();

// The installed provider, never null (the base provider when none is
// installed).
session_provider_t* session_provider_get();
// Installs `provider` (borrowed: it must outlive its use); null goes back
// to the base provider.
void session_provider_set(session_provider_t* provider);

}  // namespace base
