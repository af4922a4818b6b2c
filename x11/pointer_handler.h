// x11/pointer_handler.h: the pointer side of a backend session: the
// viewer's pointer events are injected into the desktop or, when the
// viewer may only point, shown as its coloured pointer; the viewer hears
// when its pointer enters or leaves windows it must not operate, and gets
// the local pointer at most every 8 ms. The neighbours are reached through
// the four narrow interfaces below.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/math/geometry.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"
#include "base/threads/startable.h"
#include "base/time/clock.h"

namespace base {
class executor_t;
}  // namespace base

namespace x11 {

class user_pointer_overlay_t;

// A viewer's pointer event (coordinates of the monitor it is shown).
struct pointer_input_t {
    uint16_t x = 0;
    uint16_t y = 0;
    int16_t wheel = 0;
    uint32_t buttons = 0;
    bool relative = false;
    int32_t dx = 0;
    int32_t dy = 0;
    bool has_sequence = false;  // carried the optional sequence byte
};

// A viewer's multi-point (touch, pen) event.
struct multipoint_input_t {
    // Points of this kind with both flags are in view coordinates: the
    // handler moves them by the view's origin.
    static constexpr uint8_t kind_view_points = 2;
    static constexpr uint32_t flags_in_view = 3;

    struct point_t {
        float x = 0;
        float y = 0;
    };
    uint8_t kind = 0;
    uint32_t flags = 0;
    std::vector<point_t> points;
    std::vector<int32_t> values;  // the further values of the event record
};

// The session channel as the handler uses it.
class pointer_channel_t {
public:
    using pointer_receiver_t = std::function<void(const pointer_input_t&)>;
    using multipoint_receiver_t = std::function<void(const multipoint_input_t&)>;

    virtual ~pointer_channel_t();
    virtual void subscribe(const void* owner, const pointer_receiver_t& pointer,
                           const multipoint_receiver_t& multipoint) = 0;
    virtual void unsubscribe(const void* owner) = 0;
    // Both with priority 1 on the channel's own number.
    virtual void send_local_pointer(int32_t x, int32_t y, bool idle) = 0;
    virtual void send_pointer_state(int32_t code) = 0;
};

// The input injector.
class pointer_injection_t {
public:
    virtual ~pointer_injection_t();
    // False when (x, y) is over a forbidden window (an event with a button
    // bit set is then not injected).
    virtual bool inject_pointer(int32_t x, int32_t y, uint32_t buttons, int16_t wheel) = 0;
    virtual bool inject_relative(uint32_t buttons, int32_t dx, int32_t dy, int16_t wheel) = 0;
    virtual void inject_multipoint(const multipoint_input_t& event) = 0;
    virtual void add_forbidden_window(uint64_t window) = 0;
    virtual void remove_forbidden_window(uint64_t window) = 0;
};

class local_pointer_listener_t {
public:
    virtual ~local_pointer_listener_t();
    virtual void on_local_pointer(int32_t x, int32_t y, bool idle) = 0;
};

// The local input watcher.
class local_pointer_watch_t {
public:
    virtual ~local_pointer_watch_t();
    // The first listener starts the watcher, the last one leaving stops it.
    virtual void add_listener(local_pointer_listener_t* listener) = 0;
    virtual void remove_listener(local_pointer_listener_t* listener) = 0;
    // At least 2 s since the last local input.
    virtual bool local_idle() const = 0;
    // Report to every listener at the next poll.
    virtual void request_report() = 0;
};

// The backend session.
class pointer_session_t {
public:
    virtual ~pointer_session_t();
    virtual base::string_t remote_user_name() const = 0;
    virtual uint32_t serial_number() const = 0;
    // Whether a whiteboard takes this session's pointer (false without one).
    virtual bool whiteboard_takes_pointer() const = 0;
    virtual void whiteboard_map(int32_t x, int32_t y) = 0;
    virtual void stamp_activity() = 0;
    // False when no monitor is selected.
    virtual bool view_origin(base::int_pair_t& origin) const = 0;
    virtual bool view_scale(float& x, float& y) const = 0;
};

class backend_pointer_handler_t : public base::startable_t, public local_pointer_listener_t {
public:
    // The codes of the pointer-state packet.
    static constexpr int32_t code_entered_forbidden = 2;
    static constexpr int32_t code_left_forbidden = 4;
    static constexpr int32_t code_press_refused = 8;
    static constexpr int64_t report_interval_us = 8000;

    // Everything borrowed must outlive the handler. Queued events run on
    // `executor` in arrival order. `clock` (null: the system's) paces the
    // local reports.
    backend_pointer_handler_t(base::thread_pool_t& pool, pointer_session_t& session,
                              pointer_injection_t& injector, pointer_channel_t& channel,
                              local_pointer_watch_t& watch, base::executor_t& executor,
                              const base::clock_source_t* clock = nullptr);
    // Must be stopped (startable rule).
    ~backend_pointer_handler_t() override;

    void set_input_allowed(bool allowed);
    void set_user_pointer_allowed(bool allowed);
    void add_forbidden_window(uint64_t window);
    void remove_forbidden_window(uint64_t window);

    // The receivers the channel calls.
    void receive_pointer(const pointer_input_t& event);
    void receive_multipoint(const multipoint_input_t& event);
    void on_pointer_event(const pointer_input_t& event);
    void on_multipoint_event(const multipoint_input_t& event);
    void on_local_pointer(int32_t x, int32_t y, bool idle) override;
    // Queues `job` behind the events received before it when the last one
    // was queued; false when it was not queued: those events have run and
    // the caller runs `job` at once. The session's other packets that act
    // on the pointer's state (a whiteboard stroke's end) so keep their
    // place among the events.
    [[nodiscard]] bool queue_in_order(const base::closure_t& job);

    bool has_overlay() const;
    // The viewer's coloured pointer (null without one); for tests.
    user_pointer_overlay_t* overlay() const;

protected:
    void on_start() override;
    void on_stop() override;

private:
    struct decision_t {
        bool whiteboard = false;
        bool inject = false;
    };
    decision_t decide();
    void delete_overlay();

    base::logger_t logger_;
    pointer_session_t& session_;
    pointer_injection_t& injector_;
    pointer_channel_t& channel_;
    local_pointer_watch_t& watch_;
    base::executor_t& executor_;
    mutable base::recursive_mutex_t overlay_lock_;
    std::unique_ptr<user_pointer_overlay_t> overlay_;
    std::atomic<bool> input_allowed_{false};
    std::atomic<bool> user_pointer_allowed_{false};
    std::atomic<bool> last_queued_{false};  // the last event went to the executor
    bool allowed_area_ = false;
    base::stopwatch_t since_report_;
    bool last_idle_ = false;
};

}  // namespace x11
