// app/frontend/session_display.cpp: the display of a GUI role.
#include "app/frontend/session_display.h"

namespace app {

std::string gui_display(const char* display_env, const base::session_provider_t& provider,
                        uint32_t own_uid) {
    if (display_env && *display_env)
        return {};
    if (provider.active_user() != int64_t(own_uid))
        return {};
    return provider.display_name();
}

}  // namespace app
