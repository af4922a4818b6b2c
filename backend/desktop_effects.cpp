// backend/desktop_effects.cpp: the desktop effects of the backend's
// sessions.
#include "backend/desktop_effects.h"

#include <utility>

#include "backend/backend_app.h"
#include "backend/backend_session.h"
#include "base/errors/result.h"
#include "base/log/log.h"
#include "desktop/wallpaper_remover.h"
#include "service/admission/permission_names.h"
#include "x11/monitors.h"

namespace session {
namespace {

const base::logger_t& desktop_effects_logger() {
    static const base::logger_t log("desktop_effects");
    return log;
}

}  // namespace

desktop_effects_t::desktop_effects_t(backend_app_t& app, options_t options)
    : app_(app),
      provider_(base::session_provider_get()),
      own_session_(provider_->current_session()) {
    wallpaper_ = std::make_unique<desktop::wallpaper_remover_t>(
        app_.config(), &app_.gui_executor(), std::move(options.saved_wallpaper_file),
        [this] { return privacy_active(); });
    if (options.monitors)
        frames_ = std::make_unique<x11::screen_frame_model_t>(app_.config(), watched_,
                                                              std::move(options.monitors));
    locker_ = std::make_unique<desktop::screen_locker_t>(
        this, options.session_bus, options.system_bus, std::move(options.xscreensaver_tool));
    provider_->add_listener(this);
}

desktop_effects_t::~desktop_effects_t() {
    provider_->remove_listener(this);
    locker_.reset();
    // A restore queued by the last session's end would die with the queue:
    // the user's wallpaper comes back now, not at the next start.
    if (wallpaper_->replaced() && !privacy_active())
        wallpaper_->restore_now();
    {
        std::lock_guard<std::mutex> lock(frames_mutex_);
        frames_.reset();
    }
    wallpaper_.reset();
}

bool desktop_effects_t::lock_available() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lock_available_;
}

bool desktop_effects_t::privacy_active() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !privacy_sessions_.empty();
}

uint32_t desktop_effects_t::locks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return locks_;
}

void desktop_effects_t::privacy_changed(uint32_t number, bool on) {
    if (!on) {
        privacy_off(number);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        privacy_sessions_.insert(number);
    }
    if (wallpaper_->is_wanted())
        wallpaper_->remove();
}

void desktop_effects_t::privacy_off(uint32_t number) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (privacy_sessions_.erase(number) == 0 || !privacy_sessions_.empty())
            return;
    }
    wallpaper_->restore();
}

void desktop_effects_t::watching(uint32_t number, uint8_t monitor) {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    if (frames_)
        frames_->set_watched(number, monitor);
}

void desktop_effects_t::monitors_changed(std::unique_ptr<base::monitor_list_t> monitors) {
    if (!monitors)
        return;
    std::lock_guard<std::mutex> lock(frames_mutex_);
    // Without frames from the start there is no display to draw on.
    if (!frames_)
        return;
    desktop_effects_logger().info("the monitors changed: %u now, frames drawn again",
                                  monitors->count());
    // The old bars go first; the table of watched monitors stays.
    frames_.reset();
    frames_ =
        std::make_unique<x11::screen_frame_model_t>(app_.config(), watched_, std::move(monitors));
}

void desktop_effects_t::session_ended(backend_session_t& session) {
    const uint32_t number = session.number();
    privacy_off(number);
    {
        std::lock_guard<std::mutex> lock(frames_mutex_);
        if (frames_)
            frames_->remove_session(number);
    }
    if (!session.permission_state(service::perm_lock_desk).is_active())
        return;
    uint32_t others = 0;
    app_.for_each_session([&](backend_session_t& s) {
        if (&s != &session && s.state() != backend_session_t::state_ended)
            ++others;
    });
    if (others != 0) {
        desktop_effects_logger().info("session %u asked for the lock; %u other sessions run",
                                      number, others);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++locks_;
    }
    const bool locked = locker_->lock();
    desktop_effects_logger().info("session %u ended: the desktop is %s", number,
                                  locked ? "locked" : "NOT locked");
}

void desktop_effects_t::on_lock_available(bool available) {
    const bool offered = available && provider_->can_lock_session();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lock_available_ = offered;
    }
    app_.for_each_session([&](backend_session_t& s) {
        s.permissions().set_supported(service::perm_lock_desk, offered);
    });
}

void desktop_effects_t::on_session_changed() {
    const uint32_t now = provider_->current_session();
    if (now == own_session_)
        return;
    desktop_effects_logger().info("the desktop session changed (%u, served %u): sessions end", now,
                                  own_session_);
    app_.for_each_session([](backend_session_t& s) { s.end_session(desk_rt_session_ended); });
}

}  // namespace session
