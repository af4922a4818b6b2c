#include "x11/desktop.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/threads/thread_pool.h"
#include "base/time/clock.h"
#include "codec/frame_store.h"
#include "tests/support/trace_capture.h"
#include "tests/support/xvfb_server.h"
#include "x11/layer.h"
#include "x11/monitor_capture.h"

#include "tests/support/wait.h"
#include "tests/x11/painter.h"
#include "tests/x11/randr_modes.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

using blocks_t = std::set<std::pair<uint32_t, uint32_t>>;

class desktop_test : public ::testing::Test {
protected:
    void SetUp() override {
        QX_REQUIRE_XVFB(test::shared_xvfb());
        layer_ = std::make_unique<x11::layer_t>();
        x11::init(*layer_, test::shared_xvfb().display().c_str(), true);
        painter_ = std::make_unique<test::painter_t>(test::shared_xvfb().display());
        ASSERT_NE(painter_->display(), nullptr);
        fill(0, 0, 1280, 1024, 0x102030);
        desktop_ = std::make_unique<x11::x11_desktop_t>(pool_, nullptr);
        desktop_->start_damage();
    }
    void TearDown() override {
        if (desktop_)
            desktop_->stop_damage();
        desktop_.reset();
        painter_.reset();
        layer_.reset();
    }
    void fill(int x, int y, int w, int h, unsigned long colour) {
        painter_->fill(x, y, w, h, colour);
    }
    // The union of the changes the reader fetches until it holds `expected`
    // (then 150 ms more, to catch anything beyond it) or 5 s have passed.
    blocks_t collect(codec::frame_reader_t& reader, std::size_t expected) {
        blocks_t all;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool complete = false;
        while (std::chrono::steady_clock::now() < end) {
            desktop_->change_event().wait_for(20);
            while (reader.fetch()) {
                const codec::block_mask_t& m = reader.changes();
                for (uint32_t r = 0; r < m.rows(); ++r)
                    for (uint32_t c = 0; c < m.cols(); ++c)
                        if (m.at(c, r))
                            all.emplace(c, r);
            }
            if (!complete && all.size() >= expected) {
                complete = true;
                end = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
            }
        }
        return all;
    }

    base::thread_pool_t pool_{1};
    std::unique_ptr<x11::layer_t> layer_;
    std::unique_ptr<test::painter_t> painter_;
    std::unique_ptr<x11::x11_desktop_t> desktop_;
};

TEST(x11_desktop_t, damage_rectangles_and_their_enlarged_form) {
    EXPECT_EQ(x11::x11_desktop_t::damage_rect(10, 10, 5, 5, false),
              base::rect_t::make(10, 10, 15, 15));
    EXPECT_EQ(x11::x11_desktop_t::damage_rect(10, 10, 5, 5, true),
              base::rect_t::make(-190, -190, 115, 115));
}

TEST_F(desktop_test, a_drawing_reaches_the_reader_as_exactly_its_blocks) {
    base::ref_ptr_t<codec::frame_reader_t> reader = desktop_->monitor_source(base::string_t(""));
    ASSERT_TRUE(reader);
    desktop_->request_full_frame();
    const blocks_t first = collect(*reader, 80u * 64u);
    EXPECT_EQ(first.size(), 80u * 64u);  // the first frame is whole
    fill(100, 100, 10, 10, 0xff8000);
    EXPECT_EQ(collect(*reader, 1), (blocks_t{{6, 6}}));
}

TEST_F(desktop_test, nothing_drawn_means_no_pass_and_no_signal) {
    base::ref_ptr_t<codec::frame_reader_t> reader = desktop_->monitor_source(base::string_t(""));
    desktop_->request_full_frame();
    collect(*reader, 80u * 64u);
    // On a loaded machine the damage of the fixture's own fill may still
    // come in: let it pass first, then nothing may wake the desktop.
    for (int i = 0; i < 20 && desktop_->change_event().wait_for(300) != base::wait_timeout; ++i)
        while (reader->fetch()) {}
    const uint64_t passes = desktop_->passes_grabbed();
    EXPECT_EQ(desktop_->change_event().wait_for(300), base::wait_timeout);
    EXPECT_EQ(desktop_->passes_grabbed(), passes);
}

// Once no pass waits, the desktop takes its tick off the X thread's loop
// (an idle screen wakes nobody); the next drawing still arrives through its
// damage event, and the tick goes again after it.
TEST_F(desktop_test, an_idle_desktop_keeps_no_tick_and_still_sees_the_next_change) {
    base::ref_ptr_t<codec::frame_reader_t> reader = desktop_->monitor_source(base::string_t(""));
    desktop_->request_full_frame();
    collect(*reader, 80u * 64u);
    auto dispatcher = x11::event_dispatcher();
    ASSERT_TRUE(::test::wait_until([&] { return !dispatcher->has_tick(desktop_.get()); }));
    const uint64_t passes = desktop_->passes_grabbed();
    fill(100, 100, 10, 10, 0xff8000);
    EXPECT_EQ(collect(*reader, 1), (blocks_t{{6, 6}}));
    EXPECT_GT(desktop_->passes_grabbed(), passes);
    EXPECT_TRUE(::test::wait_until([&] { return !dispatcher->has_tick(desktop_.get()); }));
}

// Work that must not wait behind a screen grab (a key on its way to the
// screen) runs inside the pass, before the grab.
TEST_F(desktop_test, a_pass_runs_urgent_work_before_its_grab) {
    base::ref_ptr_t<codec::frame_reader_t> reader = desktop_->monitor_source(base::string_t(""));
    auto dispatcher = x11::event_dispatcher();
    std::atomic<bool> ran_inside{false};
    std::atomic<uint64_t> passes_then{~0ull};
    uint64_t passes_before = 0, passes_after = 0;
    dispatcher->send([&] {
        passes_before = desktop_->passes_grabbed();
        dispatcher->post_urgent([&] { passes_then = desktop_->passes_grabbed(); });
        desktop_->request_full_frame();
        desktop_->fetch_damage(false);
        ran_inside = passes_then.load() != ~0ull;
        passes_after = desktop_->passes_grabbed();
    });
    EXPECT_TRUE(ran_inside.load());
    EXPECT_EQ(passes_then.load(), passes_before);
    EXPECT_EQ(passes_after, passes_before + 1);
}

TEST_F(desktop_test, sources_are_shared_by_name_and_dropped_without_readers) {
    test::trace_capture_t trace;
    base::ref_ptr_t<codec::frame_reader_t> a = desktop_->monitor_source(base::string_t(""));
    base::ref_ptr_t<codec::frame_reader_t> b = desktop_->monitor_source(base::string_t(""));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(desktop_->source_count(), 1u);
    EXPECT_FALSE(desktop_->monitor_source(base::string_t("crtc_424242")));
    EXPECT_TRUE(trace.contains("Couldn't get the monitor desc."));
    a.reset();
    b.reset();
    desktop_->request_full_frame();  // the next pass drops the source
    (void)::test::wait_until([&] { return desktop_->source_count() == 0; });
    EXPECT_EQ(desktop_->source_count(), 0u);
}

TEST_F(desktop_test, damage_tracking_adds_and_removes_only_its_own_root_bits) {
    base::x11_event_dispatcher_ptr_t dispatcher = x11::event_dispatcher();
    base::x11_display_ptr_t display = x11::display();
    const base::x11_window_id_t root = display->default_root_window();
    EXPECT_EQ(dispatcher->event_mask(root, 0), StructureNotifyMask | SubstructureNotifyMask);
    EXPECT_EQ(dispatcher->event_mask(root, 1), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                                                   RROutputChangeNotifyMask |
                                                   RROutputPropertyNotifyMask);
    // Another user of the root window (the local input tracking) and its
    // bits, one of them shared with the damage tracking.
    const long input_bits = KeyPressMask | KeyReleaseMask | PointerMotionMask | StructureNotifyMask;
    dispatcher->add_event_mask(root, input_bits, 0);
    desktop_->stop_damage();
    EXPECT_EQ(dispatcher->event_mask(root, 0), input_bits & ~long(StructureNotifyMask));
    EXPECT_EQ(dispatcher->event_mask(root, 1), 0);
    // What the server applies, once the queued selections ran.
    std::promise<long> applied;
    dispatcher->post([&] {
        base::x11_window_attributes_t attributes;
        applied.set_value(
            display->get_window_attributes(root, attributes) ? attributes.your_event_mask : -1);
    });
    EXPECT_EQ(applied.get_future().get(), input_bits & ~long(StructureNotifyMask));
    dispatcher->remove_event_mask(root, input_bits, 0);
    desktop_->start_damage();  // for TearDown
}

TEST_F(desktop_test, a_rate_of_zero_is_refused) {
    test::trace_capture_t trace;
    desktop_->set_rate(0);
    EXPECT_TRUE(trace.contains("capture rate 0 refused"));
    desktop_->set_rate(30);
    EXPECT_TRUE(trace.contains("capture rate 30"));
}

TEST_F(desktop_test, without_damage_rectangles_every_pass_covers_the_screen) {
    desktop_->set_damage_options(false, false);
    base::ref_ptr_t<codec::frame_reader_t> reader = desktop_->monitor_source(base::string_t(""));
    desktop_->request_full_frame();
    collect(*reader, 80u * 64u);
    // Whole-screen passes still report only what changed.
    fill(700, 500, 1, 1, 0xffffff);
    EXPECT_EQ(collect(*reader, 1), (blocks_t{{43, 31}}));
}

}  // namespace

namespace {

// Encoders on two threads fetch while passes run on the X thread. Run
// under ThreadSanitizer too (QX_TSAN).
TEST_F(desktop_test, readers_on_two_threads_while_passes_run) {
    base::ref_ptr_t<codec::frame_reader_t> a = desktop_->monitor_source(base::string_t(""));
    base::ref_ptr_t<codec::frame_reader_t> b = desktop_->monitor_source(base::string_t(""));
    desktop_->request_full_frame();
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    auto encoder = [&](codec::frame_reader_t& reader) {
        while (!stop.load()) {
            // One signal wakes one waiter: the other encoder polls.
            desktop_->change_event().wait_for(10);
            while (reader.fetch()) {
                codec::image_buffer_t image = reader.get_image();
                if (image.has_pixels()) {
                    volatile uint8_t v = image.row(image.height() - 1)[0];
                    (void)v;
                    reader.release_image();
                }
                ++frames;
            }
        }
    };
    std::thread t1(encoder, std::ref(*a)), t2(encoder, std::ref(*b));
    for (int i = 0; i < 30; ++i) {
        fill(40 * i, 20 * i, 30, 30, 0x101010 * uint32_t(i % 15));
        ::test::pause_ms(10);  // changes spread over the encoders' frames
    }
    // Slow builds (ThreadSanitizer) need longer for the first whole frame.
    EXPECT_TRUE(::test::wait_until([&] { return frames.load() > 2; }));
    stop = true;
    t1.join();
    t2.join();
    EXPECT_GT(frames.load(), 2);
}

}  // namespace

namespace {

class manual_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override { return now; }
    int64_t now = 1000000;
};

// Passes driven by hand: no "x11" thread, a manual clock.
TEST(x11_desktop_t, full_frames_skip_the_interval_and_stay_pending_on_a_failed_grab) {
    QX_REQUIRE_XVFB(test::shared_xvfb());
    x11::layer_t layer;
    x11::init(layer, test::shared_xvfb().display().c_str(), false);
    base::thread_pool_t pool(1);
    manual_clock_t clock;
    x11::x11_desktop_t desktop(pool, nullptr, nullptr, &clock);
    desktop.start_damage();
    base::ref_ptr_t<codec::frame_reader_t> reader = desktop.monitor_source(base::string_t(""));
    desktop.request_full_frame();  // posted; the loop does not run, so by hand:
    desktop.fetch_damage(false);
    EXPECT_EQ(desktop.passes_grabbed(), 1u);
    EXPECT_FALSE(desktop.full_frame_pending());
    clock.now += 5000;  // 5 ms after the pass
    desktop.on_tick();
    EXPECT_EQ(desktop.passes_grabbed(), 1u);  // within the interval
    desktop.request_full_frame();
    desktop.fetch_damage(false);
    EXPECT_EQ(desktop.passes_grabbed(), 2u);  // a full frame grabs at once
    EXPECT_FALSE(desktop.full_frame_pending());

    // A monitor reaching beyond the screen: the server refuses the grab,
    // and the full frame stays requested.
    const base::monitor_t beyond(64, 32, 1250, 1000, false, 7, 7, nullptr, false, 1);
    base::ref_ptr_t<codec::frame_reader_t> beyond_reader = desktop.adopt_source(
        std::make_unique<x11::monitor_capture_t>(x11::xcb_connection(), beyond));
    reader.reset();  // the screen's own source goes in this pass, before any grab
    desktop.request_full_frame();
    desktop.fetch_damage(false);
    EXPECT_TRUE(desktop.full_frame_pending());
    EXPECT_EQ(desktop.source_count(), 1u);
    desktop.stop_damage();
}

// Ticks on an idle screen ask the server nothing; a damage event brings the
// next pass, and one that comes within the interval waits for the tick
// after it instead of being lost.
TEST(x11_desktop_t, ticks_fetch_damage_only_after_an_event) {
    QX_REQUIRE_XVFB(test::shared_xvfb());
    x11::layer_t layer;
    x11::init(layer, test::shared_xvfb().display().c_str(), false);
    test::painter_t painter(test::shared_xvfb().display());
    ASSERT_NE(painter.display(), nullptr);
    base::thread_pool_t pool(1);
    manual_clock_t clock;
    x11::x11_desktop_t desktop(pool, nullptr, nullptr, &clock);
    desktop.start_damage();
    base::ref_ptr_t<codec::frame_reader_t> reader = desktop.monitor_source(base::string_t(""));
    desktop.request_full_frame();
    desktop.fetch_damage(false);
    ASSERT_TRUE(reader->fetch());
    const uint64_t fetches = desktop.damage_fetches();

    for (int i = 0; i < 10; ++i) {
        clock.now += 20000;
        desktop.on_tick();
    }
    EXPECT_EQ(desktop.damage_fetches(), fetches) << "an idle tick asked the server";
    EXPECT_EQ(desktop.passes_grabbed(), 1u);

    // The damage event, read off the connection by hand (no "x11" thread),
    // runs the pass at once: the interval has long passed.
    auto dispatcher = x11::event_dispatcher();
    painter.fill(100, 100, 8, 8, 0xff0000);
    ASSERT_TRUE(::test::wait_until([&] {
        dispatcher->pump_events();
        return desktop.passes_grabbed() == 2;
    }));
    ASSERT_TRUE(reader->fetch());
    EXPECT_NE(reader->changes().at(6, 6), 0);

    // Within the interval: the event only marks the damage; the tick once
    // the interval is over fetches it.
    clock.now += 2000;
    const uint64_t before_event = desktop.damage_fetches();
    painter.fill(600, 300, 8, 8, 0x00ff00);
    ASSERT_TRUE(::test::wait_until([&] {
        dispatcher->pump_events();
        return desktop.damage_pending();
    }));
    EXPECT_EQ(desktop.damage_fetches(), before_event);
    EXPECT_EQ(desktop.passes_grabbed(), 2u);
    // The tick comes when the interval ends (16.7 - 2 ms), not a whole
    // period after the event.
    EXPECT_EQ(desktop.tick_interval_ms(), 15);
    clock.now += 10000;
    desktop.on_tick();  // still within the interval: the rest of it
    EXPECT_EQ(desktop.passes_grabbed(), 2u);
    EXPECT_EQ(desktop.tick_interval_ms(), 5);
    clock.now += 5000;
    desktop.on_tick();
    EXPECT_EQ(desktop.passes_grabbed(), 3u);
    EXPECT_EQ(desktop.tick_interval_ms(), 0) << "a tick stayed after the last pass";
    ASSERT_TRUE(reader->fetch());
    EXPECT_NE(reader->changes().at(37, 19), 0);
    desktop.stop_damage();
}

}  // namespace

namespace {

// Waits for a frame whose width in blocks is `cols`; false after 5 s.
bool wait_for_width(x11::x11_desktop_t& desktop, codec::frame_reader_t& reader, uint32_t cols) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        desktop.change_event().wait_for(20);
        while (reader.fetch())
            if (reader.changes().cols() == cols)
                return true;
    }
    return false;
}

// Two mode changes within one second: a source's own refresh skips the
// second, the desktop's screen-change handling must not.
TEST(x11_desktop_screen_change, sources_follow_every_mode_change) {
    test::display_env_guard_t display_env;
    test::xvfb_server_t server(2560, 1440);
    QX_REQUIRE_XVFB(server);
    x11::layer_t layer;
    x11::init(layer, server.display().c_str(), true);
    base::x11_display_ptr_t display = x11::display();
    ASSERT_TRUE(test::add_output_mode(display->native(), 1920, 1080));
    base::thread_pool_t pool(1);
    auto desktop = std::make_unique<x11::x11_desktop_t>(pool, nullptr);
    desktop->start_damage();
    EXPECT_EQ(desktop->screen_bounds(), base::rect_t::make(0, 0, 2560, 1440));
    base::ref_ptr_t<codec::frame_reader_t> reader = desktop->monitor_source(base::string_t(""));
    ASSERT_TRUE(reader);
    desktop->request_full_frame();
    ASSERT_TRUE(wait_for_width(*desktop, *reader, 160));
    {
        base::monitor_list_t list(display);
        ASSERT_TRUE(list.primary()->set_best_mode(base::size_t::make(1920, 1200)));
        display->sync(false);
        EXPECT_TRUE(wait_for_width(*desktop, *reader, 120));
        // The source may follow by its own refresh before the desktop has
        // read the change notice: the bounds come a moment later.
        EXPECT_TRUE(::test::wait_until([&] {
            return desktop->screen_bounds() == base::rect_t::make(0, 0, 1920, 1080);
        })) << "the desktop's bounds never followed to 1920 x 1080";
        list.primary()->restore_mode();
        display->sync(false);
        EXPECT_TRUE(wait_for_width(*desktop, *reader, 160)) << "the second change within a second";
        EXPECT_TRUE(::test::wait_until([&] {
            return desktop->screen_bounds() == base::rect_t::make(0, 0, 2560, 1440);
        })) << "the desktop's bounds never followed to 2560 x 1440";
    }
    reader.reset();
    desktop->stop_damage();
    desktop.reset();
}

}  // namespace
