// app/roles/backend_role.h: the "--backend" role: the process the service starts
// in a desktop session to serve the incoming sessions of that session. It
// owns the X11 layer, the input injector and the desktop monitor, listens
// for the service's channels and keeps one session object per channel;
// its GUI thread is the main thread's GLib loop. One general channel to
// the service carries the list of blocked input devices (IPC 0x4a) out
// and the stop request (0x28) in; the stop, the loss of that channel or
// the idle limit end every session and the process. Its desktop effects
// lock the screen after the last session that asked, hide the wallpaper
// in privacy mode, frame watched monitors and end the sessions when the
// desktop session changes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/roles/role_usage.h"
#include "backend/backend_app.h"
#include "backend/backend_audio.h"
#include "backend/desktop_options.h"
#include "base/threads/thread_pool.h"
#include "ipc/channel.h"
#include "ipc/config_handover.h"
#include "ui/account/shown_identity.h"
#include "ui/gui_app.h"
#include "ui/session/accept_window.h"
#include "x11/layer.h"

typedef struct _GMainLoop GMainLoop;

namespace input {
class desktop_monitor_t;
class input_injector_t;
}  // namespace input

namespace session {
class compositing_watch_t;
class desktop_effects_t;
}  // namespace session

namespace ui::session {
class accept_coordinator_t;
}

namespace app {

struct role_context_t;
class accept_pipe_t;
class blocked_devices_sender_t;

class backend_role_t final : public ui::gui_app_t,
                             public session::backend_app_t,
                             public ui::session::i_backend_app_t {
public:
    // How long the process waits without a session before it ends: 30 s,
    // or QX_BACKEND_IDLE_MS read once at start (tests).
    static constexpr uint32_t default_idle_ms = 30000;

    // On the main thread, with the X11 layer initialised by the caller.
    backend_role_t(role_context_t& ctx, base::config_store_t& config);
    ~backend_role_t() override;

    // Registers, listens and runs the GLib loop until the idle limit or a
    // stop; the process exit code.
    int run();

    base::config_store_t& config() override { return config_; }
    base::thread_pool_t& pool() override { return pool_; }
    base::executor_t& gui_executor() override;
    prot::ipc_user_identity_t client_identity() override;
    bool accept_channel(ipc::ipc_channel_t& channel) override;
    session::desktop_options_t& desktop_options() override { return options_; }
    session::audio_devices_t& audio() override { return audio_; }
    session::invitation_service_t* invitations() override { return invitations_.get(); }
    session::clipboard_host_t* clipboard() override;
    input::input_injector_t* injector() override { return injector_.get(); }
    input::desktop_monitor_t* desktop_monitor() override { return monitor_.get(); }
    base::ref_ptr_t<service::accept_item_t> accept_entry(session::backend_session_t& s) override;
    bool is_global_install() const override;
    bool desktop_is_x11() override;
    bool vpn_available() override;
    bool cpu_is_virtual() override;
    std::unique_ptr<session::screen_capture_t> create_screen_capture() override;
    collab::whiteboard_t* whiteboard() override { return board_.get(); }
    bool whiteboard_supported() override;
    base::ref_ptr_t<codec::image_t> wallpaper() override;
    base::string_t recordings_folder(bool system_account) override;
    void session_gone(session::backend_session_t& s) override;
    bool screen_locker_available() override;
    void privacy_changed(session::backend_session_t& s, bool on) override;
    void watching_monitor(session::backend_session_t& s, uint8_t monitor) override;
    void monitors_changed(std::unique_ptr<base::monitor_list_t> monitors) override;
    void on_sessions_empty() override;
    void on_stop_request() override;
    void accept_entry_released(session::backend_session_t& s) override;
    void session_started(session::backend_session_t& s) override;

    // --- The accept window's requests (GUI thread).
    // The local user closed the window: accepted sessions end as closed by
    // the user, waiting ones as rejected; with none the process ends.
    void close_backend() override;
    void protect_window(unsigned long xid) override;
    void unprotect_window(unsigned long xid) override;
    bool display_server_supported() override { return desktop_is_x11(); }

private:
    class role_clipboard_t;
    class silent_chat_t;
    class stop_listener_t;
    // Opens the general channel to the service of `space`; false when no
    // service runs or the channel cannot be made.
    bool connect_service(const base::process_handle_t& own);
    // Ends every session; the loop quits once the last one is gone.
    void stop_all(const char* why);
    void on_request();
    // The local user's answer for session `number` (accept window).
    void on_answer(uint32_t number, bool accept);
    void idle_watch();
    void quit();

    role_context_t& ctx_;
    base::config_store_t& config_;
    base::thread_pool_t pool_;
    // The client configuration the service hands over on the channel;
    // outlives the channel's subscription.
    ipc::config_handover_t handover_{&config_, "backend_channel"};
    // Before the injector: its blocker reports through them.
    ipc::ipc_channel_t service_channel_;
    // Installed before any window records; goes before the channel.
    role_usage_t usage_{*this, "Backend"};
    // Its client ID and the name peers see (no picture: the viewer shows
    // its own user's).
    account::shown_identity_t identity_{nullptr, config_, false};
    std::unique_ptr<blocked_devices_sender_t> devices_sender_;
    std::unique_ptr<stop_listener_t> stop_listener_;
    std::unique_ptr<input::input_injector_t> injector_;
    std::unique_ptr<input::desktop_monitor_t> monitor_;
    // The lock, the privacy wallpaper and the frames; built once the GUI
    // executor stands, gone after the sessions.
    std::unique_ptr<session::desktop_effects_t> effects_;
    session::desktop_options_t options_;
    // The desktop's sound, one capture for every session.
    session::backend_audio_t audio_;
    std::unique_ptr<silent_chat_t> chat_;
    // What the viewers draw over the desktop, shown only while a
    // compositing manager runs; outlives every session.
    std::unique_ptr<collab::whiteboard_t> board_;
    // Whether a compositing manager runs, without a round trip; started
    // with the injector.
    std::unique_ptr<session::compositing_watch_t> compositing_;
    // The GLX part of the whiteboard's check, made once the first time a
    // compositing manager runs: 0 not yet, 1 usable, 2 not.
    std::atomic<int> glx_usable_{0};
    std::unique_ptr<session::invitation_service_t> invitations_;
    // Null without a GTK display; gone after the sessions.
    std::unique_ptr<role_clipboard_t> clipboard_;
    // Null unless QX_ACCEPT_PIPE names a folder (tests play the window).
    std::unique_ptr<accept_pipe_t> accept_pipe_;
    // The accept window's owner; null with the pipe or without a display.
    std::unique_ptr<ui::session::accept_coordinator_t> coordinator_;
    ipc::ipc_channel_t listener_;
    GMainLoop* loop_ = nullptr;
    uint32_t idle_ms_ = default_idle_ms;
    std::mutex idle_mutex_;
    std::condition_variable idle_changed_;
    bool stopping_ = false;
    std::atomic<bool> stop_requested_{false};
    uint64_t activity_ = 0;  // bumped by each session start and end
    std::thread idle_thread_;
};

// The role's entry: the X11 layer and GTK on DISPLAY, the role object,
// its loop.
int run_backend(role_context_t& ctx);

}  // namespace app
