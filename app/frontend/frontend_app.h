// app/frontend/frontend_app.h: the front-end role ("--frontend [address]",
// "--file-transfer <address>", "--play <path>"): the main window with its
// bar, the viewer's session controllers it starts (one hosted here, a
// second in a new front-end process) and their remote screens. Started as
// root it shows only the root warning. The process ends when the main
// window is closed: the control thread closes the sessions, then the
// window goes and the GTK main loop ends.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/roles/role_usage.h"
#include "base/system/process.h"
#include "base/text/string.h"
#include "base/threads/thread_pool.h"
#include "frontend/session/frontend_app.h"
#include "ui/account/shown_identity.h"
#include "ui/gui_app.h"
#include "ui/main/bar_interfaces.h"
#include "ui/main/main_panel_factory.h"
#include "ui/session/session_bar.h"

namespace ui {
class gui_app_t;
class widget_t;
}  // namespace ui
namespace ui::main {
class alias_client_t;
class main_window_t;
class new_session_page_t;
}  // namespace ui::main
namespace ipc {
class ipc_namespace_t;
}
namespace session {
class frontend_session_t;
}
namespace account {
class account_manager_t;
}

namespace app {

class frontend_abook_t;
class frontend_status_popover_t;
class session_guard_t;
class frontend_clipboard_service_t;
class frontend_collab_t;
class frontend_recent_sessions_t;
class frontend_invitations_t;
class frontend_messages_t;
class gui_account_t;
class wol_group_t;
class process_launcher_t;
class admin_settings_access_t;
struct role_context_t;

// How the front end was started.
struct frontend_start_t {
    base::string_t address;  // connect at once (may be empty)
    bool file_transfer = false;
    base::string_t recording;  // play this recording instead
};

// What the front end reaches besides its GUI application; borrowed.
struct frontend_links_t {
    ipc::ipc_namespace_t* space = nullptr;
    base::string_t prefix;  // the service's namespace
    process_launcher_t* launcher = nullptr;
};

// GTK main thread, except where the interfaces say otherwise.
class frontend_app_t final : public ::session::i_frontend_app_t, public ui::main::i_frontend_t {
public:
    frontend_app_t(ui::gui_app_t& gui, const frontend_links_t& links);
    frontend_app_t(const frontend_app_t&) = delete;
    frontend_app_t& operator=(const frontend_app_t&) = delete;
    ~frontend_app_t() override;

    // Builds the main window (and registers this process); connects when
    // `start` names a peer or a recording.
    void start(const frontend_start_t& start);
    // start, then the GTK main loop until the window is closed; the exit
    // code.
    int run(const frontend_start_t& start);
    ui::main::main_window_t* window() { return window_.get(); }
    // The user closed the window: sessions end on the control thread,
    // then the window and the main loop.
    void shut_down();
    size_t session_count() const;

    // session::i_frontend_app_t
    base::config_store_t& config() override;
    base::thread_pool_t& pool() override { return pool_; }
    base::executor_t& gui_executor() override;
    prot::ipc_user_identity_t own_identity() override;
    ::session::frontend_main_window_t* main_window() override;
    std::unique_ptr<::session::session_view_t> make_view(
        prot::session_channel_t& channel, ::session::i_session_controller_t& controller) override;
    bool connect(const base::string_t& address_text, int32_t feature_flags,
                 int32_t start_flags) override;
    void release_session(::session::i_session_controller_t& controller) override;
    void add_recent_session(const base::string_t& address, uint32_t client_id) override;
    ::session::i_clipboard_service_t* clipboard_service() override;
    base::string_t translate(const char* key) override;
    // The entries the address book holds now, read on the GUI thread.
    base::string_t address_book_name(const vexnet::address_t& address) override;
    bool local_layout_changed(::session::i_session_controller_t& controller, uint32_t& id) override;
    std::shared_ptr<service::session_chat_t> make_chat(
        ::session::i_session_controller_t& controller) override;
    // The account's message store as the sessions use it; null before
    // start.
    ::session::i_inapp_message_store_t* inapp_messages() override;
    base::telemetry_t* telemetry() override { return &usage_.client(); }
    // The account manager; null before start.
    account::account_manager_t* account_manager();

    // ui::main::i_frontend_t
    void connect(const base::string_t& address, uint32_t kind, const base::string_t* password,
                 uint32_t flags, const std::vector<uint8_t>& data, const base::string_t& first,
                 const base::string_t& second) override;
    bool has_session() const override;
    void launch_frontend(const base::string_t& address, uint32_t mode) override;
    bool vpn_available() const override { return false; }

private:
    // The service of the namespace the front end is registered in.
    base::process_handle_t service_of(ipc::ipc_namespace_t& space) const;
    // The guard of the session whose page the window shows; null without
    // one. GUI thread.
    std::shared_ptr<session_guard_t> active_guard() const;
    // The guard of `session`; null when it has none (any more).
    std::shared_ptr<session_guard_t> guard_of(const void* session) const;
    // The guard of `session`, made on first use: its page asks for it
    // while the controller is still being built.
    std::shared_ptr<session_guard_t> guard_for(::session::frontend_session_t& session);
    // The VPN panel of `session`'s page. GUI thread.
    void open_vpn_panel(::session::frontend_session_t& session);
    // The guard of `session` forgotten, before the session goes.
    void forget_guard(const void* session);
    // On the control thread: a controller for `request`, started.
    void open_session(const base::string_t& address, int32_t feature_flags,
                      const base::string_t& password, const base::string_t& recording);

    ui::gui_app_t& gui_;
    // Installed in gui_ before any window; attached to the account's
    // channel, detached before that channel stops.
    role_usage_t usage_{gui_, "Frontend"};
    // The name and picture peers see, following the privacy settings.
    account::shown_identity_t identity_{nullptr, gui_.config(), true};
    frontend_links_t links_;
    base::thread_pool_t pool_{2};
    // The account manager on its own service channel and the in-app
    // message store fed by it. Made by start on the GUI thread; stopped
    // before the pool, destroyed after everything that shows messages
    // (the page's tiles, the window's pop-ups, the sessions).
    std::unique_ptr<gui_account_t> account_;
    // The settings tab's Wake-on-LAN list over the account manager's
    // editor; goes before the manager, after the window's tabs.
    std::unique_ptr<wol_group_t> wol_group_;
    std::unique_ptr<frontend_messages_t> messages_;
    // The alias panel's look-ups and registration over the account
    // manager; it outlives the window, whose alias panel listens to it.
    std::unique_ptr<ui::main::alias_client_t> alias_client_;
    std::unique_ptr<ui::main::new_session_page_t> new_session_page_;
    // The settings tab's host (locked pages, the administrator's window);
    // null without a launcher. It outlives the panels.
    std::unique_ptr<admin_settings_access_t> settings_host_;
    // The panels the main window's tabs show (the address book, the
    // feature panels); it outlives the window.
    ui::main::main_panel_factory_t panels_;
    // The address book; it outlives the window, whose panel uses it.
    std::unique_ptr<frontend_abook_t> abook_;
    // The user's invitations on a service channel of their own.
    std::unique_ptr<frontend_invitations_t> invitations_;
    // The sessions' chats and the pages' chat and whiteboard companions;
    // they outlive the window.
    std::unique_ptr<frontend_collab_t> collab_;
    // What session pages build beside the remote screen (the collab
    // companions and the feature panels); outlives the window.
    ui::session::session_companions_t companions_;
    // The bar's status popover; the bar reaches the address book through
    // it. It outlives the window and every session.
    std::unique_ptr<frontend_status_popover_t> popover_;
    std::unique_ptr<ui::main::main_window_t> window_;
    bool registered_ = false;
    bool shutting_down_ = false;
    // Made by start on the GUI thread; they go after the sessions.
    std::unique_ptr<frontend_recent_sessions_t> recent_;
    std::unique_ptr<frontend_clipboard_service_t> clipboard_;
    mutable std::mutex sessions_mutex_;
    std::vector<std::unique_ptr<::session::frontend_session_t>> sessions_;  // on "ctrl"
    // One per session, forgotten before the session goes; under
    // sessions_mutex_.
    std::vector<std::pair<const void*, std::shared_ptr<session_guard_t>>> guards_;
};

// The role's entry: root gets the warning only; a user gets the main
// window. The exit code.
int run_frontend_role(role_context_t& ctx);

}  // namespace app
