// app/settings_role.h: the two settings roles. "--settings[:page]" shows the
// user's settings (main-window mode, with a settings host); "--admin-
// settings[:page]" shows the machine's settings and runs as root only
// (another user gets no window). Both write each change at once and then
// tell the service which layer changed (IPC 0x07), so that the running
// service reloads it for the next session.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/threads/callback.h"

namespace app {

struct role_context_t;
class config_store_t;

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

// The role; the process exit code.
int run_settings_role(role_context_t& ctx, bool global);

}  // namespace app
