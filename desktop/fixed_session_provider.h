// desktop/fixed_session_provider.h: a desktop-session provider with fixed
// answers, for tests and demos on machines without logind. quenlix installs
// it only when QX_FIXED_DESKTOP_SESSION is set; it never restarts anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/system/session_provider.h"

namespace desktop {

class fixed_session_provider_t : public base::session_provider_t {
public:
    // `user`: the active session's user id (also its session number);
    // `display`: its DISPLAY value, none when empty.
    fixed_session_provider_t(int64_t user, std::string display);

    uint32_t current_session() const override;
    int64_t active_user() const override;
    // An X server: 1.
    int display_server() const override;
    std::vector<std::string> session_environment() const override;
    bool can_reboot() const override;
    // Counts the request and restarts nothing; answers false.
    bool reboot() override;

    int reboot_requests() const { return reboots_.load(); }

private:
    int64_t user_;
    std::string display_;
    std::atomic<int> reboots_{0};
};

// When QX_FIXED_DESKTOP_SESSION holds a user id, installs one process-wide
// fixed provider for that user with the process's own DISPLAY and returns
// true; otherwise (unset, or not a number) installs nothing.
bool install_fixed_session_provider_from_environment();

}  // namespace desktop
