// app/frontend/session_files.h: the file manager of a viewing session's page. The
// page's companion maker builds a `file_manager_window_t` over the
// session's file channel (this machine's file system on the left, the
// peer's on the right), its feature states (the notice while the peer does
// not allow file transfer) and its per-peer start folders. GTK main
// thread, except the feature reports, which the window posts to itself.
#pragma once

#include <functional>
#include <memory>

#include "frontend/session/session_window.h"

namespace file_manager {
class file_manager_window_t;
}
namespace file_transfer {
class file_channel_t;
}
namespace session {
class frontend_session_t;
class session_features_t;
class session_preferences_t;
}  // namespace session
namespace ui {
class gui_app_t;
namespace session {
class i_session_panel_t;
struct session_companions_t;
}  // namespace session
}  // namespace ui

namespace app {

// What the file manager reads of its session; every part borrowed and
// alive until the panel's session_gone.
struct session_files_t {
    file_transfer::file_channel_t* channel = nullptr;
    ::session::session_features_t* features = nullptr;
    ::session::session_preferences_t* preferences = nullptr;
    std::function<::session::peer_info_t()> peer;
};

// The page's file-manager panel over `files`; null without a channel.
std::unique_ptr<ui::session::i_session_panel_t> make_session_file_manager(
    ui::gui_app_t& app, const session_files_t& files);

// The window inside a panel of make_session_file_manager; null for any
// other panel.
file_manager::file_manager_window_t* file_manager_window_of(ui::session::i_session_panel_t& panel);

// The parts of a running viewer session.
session_files_t files_of(::session::frontend_session_t& session);

// Gives the page's companions their file-manager maker for `session`
// (borrowed; it outlives the page).
void add_file_manager_companion(ui::session::session_companions_t& companions, ui::gui_app_t& app,
                                ::session::frontend_session_t& session);

}  // namespace app
