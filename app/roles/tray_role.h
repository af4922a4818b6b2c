// app/roles/tray_role.h: the "--tray" role. The user's icon in the desktop's
// notification area with New Session and Quit: New Session (or a click on
// the icon) starts a front end, Quit stops the local service and ends the
// role. The icon shows only while this user owns the active desktop
// session. Besides, the role serves the service's sessions (their files,
// tunnel scripts and the user's account cache) through tray_services_t.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/memory/shared_buffer.h"
#include "base/system/session_provider.h"
#include "ui/main/tray_icon.h"

namespace prot {
class packet_t;
}
namespace ui {
class gui_app_t;
}

namespace app {

struct role_context_t;

// What a tray process is made of besides its GUI application; the role's
// entry fills it from the process's environment, tests with their seams.
struct tray_app_options_t {
    uint32_t uid = 0;  // the process's user
    // The custom client's "custom_icon" picture; empty for the built-in.
    base::shared_buffer_t custom_icon;
    // Run once before the main loop (the process's row, the service looked
    // up). May be empty.
    std::function<void()> start;
    // Sends one packet to the service (on the tray's channel); false when
    // it did not go out.
    std::function<bool(const prot::packet_t&)> send;
    // Starts one plain front end; false when it could not.
    std::function<bool()> launch_frontend;
};

// GTK main thread throughout.
class tray_app_t final : public ui::main::i_tray_listener_t, public base::i_session_listener_t {
public:
    // `gui` is borrowed for the object's life.
    tray_app_t(ui::gui_app_t& gui, const tray_app_options_t& options);
    tray_app_t(const tray_app_t&) = delete;
    tray_app_t& operator=(const tray_app_t&) = delete;
    ~tray_app_t() override;

    // Builds the icon (shown when this user's session is active) and runs
    // the start routine. Once.
    void start();
    // start, then the GTK main loop until Quit; the exit code.
    int run();

    // Shows the icon exactly while the active session is this user's.
    void refresh_visibility();
    bool icon_shown() const { return shown_; }
    ui::main::tray_icon_t& icon() { return icon_; }
    bool quitting() const { return quitting_; }

    // ui::main::i_tray_listener_t
    void on_quit() override;
    void on_new_session() override;
    // base::i_session_listener_t: may come from another thread.
    void on_session_changed() override;

private:
    ui::gui_app_t& gui_;
    tray_app_options_t options_;
    ui::main::tray_icon_t icon_;
    bool started_ = false;
    bool shown_ = false;
    bool quitting_ = false;
};

// The role's entry: a display, the user's store, the service looked up,
// then tray_app_t. The exit code.
int run_tray_role(role_context_t& ctx);

}  // namespace app
