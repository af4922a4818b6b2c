// ui/session/whiteboard_companion.h: the whiteboard strip as the session
// page's companion: the page packs its widget, shows it with send_current
// and follows the session's tool with select_tool_item; the strip's
// choices reach the page's listener.
#pragma once

#include <memory>

#include "ui/session/session_bar.h"

namespace ui {
class gui_app_t;
}

namespace ui::session {

// The page's tool bar over a whiteboard_toolbar; `listener` is the page.
std::unique_ptr<i_whiteboard_toolbar_t> make_whiteboard_toolbar(
    gui_app_t& app, i_whiteboard_toolbar_listener_t& listener);

// Fills the companions' whiteboard maker.
void add_whiteboard_companion(session_companions_t& companions, gui_app_t& app);

}  // namespace ui::session
