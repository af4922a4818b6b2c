#include "x11/pointer_handler.h"

#include <cmath>

#include "base/threads/executor.h"
#include "x11/user_pointer_overlay.h"

namespace x11 {

pointer_channel_t::~pointer_channel_t() = default;
pointer_injection_t::~pointer_injection_t() = default;
local_pointer_listener_t::~local_pointer_listener_t() = default;
local_pointer_watch_t::~local_pointer_watch_t() = default;
pointer_session_t::~pointer_session_t() = default;

backend_pointer_handler_t::backend_pointer_handler_t(
    base::thread_pool_t& pool, pointer_session_t& session, pointer_injection_t& injector,
    pointer_channel_t& channel, local_pointer_watch_t& watch, base::executor_t& executor,
    const base::clock_source_t* clock)
    : base::startable_t(pool),
      logger_("pointer_handler"),
      session_(session),
      injector_(injector),
      channel_(channel),
      watch_(watch),
      executor_(executor),
      since_report_(clock) {}

backend_pointer_handler_t::~backend_pointer_handler_t() {
    executor_.cancel(this);
    delete_overlay();
}

void backend_pointer_handler_t::on_start() {
    logger_.info("pointer handler of session %u starts", session_.serial_number());
    channel_.subscribe(
        this, [this](const pointer_input_t& event) { receive_pointer(event); },
        [this](const multipoint_input_t& event) { receive_multipoint(event); });
    watch_.add_listener(this);
    watch_.request_report();
}

void backend_pointer_handler_t::on_stop() {
    delete_overlay();
    executor_.cancel(this);
    watch_.remove_listener(this);
    channel_.unsubscribe(this);
}

void backend_pointer_handler_t::delete_overlay() {
    std::unique_ptr<user_pointer_overlay_t> gone;
    base::mutex_guard_t lock(overlay_lock_);
    gone = std::move(overlay_);
}

void backend_pointer_handler_t::set_input_allowed(bool allowed) {
    if (allowed)
        delete_overlay();
    input_allowed_ = allowed;
}

void backend_pointer_handler_t::set_user_pointer_allowed(bool allowed) {
    if (user_pointer_allowed_.exchange(allowed) && !allowed)
        delete_overlay();
}

void backend_pointer_handler_t::add_forbidden_window(uint64_t window) {
    injector_.add_forbidden_window(window);
}

void backend_pointer_handler_t::remove_forbidden_window(uint64_t window) {
    injector_.remove_forbidden_window(window);
}

void backend_pointer_handler_t::receive_pointer(const pointer_input_t& event) {
    // Events with the sequence byte keep their order on the handler's
    // executor; others run at once.
    last_queued_ = event.has_sequence;
    if (!event.has_sequence) {
        on_pointer_event(event);
        return;
    }
    if (state() != state_started ||
        !executor_.post([this, event] { on_pointer_event(event); }, this))
        logger_.debug("pointer event dropped: not running");
}

void backend_pointer_handler_t::receive_multipoint(const multipoint_input_t& event) {
    last_queued_ = true;
    if (state() != state_started ||
        !executor_.post([this, event] { on_multipoint_event(event); }, this))
        logger_.debug("multi-point event dropped: not running");
}

bool backend_pointer_handler_t::queue_in_order(const base::closure_t& job) {
    return last_queued_ && state() == state_started && executor_.post(job, this);
}

backend_pointer_handler_t::decision_t backend_pointer_handler_t::decide() {
    session_.stamp_activity();
    decision_t d;
    d.whiteboard = session_.whiteboard_takes_pointer();
    // Local use of the machine suspends remote input for 2 s.
    const bool idle = watch_.local_idle();
    d.inject = idle && input_allowed_ && !d.whiteboard;
    return d;
}

void backend_pointer_handler_t::on_pointer_event(const pointer_input_t& event) {
    const decision_t d = decide();
    if (!d.inject && user_pointer_allowed_) {
        base::mutex_guard_t lock(overlay_lock_);
        if (!overlay_) {
            overlay_ = std::make_unique<user_pointer_overlay_t>(session_.remote_user_name(),
                                                                session_.serial_number());
            overlay_->create();
            overlay_->show();
        }
    }
    base::int_pair_t origin;
    if (!session_.view_origin(origin))
        origin = base::int_pair_t{};
    const int32_t x = int32_t(event.x) + origin.x;
    const int32_t y = int32_t(event.y) + origin.y;
    if (d.whiteboard)
        session_.whiteboard_map(x, y);
    if (!d.inject) {
        if (user_pointer_allowed_) {
            base::mutex_guard_t lock(overlay_lock_);
            if (overlay_)
                overlay_->move_pointer(x, y, int32_t(event.buttons));
        }
        return;
    }
    const bool allowed =
        event.relative ? injector_.inject_relative(event.buttons, event.dx, event.dy, event.wheel)
                       : injector_.inject_pointer(x, y, event.buttons, event.wheel);
    const bool pressed = (event.buttons & 0x15) != 0;
    if (allowed == allowed_area_) {
        if (!allowed && pressed)
            channel_.send_pointer_state(code_press_refused);
        return;
    }
    allowed_area_ = allowed;
    if (allowed)
        channel_.send_pointer_state(code_left_forbidden);
    else
        channel_.send_pointer_state(pressed ? code_entered_forbidden + code_press_refused
                                            : code_entered_forbidden);
}

void backend_pointer_handler_t::on_multipoint_event(const multipoint_input_t& event) {
    const decision_t d = decide();
    multipoint_input_t record = event;
    if (record.kind == multipoint_input_t::kind_view_points &&
        (record.flags & multipoint_input_t::flags_in_view) == multipoint_input_t::flags_in_view) {
        base::int_pair_t origin;
        if (!session_.view_origin(origin))
            origin = base::int_pair_t{};
        for (multipoint_input_t::point_t& p : record.points) {
            p.x += float(origin.x);
            p.y += float(origin.y);
            if (d.whiteboard)
                session_.whiteboard_map(int32_t(p.x), int32_t(p.y));
        }
    }
    if (d.inject)
        injector_.inject_multipoint(record);
}

void backend_pointer_handler_t::on_local_pointer(int32_t x, int32_t y, bool idle) {
    if (double(since_report_.elapsed_us()) / 1000.0 > double(report_interval_us) / 1000.0 ||
        idle != last_idle_) {
        since_report_.restart();
        base::int_pair_t origin;
        if (session_.view_origin(origin)) {
            float sx = 1.0f, sy = 1.0f;
            if (!session_.view_scale(sx, sy))
                sx = sy = 1.0f;
            x = int32_t(float(x - origin.x) * sx);
            y = int32_t(float(y - origin.y) * sy);
        }
        channel_.send_local_pointer(x, y, idle);
    }
    last_idle_ = idle;
}

bool backend_pointer_handler_t::has_overlay() const {
    base::mutex_guard_t lock(overlay_lock_);
    return overlay_ != nullptr;
}

user_pointer_overlay_t* backend_pointer_handler_t::overlay() const {
    base::mutex_guard_t lock(overlay_lock_);
    return overlay_.get();
}

}  // namespace x11
