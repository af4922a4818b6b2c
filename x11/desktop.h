// x11/desktop.h: the backend's X11 desktop: tracks changes of the root
// window with XDamage on the thread "x11", runs capture passes over one
// capture source per monitor, and wakes the screen encoders.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/math/geometry.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "base/threads/pipe.h"
#include "base/threads/startable.h"
#include "base/time/clock.h"
#include "codec/desktop.h"
#include "x11/display.h"
#include "x11/event_dispatcher.h"
#include "x11/privacy.h"

namespace base {
class monitor_list_t;
class telemetry_t;
}  // namespace base

struct xcb_connection_t;

namespace x11 {

class monitor_capture_t;

// What the desktop tells its owner about changes it makes by itself.
class i_desktop_observer_t {
public:
    virtual ~i_desktop_observer_t();
    virtual void privacy_changed(bool on);
    // The display's monitors changed and the sources follow them (the X
    // thread): an owner reads the new list itself.
    virtual void monitors_changed();
};

class x11_desktop_t : public codec::i_desktop_t, public base::startable_t {
public:
    static constexpr uint32_t default_rate = 60;

    // Needs the X11 layer initialised. `observer` and `telemetry` may be
    // null; `clock` (may be null: the system clock) paces the passes and
    // the privacy checks. All three must outlive the desktop.
    x11_desktop_t(base::thread_pool_t& owner, i_desktop_observer_t* observer,
                  base::telemetry_t* telemetry = nullptr,
                  const base::clock_source_t* clock = nullptr);
    ~x11_desktop_t() override;

    // qx.image.use_xdamage (false: every pass grabs the whole screen) and
    // qx.image.use_xdamage_hack (damage grown by 200 / 100 pixels).
    void set_damage_options(bool use_damage, bool enlarge_damage);

    // The rectangle a damage rectangle (x, y, width, height) becomes.
    static base::rect_t damage_rect(int32_t x, int32_t y, int32_t width, int32_t height,
                                    bool enlarge);

    // i_desktop_t
    int32_t wait_changed() override;
    bool is_waitable() const override { return true; }
    int change_fd() const override;
    void reset_event(uint32_t index) override;
    void resize_events(uint32_t count) override;
    int event_fd(uint32_t index) const override;
    uint32_t kind() const override { return 8; }
    base::ref_ptr_t<codec::frame_reader_t> monitor_source(const base::string_t& name) override;
    // Privacy through the gamma ramps; refused on a virtual machine. Any
    // thread: the work runs on the X thread.
    void privacy_start() override;
    void privacy_stop() override;
    bool privacy_active() const override { return privacy_on_.load(); }
    // Where the CPU flags are read ("/proc/cpuinfo"; tests give a file).
    void set_cpuinfo_path(const base::string_t& path) { cpuinfo_path_ = path; }
    gamma_control_t& gamma() { return gamma_; }
    // Passes per second; 0 is refused (warning), the rate stays.
    void set_rate(uint32_t frames_per_second) override;
    void request_full_frame() override;
    void invalidate() override { request_full_frame(); }
    base::reactor_handler_t& change_event() override { return change_event_; }

    // Damage tracking on / off; run on the X thread and waited for. The
    // startable hooks call them.
    void start_damage();
    void stop_damage();
    // The periodic tick (X thread); tests call it directly. It asks the
    // server for the damage only when an event said there is some.
    void on_tick();
    // A capture pass (X thread); `from_event` tells a damage or window
    // event from a tick or full-frame request.
    void fetch_damage(bool from_event);
    // XRandR screen or CRTC change (X thread): reads the monitors again,
    // moves every source onto its monitor's new rectangle and grabs a full
    // frame.
    void on_screen_change();
    // The union of the monitors as last read (at start or screen change).
    base::rect_t screen_bounds() const;

    // Adds a capture source built elsewhere (tests emulate monitors on
    // parts of one screen this way) and returns a reader of it.
    base::ref_ptr_t<codec::frame_reader_t> adopt_source(std::unique_ptr<monitor_capture_t> source);
    bool full_frame_pending() const { return full_frame_.load(); }

    // Passes that grabbed (tests and statistics).
    uint64_t passes_grabbed() const { return passes_grabbed_.load(); }
    // Fetches of the damage region from the server (tests and statistics).
    uint64_t damage_fetches() const { return damage_fetches_.load(); }
    // An event announced damage the next pass fetches (X thread).
    bool damage_pending() const { return damage_pending_; }
    // The X thread's tick interval now in milliseconds, 0 none (tests).
    int32_t tick_interval_ms() const { return tick_ms_; }
    uint32_t source_count() const;

protected:
    void on_start() override { start_damage(); }
    void on_stop() override { stop_damage(); }

private:
    struct source_entry_t {
        base::string_t requested;  // the name asked for ("" for the primary)
        std::unique_ptr<monitor_capture_t> source;
    };
    void run_on_x_thread(const std::function<void()>& work);
    // The pass of fetch_damage, which then keeps the tick only while a
    // pass waits (damage not yet due, a full frame that failed) or privacy
    // ramps are checked.
    void pass(bool from_event);
    void update_tick();
    void screen_changed();
    void start_on_x_thread();
    void stop_on_x_thread();
    bool grab_all(const std::vector<base::rect_t>& rects);

    base::logger_t logger_{"x11_desktop"};
    i_desktop_observer_t* observer_;
    std::atomic<bool> use_damage_{true};
    std::atomic<bool> enlarge_damage_{false};
    xcb_connection_t* connection_;
    base::x11_display_ptr_t display_;
    base::x11_event_dispatcher_ptr_t dispatcher_;
    base::wake_pipe_t change_event_;
    mutable base::recursive_mutex_t lock_;
    std::vector<source_entry_t> sources_;
    std::atomic<uint32_t> rate_{default_rate};
    base::stopwatch_t since_pass_;
    unsigned long damage_ = 0;
    unsigned long region_ = 0;
    int32_t damage_event_base_ = 0;
    std::unique_ptr<base::monitor_list_t> monitors_;  // X thread
    base::rect_t screen_bounds_;                      // under lock_
    bool rescan_pending_ = false;                     // X thread
    bool tracking_ = false;
    int32_t tick_ms_ = 0;  // X thread: our tick's interval at the dispatcher, 0 none
    // X thread: what is left of the interval when a damage event came
    // within it; the tick's interval until the pass, 0 none.
    int32_t wait_ms_ = 0;
    // A damage or window event came since the last fetch of the region
    // (X thread): without one, a tick sends nothing to the server.
    bool damage_pending_ = false;
    // Damage fetches (round trips) made so far (tests).
    std::atomic<uint64_t> damage_fetches_{0};
    std::atomic<bool> full_frame_{false};
    std::atomic<uint64_t> passes_grabbed_{0};
    base::telemetry_t* telemetry_;
    gamma_control_t gamma_;
    std::atomic<bool> privacy_on_{false};
    base::stopwatch_t since_privacy_check_;
    int32_t privacy_failures_ = 0;
    base::string_t cpuinfo_path_{"/proc/cpuinfo"};
};

}  // namespace x11
