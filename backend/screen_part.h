// backend/screen_part.h: the screen of a backend session with the
// desktop channel: the capture and the channel that streams it, built
// ahead while the admission is on its way, installed at the activation,
// started with the channels, following the display's monitors and the
// viewer's wish to stream, and stopped by the teardown.
//
// Threads: prepare on the worker that heard the description; take and
// install on the GUI thread (install under the session's permission
// lock); with_screen and set_streaming on the receive worker and the GUI
// thread; stop on the teardown thread. One lock guards the screen and the
// streaming wish; a session takes it after its permission lock, and
// with_screen's `use` runs under it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "backend/desk_channel.h"
#include "base/threads/lock.h"

namespace base {
class monitor_list_t;
class thread_pool_t;
}  // namespace base

namespace session {

class screen_capture_t;
template <class T>
class built_ahead_t;

// The capture and the channel over it.
struct session_screen_t {
    session_screen_t();
    ~session_screen_t();
    std::unique_ptr<screen_capture_t> capture;
    std::unique_ptr<desk_channel_t> channel;
};

class screen_part_t {
public:
    // Builds a screen; null where the application has no display. Any
    // thread.
    using build_t = std::function<std::unique_ptr<session_screen_t>()>;

    // `pool` is borrowed and outlives the part.
    screen_part_t(base::thread_pool_t& pool, build_t build);
    screen_part_t(const screen_part_t&) = delete;
    screen_part_t& operator=(const screen_part_t&) = delete;
    ~screen_part_t();

    // Starts the build ahead (once; a build under way or waiting stays).
    void prepare();
    // The screen built ahead once its builder is done, or built now when
    // none was; none when `wanted` is false (the admission took the
    // desktop away). Outside the session's locks.
    std::unique_ptr<session_screen_t> take(bool wanted);
    void install(std::unique_ptr<session_screen_t> screen);
    // Starts the capture and the channel; false without a screen.
    bool start();
    // Runs `use` on the channel under the lock; false without one.
    bool with_screen(const std::function<void(desk_channel_t&)>& use);
    void set_streaming(bool on);
    bool streaming_requested() const;
    // The channel follows the capture's new monitors; the monitors for the
    // frames, null without a screen.
    std::unique_ptr<base::monitor_list_t> follow_monitors();
    std::vector<desk_channel_t::monitor_size_t> shown_monitors();
    // A screen built ahead that no activation took goes.
    void drop_prepared();
    // Drops the build ahead and stops the screen; its channel stops on the
    // pool's control thread.
    void stop();
    // Tests: null without a screen.
    desk_channel_t* channel() const;

private:
    void apply_streaming();

    base::thread_pool_t& pool_;
    const build_t build_;
    const std::unique_ptr<built_ahead_t<session_screen_t>> prepared_;
    mutable base::recursive_mutex_t lock_;
    std::unique_ptr<session_screen_t> screen_;
    bool streaming_requested_ = false;
};

}  // namespace session
