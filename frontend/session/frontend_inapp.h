// frontend/session/frontend_inapp.h: the in-app messages of one viewing
// session, a part of the viewer's session controller (frontend_session_t
// owns it). The store's start message holds the session's start until the
// window answers (or a time limit passes); the delayed message shows over
// the running session's window once; the session-state messages go to the
// service (IPC 0x5a) from the first ready view to the teardown.
//
// Threads: the start and the timers' handlers on "ctrl", the ready view on
// the view's thread, the window's answer on the GUI thread, the store's
// messages on the store's. One lock, messages_lock_, guards the
// subscription and the timers; the start's phase is atomic and moves on
// "ctrl".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "frontend/session/inapp_messages.h"

namespace base {
class pooled_handler_t;
class timer_t;
}  // namespace base

namespace session {

class i_frontend_app_t;
class i_session_link_t;

class frontend_inapp_t final : public i_inapp_message_sink {
public:
    // The kind of banner the messages show as.
    static constexpr uint32_t banner_kind = 3;
    static constexpr uint32_t default_start_banner_limit_ms = 30000;

    // `app` and `link` borrowed: they outlive the part. `start` runs the
    // controller's start again once the window answered.
    frontend_inapp_t(i_frontend_app_t& app, i_session_link_t& link, std::function<void()> start);
    frontend_inapp_t(const frontend_inapp_t&) = delete;
    frontend_inapp_t& operator=(const frontend_inapp_t&) = delete;
    ~frontend_inapp_t() override;

    // The longest the start waits for the window's answer; before the
    // start.
    void set_start_banner_limit_ms(uint32_t ms) { start_banner_limit_ms_ = ms; }
    // On "ctrl", at each try of the start: false while the start is to
    // wait (the window shows the store's start message now, or the start
    // already began); true once it goes on.
    bool begin_start();
    // The start waits for the window's answer to the start message.
    bool start_held() const { return start_phase_.load() == start_phase_held; }
    // The window's answer to the message it shows: a held start goes on.
    void message_action();

    // The view is ready: the delayed message is armed once (not in
    // playback) and the session hears the session-state messages.
    void on_view_ready();
    // The delayed message was armed (at most once per controller).
    bool message_armed() const { return message_armed_.load(); }
    // The teardown: the sink leaves the store and no timer fires.
    void stop();

    // i_inapp_message_sink: a message's two values to the service; one
    // without them is logged, nothing sent.
    void send_inapp_message_state(const session_message_t& message) override;

private:
    enum start_phase_t : uint32_t { start_phase_none, start_phase_held, start_phase_begun };
    bool hold_start_for_banner();
    void on_start_banner_limit(uint32_t* code);
    void arm_delayed_message(uint64_t delay_us);
    void on_delayed_message(uint32_t* code);

    i_frontend_app_t& app_;
    i_session_link_t& link_;
    const std::function<void()> start_;
    std::mutex messages_lock_;
    bool messages_subscribed_ = false;  // under messages_lock_
    bool messages_closed_ = false;      // under messages_lock_
    std::atomic<bool> message_armed_{false};
    std::unique_ptr<base::timer_t> message_timer_;
    std::unique_ptr<base::pooled_handler_t> message_handler_;
    std::atomic<uint32_t> start_phase_{start_phase_none};
    uint32_t start_banner_limit_ms_ = default_start_banner_limit_ms;
    std::unique_ptr<base::timer_t> start_timer_;
    std::unique_ptr<base::pooled_handler_t> start_handler_;
};

}  // namespace session
