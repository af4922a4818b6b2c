#include "input/desktop_monitor.h"

#include <atomic>

#include "input/activity_detector.h"
#include "input/layout_ids.h"
#include "tests/input/x_fixture.h"
// Xlib's cursor font after the fixture's Xlib headers.
#include <X11/cursorfont.h>

namespace input {
namespace {

struct manual_clock_t : base::clock_source_t {
    std::atomic<int64_t> now{1'000'000'000};  // the monitor's thread reads it
    int64_t now_us() const override { return now; }
};

// A desktop of two monitors side by side with a scripted cursor, pointer and
// active window.
struct probe_double_t : desktop_probe_t {
    cursor_state_t cursor_state{1, 0x02};
    int32_t x = 10, y = 20;
    int pointer_queries = 0;
    bool has_window = false;
    int32_t window[4] = {};
    cursor_state_t cursor() override { return cursor_state; }
    bool pointer(int32_t& px, int32_t& py) override {
        ++pointer_queries;
        px = x;
        py = y;
        return true;
    }
    std::vector<monitor_rect_t> monitors() override {
        return {{"left", 0, 0, 1000, 800, true}, {"right", 1000, 0, 2000, 800, false}};
    }
    bool active_window_supported() override { return true; }
    bool active_window(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) override {
        x1 = window[0], y1 = window[1], x2 = window[2], y2 = window[3];
        return has_window;
    }
};

struct recording_listener_t : desktop_listener_t {
    std::atomic<int> cursors{0};  // the monitor's thread counts
    int pointer_states = 0;
    std::vector<uint32_t> layouts;
    std::vector<std::string> monitors;
    void cursor_changed(const cursor_state_t&) override { ++cursors; }
    void pointer_state_changed(int32_t, int32_t, bool) override { ++pointer_states; }
    void layout_changed(uint32_t id) override { layouts.push_back(id); }
    void active_monitor_changed(const std::string& name) override { monitors.push_back(name); }
};

TEST(desktop_monitor, monitor_with_largest_overlap) {
    const std::vector<monitor_rect_t> monitors = {{"a", 0, 0, 100, 100, true},
                                                  {"b", 100, 0, 200, 100, false}};
    struct case_t {
        const char* name;
        int32_t r[4];
        const char* expected;
    };
    const case_t cases[] = {
        {"mostly right", {80, 10, 180, 50}, "b"},        {"mostly left", {20, 10, 120, 50}, "a"},
        {"equal overlap: first", {50, 0, 150, 50}, "a"}, {"outside", {300, 300, 400, 400}, ""},
        {"touching edge only", {200, 0, 300, 100}, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(monitor_with_largest_overlap(monitors, c.r[0], c.r[1], c.r[2], c.r[3]),
                  c.expected);
    }
}

// Maps a window with the crosshair cursor over the whole screen, so that
// it is under the pointer wherever that is: the shown cursor changes.
Window show_crosshair_window(Display* d) {
    const Window window =
        XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, unsigned(DisplayWidth(d, 0)),
                            unsigned(DisplayHeight(d, 0)), 0, 0, 0);
    XDefineCursor(d, window, XCreateFontCursor(d, XC_crosshair));
    XMapRaised(d, window);
    XSync(d, False);
    return window;
}

class desktop_monitor_test : public test::x_test_t {
protected:
    manual_clock_t clock_;
    probe_double_t probe_;
};

TEST_F(desktop_monitor_test, remote_input_waits_two_seconds_after_local_activity) {
    desktop_monitor_t monitor(nullptr, &clock_, &probe_);
    const int32_t keyboard = monitor.activity().physical_devices().front();
    // Right after the start, earlier local activity does not count.
    monitor.activity().note_raw_event(keyboard);
    monitor.poll();
    EXPECT_FALSE(monitor.local_input_idle());
    monitor.start();
    EXPECT_TRUE(monitor.local_input_idle());
    monitor.stop();

    monitor.activity().note_raw_event(keyboard);
    monitor.poll();
    clock_.now += 1'900'000;
    EXPECT_FALSE(monitor.local_input_idle());
    clock_.now += 100'000;
    EXPECT_TRUE(monitor.local_input_idle());

    // While the local devices are blocked their events do not count.
    x11::event_dispatcher()->set_input_blocked(true);
    monitor.activity().note_raw_event(keyboard);
    monitor.poll();
    EXPECT_TRUE(monitor.local_input_idle());
    x11::event_dispatcher()->set_input_blocked(false);
}

TEST_F(desktop_monitor_test, pointer_is_read_in_the_modes_that_need_it) {
    desktop_monitor_t monitor(nullptr, &clock_, &probe_);
    const int32_t keyboard = monitor.activity().physical_devices().front();
    struct case_t {
        int32_t mode;
        bool active;
        bool queried;
    };
    const case_t cases[] = {
        {0, false, false}, {0, true, false}, {1, false, true},
        {1, true, true},   {2, true, true},  {2, false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.active ? " active" : " idle"));
        monitor.set_pointer_mode(c.mode);
        clock_.now += 3'000'000;
        if (c.active)
            monitor.activity().note_raw_event(keyboard);
        probe_.pointer_queries = 0;
        monitor.poll();
        EXPECT_EQ(probe_.pointer_queries > 0, c.queried);
    }
}

TEST_F(desktop_monitor_test, reports_cursor_layout_and_active_monitor_changes) {
    desktop_monitor_t monitor(nullptr, &clock_, &probe_);
    recording_listener_t listener;
    monitor.add_listener(&listener);
    monitor.poll();
    EXPECT_EQ(listener.cursors.load(), 1);
    monitor.poll();
    EXPECT_EQ(listener.cursors.load(), 1);  // nothing changed
    probe_.cursor_state.serial = 2;
    monitor.poll();
    EXPECT_EQ(listener.cursors.load(), 2);

    ASSERT_TRUE(test::set_layout("de"));
    for (int i = 0; i < 32 && listener.layouts.empty(); ++i) {
        clock_.now += desktop_monitor_t::layout_period_us / 8;
        monitor.poll();
    }
    EXPECT_EQ(listener.layouts, std::vector<uint32_t>{28});
    EXPECT_EQ(current_layout_id(), 28u);

    probe_.has_window = true;
    const int32_t straddling[4] = {900, 0, 1300, 400};  // mostly on "right"
    std::copy(straddling, straddling + 4, probe_.window);
    monitor.request_refresh();
    monitor.poll();
    EXPECT_EQ(monitor.active_monitor_name(), "right");
    const int32_t outside[4] = {3000, 0, 3100, 100};
    std::copy(outside, outside + 4, probe_.window);
    monitor.request_refresh();
    monitor.poll();
    EXPECT_EQ(monitor.active_monitor_name(), "");
    EXPECT_EQ(listener.monitors, (std::vector<std::string>{"right", ""}));
    monitor.remove_listener(&listener);
}

TEST_F(desktop_monitor_test, poll_rates_outside_one_to_a_thousand_are_refused) {
    desktop_monitor_t monitor(nullptr, &clock_, &probe_);
    EXPECT_FALSE(monitor.set_poll_rate(0));
    EXPECT_FALSE(monitor.set_poll_rate(-5));
    EXPECT_EQ(monitor.poll_rate(), 120);
    EXPECT_TRUE(monitor.set_poll_rate(60));
    EXPECT_EQ(monitor.poll_rate(), 60);
}

// The display's probe reads on a connection of its own and follows the
// cursor through notices: polling it puts nothing on the shared connection,
// where the injector's keys go, and a cursor shown over a window still
// reaches it (and so does the way back).
TEST_F(desktop_monitor_test, display_probe_follows_the_cursor_off_the_shared_connection) {
    desktop_probe_t probe;
    const cursor_state_t first = probe.cursor();
    EXPECT_TRUE(first.flags & cursor_state_t::flag_shape);
    const unsigned long before = x11::display()->next_request();
    for (int i = 0; i < 50; ++i) {
        int32_t x = 0, y = 0;
        EXPECT_EQ(probe.cursor().serial, first.serial);
        EXPECT_TRUE(probe.pointer(x, y));
    }
    EXPECT_EQ(x11::display()->next_request(), before);

    test::probe_t other;
    Display* d = other.native();
    ASSERT_NE(d, nullptr);
    const Window window = show_crosshair_window(d);
    EXPECT_TRUE(test::wait_until([&] { return probe.cursor().serial != first.serial; }));
    XDestroyWindow(d, window);
    XSync(d, False);
    EXPECT_TRUE(test::wait_until([&] { return probe.cursor().serial == first.serial; }));
}

// On its own thread with the real display it sleeps while nothing
// happens: a raw input event brings the poll rate, which ends once the
// devices are quiet and the local user idle; a cursor change wakes it
// without any input.
TEST_F(desktop_monitor_test, waits_for_input_and_cursor_notices_on_its_own_thread) {
    desktop_monitor_t monitor(nullptr, &clock_);
    recording_listener_t listener;
    monitor.add_listener(&listener);
    monitor.start();
    EXPECT_TRUE(test::wait_until([&] { return listener.cursors >= 1; }));  // the first poll
    EXPECT_FALSE(monitor.polling_at_rate());

    const int32_t keyboard = monitor.activity().physical_devices().front();
    monitor.activity().note_raw_event(keyboard);
    EXPECT_TRUE(test::wait_until([&] { return monitor.polling_at_rate(); }));
    EXPECT_FALSE(monitor.local_input_idle());
    clock_.now += local_input_idle_us + desktop_monitor_t::active_hold_us;
    EXPECT_TRUE(test::wait_until([&] { return !monitor.polling_at_rate(); }));

    const int cursors = listener.cursors;
    test::probe_t other;
    Display* d = other.native();
    ASSERT_NE(d, nullptr);
    const Window window = show_crosshair_window(d);
    EXPECT_TRUE(test::wait_until([&] { return listener.cursors > cursors; }));
    EXPECT_FALSE(monitor.polling_at_rate());
    XDestroyWindow(d, window);
    XSync(d, False);
    monitor.stop();
    monitor.remove_listener(&listener);
}

}  // namespace
}  // namespace input
