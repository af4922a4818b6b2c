// frontend/session/frontend_inapp.cpp: the in-app messages of one viewing
// session.
#include "frontend/session/frontend_inapp.h"

#include "base/log/log.h"
#include "base/threads/startable.h"
#include "base/threads/thread_pool.h"
#include "base/time/timer.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/session_link.h"
#include "ipc/session_packets.h"

namespace session {
namespace {

constexpr uint64_t us_per_second = 1000000u;
constexpr uint64_t us_per_ms = 1000u;

}  // namespace

frontend_inapp_t::frontend_inapp_t(i_frontend_app_t& app, i_session_link_t& link,
                                   std::function<void()> start)
    : app_(app), link_(link), start_(std::move(start)) {}

frontend_inapp_t::~frontend_inapp_t() = default;

bool frontend_inapp_t::begin_start() {
    const uint32_t phase = start_phase_.load();
    if (phase == start_phase_begun)
        return false;
    if (phase == start_phase_none && !link_.playback() && hold_start_for_banner())
        return false;
    start_phase_.store(start_phase_begun);
    std::lock_guard<std::mutex> hold(messages_lock_);
    if (start_timer_)
        (void)start_timer_->cancel();
    return true;
}

void frontend_inapp_t::on_view_ready() {
    i_inapp_message_store_t* messages = app_.inapp_messages();
    if (!messages)
        return;
    std::lock_guard<std::mutex> hold(messages_lock_);
    // A view that reports ready after the teardown must not subscribe a
    // controller that is about to go.
    if (messages_closed_)
        return;
    session_message_t delayed;
    if (!link_.playback() && !message_armed_.load() &&
        messages->find_message(i_inapp_message_store_t::channel_delayed, delayed)) {
        // The timer's handler starts on the control thread, where the
        // teardown runs too.
        message_armed_ = true;
        const uint64_t delay_us = uint64_t(delayed.delay_s) * us_per_second;
        if (!link_.post_to_ctrl([this, delay_us] { arm_delayed_message(delay_us); }))
            message_armed_ = false;
    }
    if (!messages_subscribed_) {
        messages->subscribe(i_inapp_message_store_t::channel_session_state, *this);
        messages_subscribed_ = true;
    }
}

void frontend_inapp_t::arm_delayed_message(uint64_t delay_us) {
    std::lock_guard<std::mutex> hold(messages_lock_);
    if (messages_closed_ || message_timer_)
        return;
    message_timer_ = std::make_unique<base::timer_t>();
    message_handler_ = std::make_unique<base::pooled_handler_t>(
        app_.pool(), *message_timer_,
        base::handler_callback_t(this, &frontend_inapp_t::on_delayed_message));
    message_handler_->start();
    message_armed_ = message_timer_->arm(delay_us);
}

void frontend_inapp_t::on_delayed_message(uint32_t*) {
    if (!link_.running())
        return;
    i_inapp_message_store_t* messages = app_.inapp_messages();
    session_message_t message;
    if (!messages || !messages->find_message(i_inapp_message_store_t::channel_delayed, message))
        return;
    if (std::shared_ptr<i_session_window_t> w = link_.window())
        w->show_message(message.text, i_inapp_message_store_t::channel_delayed, banner_kind, false);
}

bool frontend_inapp_t::hold_start_for_banner() {
    const base::logger_t& log = frontend_logger();
    i_inapp_message_store_t* messages = app_.inapp_messages();
    session_message_t message;
    if (!messages || !messages->find_message(i_inapp_message_store_t::channel_start, message))
        return false;
    std::shared_ptr<i_session_window_t> w = link_.window();
    if (!w)
        return false;
    {
        std::lock_guard<std::mutex> hold(messages_lock_);
        if (messages_closed_)
            return false;
        start_phase_.store(start_phase_held);
        // A window that never answers cannot keep the session from
        // starting.
        start_timer_ = std::make_unique<base::timer_t>();
        start_handler_ = std::make_unique<base::pooled_handler_t>(
            app_.pool(), *start_timer_,
            base::handler_callback_t(this, &frontend_inapp_t::on_start_banner_limit));
        start_handler_->start();
        if (!start_timer_->arm(uint64_t(start_banner_limit_ms_) * us_per_ms)) {
            log.error("the start message's time limit cannot be armed; the start goes on");
            start_phase_.store(start_phase_none);
            return false;
        }
    }
    log.info("the start waits for the window's answer to the start message (at most %u ms)",
             start_banner_limit_ms_);
    w->show_message(message.text, i_inapp_message_store_t::channel_start, banner_kind, false);
    return true;
}

void frontend_inapp_t::on_start_banner_limit(uint32_t*) {
    if (start_phase_.load() != start_phase_held)
        return;
    std::lock_guard<std::mutex> hold(messages_lock_);
    if (messages_closed_)
        return;
    frontend_logger().warning(
        "the window did not answer the start message in %u ms; the start goes on",
        start_banner_limit_ms_);
    // The start goes on the control thread; one that no longer takes work
    // is closing the session anyway.
    (void)link_.post_to_ctrl([this] { start_(); });
}

void frontend_inapp_t::message_action() {
    // As above: a control thread that takes no work is closing the session.
    if (start_phase_.load() == start_phase_held)
        (void)link_.post_to_ctrl([this] { start_(); });
}

void frontend_inapp_t::stop() {
    {
        std::lock_guard<std::mutex> hold(messages_lock_);
        messages_closed_ = true;
        if (messages_subscribed_) {
            if (i_inapp_message_store_t* messages = app_.inapp_messages())
                messages->unsubscribe(*this);
            messages_subscribed_ = false;
        }
    }
    if (message_timer_)
        (void)message_timer_->cancel();
    if (message_handler_)
        message_handler_->stop();
    if (start_timer_)
        (void)start_timer_->cancel();
    if (start_handler_)
        start_handler_->stop();
}

void frontend_inapp_t::send_inapp_message_state(const session_message_t& message) {
    if (!message.has_state) {
        frontend_logger().error("in-app message of channel %u has no session state to read",
                                message.channel);
        return;
    }
    if (link_.playback())
        return;
    link_.send_to_service(ipc::ipc_pkt_5a_t(message.state_a, message.state_b),
                          i_session_link_t::service_class);
}

}  // namespace session
