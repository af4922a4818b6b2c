// ui/session/wake_companion.h: the wake-up dialog as the session page's
// companion: the page's Wake on the closing dialog of an offline peer
// presents it over the controller's wake service, which keeps waking the
// peer until it answers, fails or the user cancels.
#pragma once

#include "ui/session/session_bar.h"

namespace ui {
class gui_app_t;
}

namespace ui::session {

// Fills the companions' wake_dialog over `app` (borrowed for as long as
// the maker is used).
void add_wake_dialog_companion(session_companions_t& companions, gui_app_t& app);

}  // namespace ui::session
