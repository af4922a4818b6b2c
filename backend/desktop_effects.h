// backend/desktop_effects.h: what the backend's sessions do to the
// desktop it serves beyond their channels: the screen lock once the last
// session that asked for it ends, the privacy wallpaper while any session
// has privacy on, the coloured frames around watched monitors, and the end
// of every session when the desktop session changes under them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/system/session_provider.h"
#include "desktop/screen_locker.h"
#include "x11/screen_frame_model.h"

typedef struct _GDBusConnection GDBusConnection;

namespace base {
class config_store_t;
class executor_t;
class monitor_list_t;
}  // namespace base

namespace desktop {
class wallpaper_remover_t;
}

namespace session {

class backend_app_t;
class backend_session_t;

class desktop_effects_t final : public desktop::i_screen_locker_listener_t,
                                public base::i_session_listener_t {
public:
    struct options_t {
        // Borrowed for the construction (the locker keeps its own
        // references); null: no screensaver, no logind signals.
        GDBusConnection* session_bus = nullptr;
        GDBusConnection* system_bus = nullptr;
        // As xscreensaver_t takes it ("" finds xscreensaver-command).
        std::string xscreensaver_tool;
        // Where replaced wallpaper values wait for their restore.
        std::string saved_wallpaper_file;
        // Null: no frames (no X display, tests of the other parts).
        std::unique_ptr<base::monitor_list_t> monitors;
    };

    // `app` outlives the effects; its configuration and GUI executor are
    // used for the wallpaper and the frames. Registers with the installed
    // session provider and remembers its current session as the one the
    // backend serves. A wallpaper left replaced by an earlier run is put
    // back now.
    desktop_effects_t(backend_app_t& app, options_t options);
    desktop_effects_t(const desktop_effects_t&) = delete;
    desktop_effects_t& operator=(const desktop_effects_t&) = delete;
    // Unregisters and removes the frames; on the GUI thread with no
    // privacy session left, the wallpaper comes back (otherwise its file
    // keeps what the next run restores).
    ~desktop_effects_t() override;

    // Whether a new session announces that it can lock the desktop: a
    // screensaver (or the provider) can lock, and the provider allows it.
    bool lock_available() const;
    bool privacy_active() const;

    // Session `number` turned privacy mode on or off (any thread): on
    // replaces the wallpaper when the settings want it; the last one off
    // restores it.
    void privacy_changed(uint32_t number, bool on);
    // Session `number` watches monitor `monitor` from now on (its start of
    // watching and each switch).
    void watching(uint32_t number, uint8_t monitor);
    // The display's monitors are `monitors` now (any thread): the frames
    // are drawn again around them, each session on the monitor of the
    // same index it watched.
    void monitors_changed(std::unique_ptr<base::monitor_list_t> monitors);
    // `session` ends (the GUI thread, while it is still listed): its
    // privacy and frame go; the desktop is locked when the session had
    // lock_desk on and no other session runs.
    void session_ended(backend_session_t& session);

    // desktop::i_screen_locker_listener_t: every session hears the new
    // availability of lock_desk.
    void on_lock_available(bool available) override;
    // base::i_session_listener_t: another desktop session is active now;
    // the sessions of this one end.
    void on_session_changed() override;

    // Tests look at the parts.
    desktop::screen_locker_t* locker() const { return locker_.get(); }
    desktop::wallpaper_remover_t* wallpaper() const { return wallpaper_.get(); }
    x11::screen_frame_model_t* frames() const {
        std::lock_guard<std::mutex> lock(frames_mutex_);
        return frames_.get();
    }
    // How many times the locker was asked to lock.
    uint32_t locks() const;

private:
    void privacy_off(uint32_t number);

    backend_app_t& app_;
    base::session_provider_t* provider_;
    const uint32_t own_session_;
    mutable std::mutex mutex_;
    std::set<uint32_t> privacy_sessions_;  // under mutex_
    uint32_t locks_ = 0;                   // under mutex_
    bool lock_available_ = false;          // under mutex_
    x11::watched_sessions_t watched_;      // the frame model's table
    // The locker last: its construction may already call back.
    std::unique_ptr<desktop::wallpaper_remover_t> wallpaper_;
    // Replaced whole when the monitors change.
    mutable std::mutex frames_mutex_;
    std::unique_ptr<x11::screen_frame_model_t> frames_;  // under frames_mutex_
    std::unique_ptr<desktop::screen_locker_t> locker_;
};

}  // namespace session
