// app/roles/settings_role.h: the two settings roles. "--settings[:page]" shows the
// user's settings (main-window mode, with a settings host); "--admin-
// settings[:page]" shows the machine's settings and runs as root only
// (another user gets no window). Both write each change at once and then
// tell the service which layer changed (IPC 0x07), so that the running
// service reloads it for the next session.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/roles/role_usage.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "base/threads/thread_pool.h"
#include "ui/gui_app.h"
#include "ui/settings/settings_panel.h"

namespace prot {
class packet_t;
}
namespace settings {
class settings_window_t;
}

namespace app {

struct role_context_t;
class config_store_t;
class admin_settings_access_t;
class gui_account_t;
class gui_role_start_t;
class process_launcher_t;
class wol_group_t;

// Reloads a file layer of `store` when another process changes its file
// (the service, `--set-password`, another settings window), so that the
// window shows the change at once. inotify on the files' folders, read on
// the GLib main loop; the store's own writes reload to no change.
class layer_file_watch_t {
public:
    struct file_t {
        int32_t layer;
        std::string path;
    };
    layer_file_watch_t(config_store_t& store, const std::vector<file_t>& files);
    layer_file_watch_t(const layer_file_watch_t&) = delete;
    layer_file_watch_t& operator=(const layer_file_watch_t&) = delete;
    ~layer_file_watch_t();

    // Whether the folders are watched (false: inotify refused).
    bool watching() const { return fd_ >= 0; }
    // Reads the pending events and reloads the layers they name (the
    // main loop's callback; tests).
    void read_events();

private:
    struct watched_t {
        int32_t layer;
        int descriptor;
        std::string name;
    };

    config_store_t& store_;
    std::vector<watched_t> watched_;
    int fd_ = -1;
    unsigned source_ = 0;
};

// Tells the service of written layers: at most one 0x07 per layer per
// main-loop turn, sent off the GUI thread. layer_written on the GUI thread
// (the store's owner observer); the worker sends in order.
class settings_notifier_t {
public:
    // `send` sends one layer id; it runs on the notifier's own thread.
    using send_t = base::callback_t<void(int32_t)>;
    explicit settings_notifier_t(const send_t& send);
    settings_notifier_t(const settings_notifier_t&) = delete;
    settings_notifier_t& operator=(const settings_notifier_t&) = delete;
    // Sends what is queued, then stops.
    ~settings_notifier_t();

    // 13 (several layers) stands for system.conf, user.conf and service.conf.
    void layer_written(int32_t layer);
    // Hands the layers of this turn to the worker (the idle callback; tests).
    void flush();
    // Queues the proxy change (IPC 0x16) behind the layers written so far,
    // so the service reloads them before it reconnects. GUI thread.
    void proxy_changed();
    // What `send` is given for the proxy change.
    static constexpr int32_t proxy_change = -1;

private:
    void run();

    send_t send_;
    uint32_t pending_ = 0;  // bit per layer, GUI thread
    unsigned idle_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<int32_t> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

// What a settings process is made of besides its store; the role's entry
// fills it from the process's environment, tests with their own seams.
struct settings_app_options_t {
    bool global = false;     // the machine's window (kind 5), else the user's (kind 6)
    bool installed = false;  // the namespace is the installed one
    uint32_t uid = 0;        // the process's user
    // Starts the machine's window when this process runs as root.
    // Borrowed; may be null in global mode.
    process_launcher_t* launcher = nullptr;
    // Sends one packet to the service; false when it did not go out. The
    // GUI thread calls it (0x2a); it must not block for long.
    base::callback_t<bool(const prot::packet_t&)> send;
    // The role's start routine, run once on the pool's "ctrl" thread after
    // the window is shown and before the main loop (the process's row in
    // the namespace, the service looked up). May be empty.
    base::closure_t start;
    // Tells the service the proxy settings changed (after the 0x07s of
    // the writes before it). May be empty.
    base::closure_t proxy_changed;
    // The layer files whose outside changes the window follows.
    std::vector<layer_file_watch_t::file_t> files;
    // Opens the account manager's channel to the service, greeting it in
    // the window's language, on the GUI thread after the start routine;
    // false when none stands. Empty: the
    // process keeps no account manager, and the Wake-on-LAN page offers
    // no list.
    base::callback_t<bool(gui_account_t&, const base::string_t&)> open_account;
};

// The application object of both settings roles: the GUI application
// (language, texts, executor), a thread pool with its "ctrl" thread, the
// settings host of the user's window (the unlock path: the launcher as
// root, otherwise IPC 0x2a to the service, which asks polkit), the watch
// of the layer files and the one settings window, which it deletes when it
// goes. Main thread, which runs the GTK loop; the display is open.
class settings_app_t final : public ui::gui_app_t {
public:
    // `store` is the role's (borrowed; outlives the object).
    settings_app_t(config_store_t& store, const settings_app_options_t& options);
    settings_app_t(const settings_app_t&) = delete;
    settings_app_t& operator=(const settings_app_t&) = delete;
    // Deletes the window, then stops the pool.
    ~settings_app_t() override;

    // Builds and shows the window at `page` (0 and 1: the first page; 3:
    // the security page with its set-password dialog), runs the start
    // routine on "ctrl" and waits for it. Once.
    void show(uint32_t page);
    // show, then the GTK main loop until the window goes; the exit code.
    int run(uint32_t page);

    bool global() const { return options_.global; }
    // Null in global mode.
    admin_settings_access_t* host() const { return host_.get(); }
    // Null before show.
    settings::settings_window_t* window() const { return window_.get(); }
    base::thread_pool_t& pool() { return pool_; }
    // Whether the start routine has run.
    bool started() const { return started_; }
    // The account manager's link (the Wake-on-LAN page edits its list);
    // null without open_account or before show.
    gui_account_t* account() const { return account_.get(); }

private:
    settings_app_options_t options_;
    // Installed before any page records; detached before the account's
    // channel stops.
    role_usage_t usage_{*this, nullptr};
    std::unique_ptr<gui_role_start_t> start_;
    layer_file_watch_t outside_changes_;
    std::unique_ptr<admin_settings_access_t> host_;
    base::thread_pool_t pool_;
    bool started_ = false;
    // Made before the window, whose Wake-on-LAN page reads the group;
    // the channel stops before the pool, the objects go after the window.
    std::unique_ptr<gui_account_t> account_;
    std::unique_ptr<wol_group_t> wol_group_;
    std::unique_ptr<settings::settings_window_t> window_;
};

// The role's entry: the checks before any window (root for the machine's
// window, qx.ui.cfg_enabled, a display), the store over the files this
// user may read, the 0x07 sender, then settings_app_t. The exit code.
// The files and folders of this user that the settings pages show or open.
settings::settings_paths_t user_settings_paths();

int run_settings_role(role_context_t& ctx, bool global);

}  // namespace app
