#include "x11/desktop.h"

#include "base/errors/exception.h"
#include "base/log/telemetry.h"
#include "codec/frame_store.h"
#include "x11/layer.h"
#include "x11/monitor_capture.h"
#include "x11/monitors.h"

#include <xcb/xcb.h>
// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

namespace x11 {

namespace {

constexpr long structure_bits = StructureNotifyMask | SubstructureNotifyMask;  // 0xa0000
constexpr long randr_bits = RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                            RROutputChangeNotifyMask | RROutputPropertyNotifyMask;  // 0xf
constexpr int32_t core_class = 0, randr_class = 1;
// Window events that can change what the root window shows.
constexpr uint32_t window_events[] = {CirculateNotify, ConfigureNotify, DestroyNotify,
                                      GravityNotify,   MapNotify,       ReparentNotify,
                                      UnmapNotify,     CreateNotify};

}  // namespace

i_desktop_observer_t::~i_desktop_observer_t() = default;
void i_desktop_observer_t::privacy_changed(bool) {}
void i_desktop_observer_t::monitors_changed() {}

x11_desktop_t::x11_desktop_t(base::thread_pool_t& owner, i_desktop_observer_t* observer,
                             base::telemetry_t* telemetry, const base::clock_source_t* clock)
    : base::startable_t(owner),
      observer_(observer),
      connection_(x11::xcb_connection()),
      display_(x11::display()),
      dispatcher_(x11::event_dispatcher()),
      since_pass_(clock),
      telemetry_(telemetry),
      gamma_(display_),
      since_privacy_check_(clock) {
    const base::string_t ramp_file = gamma_control_t::default_ramp_file();
    gamma_control_t::restore_leftover_ramps(*xlib_randr_source(display_), ramp_file);
    gamma_.set_ramp_file(ramp_file);
}

x11_desktop_t::~x11_desktop_t() {
    if (tracking_)
        stop_damage();
    // Destroyed outside the lock: a source's destructor takes the
    // dispatcher's handler lock, which the X thread holds while it waits
    // for ours.
    std::vector<source_entry_t> sources;
    {
        base::mutex_guard_t lock(lock_);
        sources.swap(sources_);
    }
}

void x11_desktop_t::set_damage_options(bool use_damage, bool enlarge_damage) {
    use_damage_ = use_damage;
    enlarge_damage_ = enlarge_damage;
}

base::rect_t x11_desktop_t::damage_rect(int32_t x, int32_t y, int32_t width, int32_t height,
                                        bool enlarge) {
    if (enlarge)
        return base::rect_t::make(x - 200, y - 200, x + width + 100, y + height + 100);
    return base::rect_t::make(x, y, x + width, y + height);
}

int32_t x11_desktop_t::wait_changed() { return change_event_.wait(); }
int x11_desktop_t::change_fd() const { return change_event_.fd(); }
void x11_desktop_t::reset_event(uint32_t index) { change_event_.reset(index); }
void x11_desktop_t::resize_events(uint32_t count) { change_event_.resize(count); }
int x11_desktop_t::event_fd(uint32_t index) const { return change_event_.fd_at(index); }

void x11_desktop_t::set_rate(uint32_t frames_per_second) {
    if (frames_per_second == 0) {
        // The pass interval and the tick period divide by the rate.
        logger_.warning("capture rate 0 refused; staying at %u", rate_.load());
        return;
    }
    logger_.info("capture rate %u", frames_per_second);
    rate_ = frames_per_second;
    run_on_x_thread([this] { update_tick(); });
}

void x11_desktop_t::update_tick() {
    // Ticks at the rate only while a pass waits, once a second while only
    // the privacy ramps are checked: an idle desktop is woken by the
    // server's events alone.
    int32_t interval_ms = 0;
    if (tracking_ && (damage_pending_ || full_frame_.load()))
        interval_ms = wait_ms_ > 0 ? wait_ms_ : int32_t(1000 / rate_.load());
    else if (tracking_ && gamma_.is_active())
        interval_ms = 1000;
    if (interval_ms == tick_ms_)
        return;
    tick_ms_ = interval_ms;
    if (interval_ms != 0)
        dispatcher_->set_tick(
            interval_ms, [this] { on_tick(); }, this);
    else
        dispatcher_->clear_tick(this);
}

void x11_desktop_t::run_on_x_thread(const std::function<void()>& work) {
    if (dispatcher_->is_own_thread() || !dispatcher_->is_running())
        work();
    else
        dispatcher_->send([&work] { work(); });
}

void x11_desktop_t::privacy_start() {
    if (!privacy_supported(cpuinfo_path_)) {
        logger_.info("privacy mode is not offered on a virtual machine");
        return;
    }
    run_on_x_thread([this] {
        privacy_failures_ = 0;
        if (telemetry_)
            telemetry_->log_event(0x0103, base::string_t("privacy"), base::string_t("state=start"));
        since_privacy_check_.restart();
        gamma_.start();
        privacy_on_ = gamma_.is_active();
        update_tick();  // the ramps are checked every second
    });
}

void x11_desktop_t::privacy_stop() {
    run_on_x_thread([this] {
        if (telemetry_)
            telemetry_->log_event(0x0103, base::string_t("privacy"), base::string_t("state=stop"));
        gamma_.stop(false);
        privacy_on_ = gamma_.is_active();
        update_tick();
    });
}

void x11_desktop_t::request_full_frame() {
    full_frame_ = true;
    dispatcher_->post([this] { fetch_damage(false); }, this);
}

uint32_t x11_desktop_t::source_count() const {
    base::mutex_guard_t lock(lock_);
    return uint32_t(sources_.size());
}

base::ref_ptr_t<codec::frame_reader_t> x11_desktop_t::monitor_source(const base::string_t& name) {
    {
        base::mutex_guard_t lock(lock_);
        for (source_entry_t& entry : sources_)
            if (entry.requested.equals(name) || entry.source->name().equals(name))
                return entry.source->create_reader();
    }
    // Built outside the lock: it talks to the X server.
    std::unique_ptr<monitor_capture_t> source;
    try {
        source = std::make_unique<monitor_capture_t>(connection_, name);
    } catch (const base::exception_t& e) {
        logger_.error("no capture source for monitor \"%s\": %s", name.c_str(), e.what());
        request_full_frame();
        return nullptr;
    }
    base::ref_ptr_t<codec::frame_reader_t> reader = source->create_reader();
    base::mutex_guard_t lock(lock_);
    sources_.push_back(source_entry_t{name, std::move(source)});
    return reader;
}

base::ref_ptr_t<codec::frame_reader_t> x11_desktop_t::adopt_source(
    std::unique_ptr<monitor_capture_t> source) {
    base::ref_ptr_t<codec::frame_reader_t> reader = source->create_reader();
    base::mutex_guard_t lock(lock_);
    const base::string_t name = source->name();
    sources_.push_back(source_entry_t{name, std::move(source)});
    return reader;
}

void x11_desktop_t::start_damage() {
    logger_.info("damage tracking starts");
    if (dispatcher_->is_own_thread() || !dispatcher_->is_running())
        start_on_x_thread();
    else
        dispatcher_->send([this] { start_on_x_thread(); });
}

void x11_desktop_t::stop_damage() {
    logger_.info("damage tracking stops");
    if (dispatcher_->is_own_thread() || !dispatcher_->is_running())
        stop_on_x_thread();
    else
        dispatcher_->send([this] { stop_on_x_thread(); });
    dispatcher_->cancel(this);
}

void x11_desktop_t::start_on_x_thread() {
    if (tracking_)
        return;
    Display* d = display_->native();
    int error_base = 0;
    if (!XDamageQueryExtension(d, &damage_event_base_, &error_base))
        logger_.explode("the display has no DAMAGE extension");
    monitors_ = std::make_unique<base::monitor_list_t>(display_);
    {
        base::mutex_guard_t lock(lock_);
        screen_bounds_ = monitors_->bounds();
    }
    const Window root = DefaultRootWindow(d);
    // Through the dispatcher, so the bits other users of the root window
    // asked for stay selected and ours go with stop only.
    dispatcher_->add_event_mask(root, structure_bits, core_class);
    dispatcher_->add_event_mask(root, randr_bits, randr_class);
    dispatcher_->add_handler(
        uint32_t(damage_event_base_ + XDamageNotify),
        [this](const base::x11_event_t&) { fetch_damage(true); }, this, 2, core_class);
    for (uint32_t type : window_events)
        dispatcher_->add_handler(
            type, [this](const base::x11_event_t&) { fetch_damage(true); }, this, 2, core_class);
    // A mode switch of one CRTC leaves the screen size as it was and comes
    // as RRNotify only: both are monitor changes.
    dispatcher_->add_handler(
        RRScreenChangeNotify, [this](const base::x11_event_t&) { screen_changed(); }, this, 2,
        randr_class);
    dispatcher_->add_handler(
        RRNotify,
        [this](const base::x11_event_t& event) {
            if (reinterpret_cast<const XRRNotifyEvent*>(event.event)->subtype <=
                RRNotify_OutputChange)
                screen_changed();
        },
        this, 2, randr_class);
    damage_ = XDamageCreate(d, root, XDamageReportNonEmpty);
    region_ = XFixesCreateRegion(d, nullptr, 0);
    XFlush(d);
    since_pass_.restart();
    tracking_ = true;
    damage_pending_ = false;
    update_tick();
}

void x11_desktop_t::stop_on_x_thread() {
    if (!tracking_)
        return;
    Display* d = display_->native();
    dispatcher_->clear_tick(this);
    tick_ms_ = 0;
    const Window root = DefaultRootWindow(d);
    dispatcher_->remove_event_mask(root, structure_bits, core_class);
    dispatcher_->remove_event_mask(root, randr_bits, randr_class);
    dispatcher_->remove_handler(uint32_t(damage_event_base_ + XDamageNotify), this, core_class);
    for (uint32_t type : window_events)
        dispatcher_->remove_handler(type, this, core_class);
    dispatcher_->remove_handler(RRScreenChangeNotify, this, randr_class);
    dispatcher_->remove_handler(RRNotify, this, randr_class);
    monitors_.reset();
    // Each start makes a new pair: free this one.
    XDamageDestroy(d, damage_);
    XFixesDestroyRegion(d, region_);
    XFlush(d);
    damage_ = 0;
    region_ = 0;
    tracking_ = false;
}

void x11_desktop_t::screen_changed() {
    // One change comes as several events: read the monitors once, after
    // the events queued with it.
    if (rescan_pending_)
        return;
    rescan_pending_ = true;
    dispatcher_->post([this] { on_screen_change(); }, this);
}

void x11_desktop_t::on_screen_change() {
    rescan_pending_ = false;
    if (!tracking_)
        return;
    logger_.info("screen changed: reading the monitors again");
    // A fresh scan: a source's own refresh skips a second change within a
    // second and would keep grabbing a rectangle the screen no longer has.
    monitors_ = std::make_unique<base::monitor_list_t>(display_);
    {
        base::mutex_guard_t lock(lock_);
        screen_bounds_ = monitors_->bounds();
        for (source_entry_t& entry : sources_)
            entry.source->follow(*monitors_);
    }
    full_frame_ = true;
    fetch_damage(false);
    if (observer_)
        observer_->monitors_changed();
}

base::rect_t x11_desktop_t::screen_bounds() const {
    base::mutex_guard_t lock(lock_);
    return screen_bounds_;
}

void x11_desktop_t::on_tick() {
    if (gamma_.is_active() && since_privacy_check_.elapsed_us() >= 1000000) {
        if (!gamma_.verify() && ++privacy_failures_ > 5) {
            logger_.warning("privacy ramps replaced %d times: privacy mode ends",
                            privacy_failures_);
            gamma_.stop(true);
            privacy_on_ = false;
            if (observer_)
                observer_->privacy_changed(false);
        }
        since_privacy_check_.restart();
    }
    fetch_damage(false);
}

void x11_desktop_t::fetch_damage(bool from_event) {
    pass(from_event);
    update_tick();
}

void x11_desktop_t::pass(bool from_event) {
    if (!tracking_)
        return;
    // The damage object reports only when its region turns non-empty, and
    // each fetch empties it: no event since the last fetch means nothing
    // to fetch, so an idle desktop costs the server no round trip per tick.
    if (from_event)
        damage_pending_ = true;
    const bool full_frame = full_frame_.load();
    if (!full_frame && !damage_pending_)
        return;
    // The tick comes every 1000 / rate whole milliseconds (16 at 60), a
    // little before 1 / rate seconds have passed; a millisecond of slack
    // keeps it from skipping every other tick.
    const int64_t interval_us = int64_t(1000000 / rate_.load());
    const int64_t since_us = since_pass_.elapsed_us();
    if (!full_frame && since_us <= interval_us - 1000) {
        // The next tick comes when the interval ends, not a whole tick
        // period after this event: a change drawn just inside the interval
        // would otherwise wait up to twice the interval to be captured.
        wait_ms_ = int32_t((interval_us - since_us + 999) / 1000);
        return;
    }
    wait_ms_ = 0;
    // Keys that came while the events were handled go before the grab.
    dispatcher_->run_urgent();
    Display* d = display_->native();
    // Cleared before the subtract: damage after it sends a new event.
    damage_pending_ = false;
    ++damage_fetches_;
    XDamageSubtract(d, damage_, 0, region_);
    int count = 0;
    XRectangle* rectangles = XFixesFetchRegion(d, region_, &count);
    if (count == 0 && !full_frame) {
        // Not a pass: restarting the interval here would make the 16 ms
        // tick, which comes just before the 16.7 ms interval ends, skip
        // every damage that arrives after an empty tick until the next one.
        if (rectangles)
            XFree(rectangles);
        return;
    }
    std::vector<base::rect_t> rects;
    rects.reserve(5);
    if (full_frame || !use_damage_) {
        full_frame_ = false;
        rects.push_back(
            base::rect_t::make(0, 0, display_->screen_width(), display_->screen_height()));
    } else {
        for (int i = 0; i < count; ++i)
            rects.push_back(damage_rect(rectangles[i].x, rectangles[i].y, rectangles[i].width,
                                        rectangles[i].height, enlarge_damage_));
    }
    if (rectangles)
        XFree(rectangles);
    // The interval runs from one pass's start to the next: counted from
    // the end, every grab's own time would come on top of it, and a 60 fps
    // rate would capture at about 50.
    since_pass_.restart();
    bool grabbed = false;
    try {
        grabbed = grab_all(rects);
    } catch (const base::xcb_get_image_exception& e) {
        logger_.debug("grab failed: %s", e.what());
    }
    if (!grabbed && full_frame)
        full_frame_ = true;  // a pending full frame stays pending
}

bool x11_desktop_t::grab_all(const std::vector<base::rect_t>& rects) {
    bool grabbed = false;
    std::vector<source_entry_t> unused;  // destroyed after the lock, see the destructor
    {
        base::mutex_guard_t lock(lock_);
        const uint32_t root = uint32_t(display_->default_root_window());
        for (auto it = sources_.begin(); it != sources_.end();) {
            if (!it->source->has_readers()) {
                unused.push_back(std::move(*it));
                it = sources_.erase(it);
                continue;
            }
            grabbed |= it->source->grab(connection_, root, rects);
            ++it;
        }
    }
    if (grabbed) {
        ++passes_grabbed_;
        change_event_.signal();
        // Keys waiting for the X thread go first: the copy below takes
        // milliseconds for a full screen.
        dispatcher_->run_urgent();
        // While the encoders work on this frame: a source whose images the
        // store all kept makes its next one now, not in the next pass.
        {
            base::mutex_guard_t lock(lock_);
            for (source_entry_t& entry : sources_)
                entry.source->prepare_next(connection_, [this] { dispatcher_->run_urgent(); });
        }
        dispatcher_->run_urgent();
    }
    return grabbed;
}

}  // namespace x11
