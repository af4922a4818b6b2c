// The playback controls over a recording playback side: the time texts,
// what the seek bar paints, where a click seeks, the button sequence of
// pause and speeds, and updates from the session's thread.
#include "ui/panels/playback_controls.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/session/session_window.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/session/playback_companion.h"

namespace ui::panels {
namespace {

class recording_playback_t final : public ::session::i_playback_control {
public:
    void playback_set_paused(bool paused) override {
        calls.push_back(paused ? "paused" : "playing");
    }
    void playback_set_speed(double factor) override {
        calls.push_back("speed " + std::to_string(factor).substr(0, 3));
    }
    void playback_reset() override { calls.push_back("rewind"); }
    void playback_seek(double fraction) override {
        calls.push_back("seek " + std::to_string(fraction).substr(0, 4));
    }
    void report_renderer_ready(bool) override {}
    std::vector<std::string> calls;
};

TEST(playback_time, hours_are_not_wrapped) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "00:00:00"},          {999, "00:00:00"},      {59999, "00:00:59"},
        {3723000, "01:02:03"},    {90000000, "25:00:00"}, {359999999, "99:59:59"},
        {360000000, "100:00:00"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_STREQ(playback_time_text(ms).c_str(), text) << ms;
}

class playback_controls_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        controls_ = new playback_controls_t(*app_);
        window_ = test::show_in_window(widget_gtk(*controls_), 300, -1);
    }
    void TearDown() override {
        if (window_ != nullptr) {
            gtk_container_remove(GTK_CONTAINER(window_), widget_gtk(*controls_));
            gtk_widget_destroy(window_);
        }
        controls_.reset();
        test::gui_app_test_t::TearDown();
    }
    // The bar's colour at a share of its width, as 0xRRGGBB; 0 where the
    // bar leaves the pixel unpainted (rendered over black).
    uint32_t bar_at(double share) {
        GtkWidget* bar = widget_gtk(controls_->seek_bar());
        const int width = gtk_widget_get_allocated_width(bar);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, 3);
        cairo_t* cr = cairo_create(surface);
        controls_->draw_seek_bar(bar, cr);
        cairo_destroy(cr);
        const uint32_t colour = test::pixel(surface, int(share * (width - 1)), 1);
        cairo_surface_destroy(surface);
        return colour;
    }
    std::vector<bool> selected() {
        std::vector<bool> out;
        for (uint32_t b = playback_controls_t::pause_button; b < playback_controls_t::button_count;
             ++b)
            out.push_back(controls_->button(b).is_selected());
        return out;
    }

    recording_playback_t playback_;
    base::ref_ptr_t<playback_controls_t> controls_;
    GtkWidget* window_ = nullptr;
};

TEST_F(playback_controls_test_t, the_label_shows_position_then_duration) {
    EXPECT_STREQ(controls_->time_label().text.c_str(), "00:00:00 / 00:00:00");
    controls_->set_position(60000);
    EXPECT_STREQ(controls_->time_label().text.c_str(), "00:01:00 / 00:00:00");
    EXPECT_EQ(bar_at(0.0), 0u);  // nothing drawn without a duration
    controls_->set_duration(3723000);
    EXPECT_STREQ(controls_->time_label().text.c_str(), "00:01:00 / 01:02:03");
    EXPECT_EQ(selected(), (std::vector<bool>{false, false, false, false}));
}

TEST_F(playback_controls_test_t, the_bar_paints_the_played_part_and_the_mark_s_lead) {
    constexpr uint32_t red = 0xE01010, light = 0xE0A2A2;
    struct case_t {
        uint64_t position, mark;
        bool mark_shown;
        uint32_t at_10, at_40, at_60, at_90;  // colours at 10 %, 40 %, 60 %, 90 %
    };
    const case_t cases[] = {
        {500, 0, false, red, red, 0, 0},
        {500, 800, true, red, red, light, 0},
        {500, 800, false, red, red, 0, 0},
        {500, 300, true, red, red, 0, 0},        // a mark behind the position
        {1500, 2000, true, red, red, red, red},  // beyond the end: all red
        {0, 1000, true, light, light, light, light},
    };
    controls_->set_duration(1000);
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " " + std::to_string(c.mark));
        controls_->set_position(c.position);
        controls_->set_mark(c.mark);
        controls_->set_mark_shown(c.mark_shown);
        EXPECT_EQ(bar_at(0.1), c.at_10);
        EXPECT_EQ(bar_at(0.4), c.at_40);
        EXPECT_EQ(bar_at(0.6), c.at_60);
        EXPECT_EQ(bar_at(0.9), c.at_90);
    }
}

TEST_F(playback_controls_test_t, clicks_on_the_bar_seek_to_a_held_fraction) {
    controls_->seek_at(100, 200);
    EXPECT_TRUE(playback_.calls.empty()) << "no listener yet";
    controls_->set_listener(&playback_);
    const std::pair<double, int> cases[] = {{200, 200}, {250, 200}, {0, 200},
                                            {-5, 200},  {50, 200},  {0.5, 0}};
    for (const auto& [x, width] : cases)
        controls_->seek_at(x, width);
    EXPECT_EQ(playback_.calls, (std::vector<std::string>{"seek 1.00", "seek 1.00", "seek 0.00",
                                                         "seek 0.00", "seek 0.25", "seek 0.50"}));
    playback_.calls.clear();
    test::xtest_click(widget_gtk(controls_->seek_bar()), 3);
    // A real click in the middle of the bar, with the right button too.
    ASSERT_EQ(playback_.calls.size(), 1u);
    EXPECT_NEAR(std::stod(playback_.calls[0].substr(5)), 0.5, 0.02) << playback_.calls[0];
}

TEST_F(playback_controls_test_t, pause_then_a_speed_resumes_and_rewind_keeps_the_speed) {
    controls_->set_listener(&playback_);
    const auto click = [&](uint32_t b) { test::xtest_click(widget_gtk(controls_->button(b)), 1); };
    click(playback_controls_t::pause_button);
    EXPECT_EQ(selected(), (std::vector<bool>{true, false, false, false}));
    click(playback_controls_t::triple_button);
    EXPECT_EQ(playback_.calls, (std::vector<std::string>{"paused", "speed 3.0", "playing"}));
    EXPECT_EQ(selected(), (std::vector<bool>{false, false, false, true}));
    EXPECT_FALSE(controls_->paused());

    playback_.calls.clear();
    click(playback_controls_t::double_button);
    click(playback_controls_t::pause_button);
    click(playback_controls_t::rewind_button);
    EXPECT_EQ(playback_.calls, (std::vector<std::string>{"speed 2.0", "paused", "rewind"}));
    // Rewind selects the speed again but leaves the pause flag alone.
    EXPECT_EQ(selected(), (std::vector<bool>{false, false, true, false}));
    EXPECT_TRUE(controls_->paused());
    EXPECT_EQ(controls_->position(), 0u);
    test::expect_golden_screenshot(window_, QX_UI_PANELS_GOLDEN_DIR, "playback_controls");
}

TEST_F(playback_controls_test_t, updates_from_another_thread_arrive_in_order) {
    std::thread session_thread([&] {
        controls_->set_duration(90000000);
        for (uint64_t s = 1; s <= 100; ++s)
            controls_->set_position(s * 1000);
    });
    session_thread.join();
    EXPECT_TRUE(test::pump_until([&] {
        return std::string(controls_->time_label().text.c_str()) == "00:01:40 / 25:00:00";
    }));
    // Controls going with updates still queued drop them.
    std::thread late([&] { controls_->set_position(5); });
    late.join();
    gtk_container_remove(GTK_CONTAINER(window_), widget_gtk(*controls_));
    gtk_widget_destroy(window_);
    window_ = nullptr;
    controls_.reset();
    test::pump(10);
}

// The page hands its session as a playback listener; the session is also
// the playback it controls.
class recording_session_t final : public ::session::i_playback_listener_t {
public:
    void seek(uint64_t) override {}
    void set_playing(bool) override {}
};
class playing_session_t final : public ::session::i_playback_listener_t,
                                public ::session::i_playback_control {
public:
    void seek(uint64_t) override {}
    void set_playing(bool) override {}
    void playback_set_paused(bool paused) override {
        calls.push_back(paused ? "paused" : "playing");
    }
    void playback_set_speed(double) override {}
    void playback_reset() override { calls.push_back("rewind"); }
    void playback_seek(double) override {}
    void report_renderer_ready(bool) override {}
    std::vector<std::string> calls;
};

TEST_F(playback_controls_test_t, the_page_companion_drives_the_session_it_is_handed) {
    std::unique_ptr<ui::session::i_playback_controls_t> companion =
        ui::session::make_playback_controls(*app_);
    playback_controls_t* controls = ui::session::playback_controls_of(*companion);
    ASSERT_NE(controls, nullptr);
    EXPECT_EQ(companion->widget(), widget_gtk(*controls));

    playing_session_t playing;
    companion->set_listener(&playing);
    companion->set_duration(90000000);
    companion->set_position(3723000);
    EXPECT_EQ(controls->duration(), 90000000u);
    EXPECT_EQ(controls->position(), 3723000u);
    controls->rewind();
    controls->pause();
    EXPECT_EQ(playing.calls, (std::vector<std::string>{"rewind", "paused"}));

    // A listener without playback: the buttons reach nothing.
    recording_session_t listening;
    companion->set_listener(&listening);
    controls->rewind();
    companion->set_listener(nullptr);
    controls->rewind();
    EXPECT_EQ(playing.calls.size(), 2u);
}

}  // namespace
}  // namespace ui::panels
