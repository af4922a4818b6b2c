// desktop/fallback_provider.h: the desktop-session provider of a process
// that reaches neither logind nor ConsoleKit.
#pragma once

#include <cstdint>
#include <string>

#include "base/system/session_provider.h"

namespace desktop {

// Answers for the process's own user: its real uid is both the session's
// number and its user, on an X11 display the process's DISPLAY names (the
// provider's own name is empty). With `own_session` false it knows no
// session at all: the root system service must not start children as
// root for a desktop it cannot see. Never tells listeners anything.
class fallback_provider_t : public base::session_provider_t {
public:
    // Logs one warning line.
    explicit fallback_provider_t(bool own_session = true);

    uint32_t current_session() const override;
    int64_t active_user() const override;
    bool is_x11_session() const override { return own_session_; }
    bool is_x11_session_quick() const override { return own_session_; }
    bool is_available() const override { return true; }

private:
    const bool own_session_;
};

}  // namespace desktop
