// app/frontend/session_display.h: which X11 display a GUI role opens.
#pragma once

#include <cstdint>
#include <string>

#include "base/system/session_provider.h"

namespace app {

// The display to set as DISPLAY, "" to leave the environment alone:
// `display_env` (the process's DISPLAY, may be null) wins when set; else
// the provider's display of the active session, but only when that
// session's user is `own_uid`.
std::string gui_display(const char* display_env, const base::session_provider_t& provider,
                        uint32_t own_uid);

}  // namespace app
