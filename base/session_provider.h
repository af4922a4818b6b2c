// base/session_provider.h: the process-wide source of the current desktop
// session. The desktop layer installs the real provider at start-up; until
// then a provider that knows no session answers.
#pragma once

#include <cstdint>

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
};

// The installed provider, never null (the base provider when none is
// installed).
session_provider_t* session_provider_get();
// Installs `provider` (borrowed: it must outlive its use); null goes back
// to the base provider.
void session_provider_set(session_provider_t* provider);

}  // namespace base
