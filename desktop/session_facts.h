// desktop/session_facts.h: what a D-Bus session provider answers about its
// active session.
#pragma once

#include <cstdint>
#include <string>

#include "base/system/session_provider.h"

namespace desktop {

// Taken when the session became active or was scanned again: queries
// answer from it without a D-Bus call, so a slow session service never
// holds up a caller that is not itself scanning.
struct session_facts_t {
    std::string path;  // "" when there is no active session
    uint32_t id = base::session_provider_t::no_session;
    int64_t user = -1;
    std::string display, seat, xdg_id;
    bool x11 = false, wayland = false, greeter = false;
};

}  // namespace desktop
