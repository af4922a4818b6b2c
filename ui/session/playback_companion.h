// ui/session/playback_companion.h: the playback controls as the session
// page's companion below a recording's remote screen. The page hands the
// session as its playback listener; the controls drive that session's
// playback (pause, speed, rewind, seek) when it offers one.
#pragma once

#include <memory>

#include "ui/session/session_bar.h"

namespace ui {
class gui_context_t;
}

namespace ui::panels {
class playback_controls_t;
}

namespace ui::session {

// A companion of the page over new playback controls; `context` is
// borrowed for the controls' life.
std::unique_ptr<i_playback_controls_t> make_playback_controls(gui_context_t& context);
// The controls inside a companion made here; null for any other.
ui::panels::playback_controls_t* playback_controls_of(i_playback_controls_t& companion);
// Fills the companions' playback_controls maker.
void add_playback_companion(session_companions_t& companions, gui_context_t& context);

}  // namespace ui::session
