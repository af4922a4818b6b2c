#include "backend/screen_part.h"

#include <utility>

#include "backend/backend_app.h"
#include "backend/built_ahead.h"
#include "base/threads/executor.h"
#include "base/threads/thread_pool.h"
#include "x11/monitors.h"

namespace session {

session_screen_t::session_screen_t() = default;
session_screen_t::~session_screen_t() = default;

screen_part_t::screen_part_t(base::thread_pool_t& pool, build_t build)
    : pool_(pool),
      build_(std::move(build)),
      prepared_(std::make_unique<built_ahead_t<session_screen_t>>()) {}

screen_part_t::~screen_part_t() = default;

void screen_part_t::prepare() { prepared_->start("scrb", build_); }

std::unique_ptr<session_screen_t> screen_part_t::take(bool wanted) {
    std::unique_ptr<session_screen_t> screen = prepared_->take();
    if (!wanted)
        return nullptr;
    if (!screen)
        screen = build_();
    return screen;
}

void screen_part_t::install(std::unique_ptr<session_screen_t> screen) {
    base::mutex_guard_t lock(lock_);
    if (screen)
        screen_ = std::move(screen);
}

bool screen_part_t::start() {
    base::mutex_guard_t lock(lock_);
    if (!screen_)
        return false;
    screen_->capture->start();
    desk_channel_t* channel = screen_->channel.get();
    pool_.ctrl_executor().invoke([channel] { channel->start(); });
    return true;
}

bool screen_part_t::with_screen(const std::function<void(desk_channel_t&)>& use) {
    base::mutex_guard_t lock(lock_);
    if (!screen_)
        return false;
    use(*screen_->channel);
    return true;
}

void screen_part_t::set_streaming(bool on) {
    {
        base::mutex_guard_t lock(lock_);
        streaming_requested_ = on;
    }
    apply_streaming();
}

bool screen_part_t::streaming_requested() const {
    base::mutex_guard_t lock(lock_);
    return streaming_requested_;
}

void screen_part_t::apply_streaming() {
    base::mutex_guard_t lock(lock_);
    if (screen_)
        screen_->channel->set_streaming(streaming_requested_);
}

std::unique_ptr<base::monitor_list_t> screen_part_t::follow_monitors() {
    base::mutex_guard_t lock(lock_);
    if (!screen_)
        return nullptr;
    screen_->channel->monitors_changed(screen_->capture->monitors());
    return screen_->capture->monitors();
}

std::vector<desk_channel_t::monitor_size_t> screen_part_t::shown_monitors() {
    base::mutex_guard_t lock(lock_);
    if (!screen_ || !screen_->channel)
        return {};
    return screen_->channel->monitor_sizes();
}

void screen_part_t::drop_prepared() { (void)prepared_->take(); }

void screen_part_t::stop() {
    // A screen built for an activation that never came was never started.
    drop_prepared();
    std::unique_ptr<session_screen_t> gone;
    {
        base::mutex_guard_t lock(lock_);
        gone = std::move(screen_);
    }
    if (!gone)
        return;
    desk_channel_t* channel = gone->channel.get();
    pool_.ctrl_executor().invoke([channel] { channel->stop(); });
    gone->capture->stop();
}

desk_channel_t* screen_part_t::channel() const {
    base::mutex_guard_t lock(lock_);
    return screen_ ? screen_->channel.get() : nullptr;
}

}  // namespace session
