// The viewer's whiteboard strip and the colour palette on the test's own
// Xvfb, clicked through XTest as a user would: what each button reports,
// which button a tool selects, and how a colour is chosen.
#include "ui/whiteboard_toolbar.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/image_tile.h"

namespace ui {
namespace {

struct recorder_t : whiteboard_toolbar_listener {
    explicit recorder_t(const colour_chooser_popup_t* const* popup = nullptr) : popup_(popup) {}
    void on_close() override { calls.push_back("close"); }
    void on_tool(uint8_t tool) override { calls.push_back("tool " + std::to_string(tool)); }
    void on_colour(uint8_t r, uint8_t g, uint8_t b) override {
        calls.push_back("colour " + std::to_string(r) + "," + std::to_string(g) + "," +
                        std::to_string(b));
        if (popup_ && *popup_)
            popup_visible_at_colour = gtk_widget_get_visible(widget_gtk(**popup_));
    }
    const colour_chooser_popup_t* const* popup_;
    std::vector<std::string> calls;
    bool popup_visible_at_colour = false;
};

class whiteboard_toolbar_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        toolbar_ = std::make_unique<whiteboard_toolbar>(*app_, listener_);
        popup_ = &toolbar_->popup();
        window_ = test::show_in_window(widget_gtk(*toolbar_), 40, 400);
        // Away from the screen's left edge: the palette opens to the left
        // of the swatch and is not kept on the screen.
        gtk_window_move(GTK_WINDOW(window_), 400, 50);
        ASSERT_TRUE(test::pump_until([&] {
            int x = 0, y = 0;
            gdk_window_get_origin(gtk_widget_get_window(window_), &x, &y);
            return x == 400 && y == 50;
        }));
    }
    void TearDown() override {
        if (window_)
            gtk_widget_destroy(window_);
        toolbar_.reset();
        test::pump();
        test::gui_app_test_t::TearDown();
    }
    void click(widget_t& widget) { test::xtest_click(widget_gtk(widget), 1); }

    colour_chooser_popup_t* popup_ = nullptr;
    recorder_t listener_{const_cast<const colour_chooser_popup_t* const*>(&popup_)};
    std::unique_ptr<whiteboard_toolbar> toolbar_;
    GtkWidget* window_ = nullptr;
};

TEST_F(whiteboard_toolbar_test_t, a_fresh_toolbar_announces_red_and_the_pen) {
    toolbar_->announce();
    EXPECT_EQ(listener_.calls, (std::vector<std::string>{"colour 255,0,0", "tool 1"}));
    EXPECT_EQ(toolbar_->colour().a, whiteboard_toolbar::alpha);
    EXPECT_EQ(toolbar_->selected_button(), 2) << "the pen button";
    EXPECT_EQ(toolbar_->swatch().rgb(), 0xFF0000u);
}

TEST_F(whiteboard_toolbar_test_t, each_button_reports_its_tool_and_keeps_one_selected) {
    struct row_t {
        uint32_t button;
        const char* reported;
        int32_t selected_after;
    };
    const row_t rows[] = {
        {1, "tool 11", 1},  // control gives the pointer back: 11, never 0
        {3, "tool 2", 3},  {4, "tool 3", 4},   {5, "tool 4", 5}, {6, "tool 5", 6},
        {7, "tool 6", 7},  {8, "tool 8", 8},    // the only arrow is the filled one
        {9, "tool 9", 9},  {10, "tool 10", 9},  // erase all is an action, not a selection
        {2, "tool 1", 2},  {0, "close", 2},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.button);
        listener_.calls.clear();
        click(toolbar_->button(row.button));
        EXPECT_EQ(listener_.calls, std::vector<std::string>{row.reported});
        EXPECT_EQ(toolbar_->selected_button(), row.selected_after);
    }
    listener_.calls.clear();
    toolbar_->announce();
    EXPECT_EQ(listener_.calls.back(), "tool 1") << "the last tool chosen";
}

TEST_F(whiteboard_toolbar_test_t, clicks_store_the_tool_first_and_only_whole_clicks_count) {
    // The pen is selected from the start: its click still reports.
    click(toolbar_->button(2));
    EXPECT_EQ(listener_.calls, std::vector<std::string>{"tool 1"});
    // Erase all is stored as the tool while the pen stays selected.
    click(toolbar_->button(10));
    EXPECT_EQ(toolbar_->tool(), whiteboard_toolbar::tool_erase_all);
    EXPECT_EQ(toolbar_->selected_button(), 2);
    // A press on the line button released outside it does nothing.
    listener_.calls.clear();
    test::xtest_click(widget_gtk(toolbar_->button(3)), 1, true);
    EXPECT_TRUE(listener_.calls.empty());
    EXPECT_EQ(toolbar_->tool(), whiteboard_toolbar::tool_erase_all);
    EXPECT_EQ(toolbar_->selected_button(), 2);
    // Close keeps the tool for the next showing.
    click(toolbar_->button(0));
    EXPECT_EQ(listener_.calls, std::vector<std::string>{"close"});
    EXPECT_EQ(toolbar_->tool(), whiteboard_toolbar::tool_erase_all);
}

TEST_F(whiteboard_toolbar_test_t, select_tool_marks_a_button_and_reports_nothing) {
    struct row_t {
        uint32_t tool;
        int32_t selected;
    };
    const row_t rows[] = {{0, 1}, {3, 4},  {11, 1}, {7, 8},  {1, 2},
                          {8, 8}, {10, 8}, {9, 9},  {12, 9}, {255, 9}};
    for (const row_t& row : rows) {
        toolbar_->select_tool(row.tool);
        EXPECT_EQ(toolbar_->selected_button(), row.selected) << "tool " << row.tool;
    }
    EXPECT_TRUE(listener_.calls.empty());
}

TEST_F(whiteboard_toolbar_test_t, a_palette_choice_hides_the_popup_first_and_keeps_alpha_119) {
    click(toolbar_->swatch());
    GtkWidget* popup = widget_gtk(toolbar_->popup());
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(popup); }));
    // Its lower right corner sits at the swatch's lower left corner.
    int sx = 0, sy = 0, px = 0, py = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget_gtk(toolbar_->swatch())), &sx, &sy);
    const int bottom = sy + gtk_widget_get_allocated_height(widget_gtk(toolbar_->swatch()));
    ASSERT_TRUE(test::pump_until([&] {
        gtk_window_get_position(GTK_WINDOW(popup), &px, &py);
        return px + gtk_widget_get_allocated_width(popup) == sx &&
               py + gtk_widget_get_allocated_height(popup) == bottom;
    })) << px
        << "," << py << " for " << sx << "," << bottom;

    // Palette entry 7: (57, 127, 216).
    click(toolbar_->popup().swatch(7));
    EXPECT_EQ(listener_.calls, std::vector<std::string>{"colour 57,127,216"});
    EXPECT_FALSE(listener_.popup_visible_at_colour) << "the owner heard before the popup hid";
    EXPECT_FALSE(gtk_widget_get_visible(popup));
    EXPECT_EQ(toolbar_->colour().a, 119);
    EXPECT_EQ(toolbar_->swatch().rgb(), 0x397FD8u);
    listener_.calls.clear();
    toolbar_->announce();
    EXPECT_EQ(listener_.calls.front(), "colour 57,127,216");
}

TEST_F(whiteboard_toolbar_test_t, a_swatch_counts_only_a_press_and_release_both_over_it) {
    struct chosen_t : i_colour_listener_t {
        void colour_chosen(uint8_t r, uint8_t g, uint8_t b) override {
            colours.push_back(uint32_t(r) << 16 | uint32_t(g) << 8 | b);
        }
        std::vector<uint32_t> colours;
    } chosen;
    colour_swatch_t swatch;
    swatch.build(&chosen, 0x12, 0x34, 0x56);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(box), widget_gtk(swatch), FALSE, FALSE, 20);
    GtkWidget* window = test::show_in_window(box, 100, 60);
    GtkWidget* w = widget_gtk(swatch);

    test::xtest_click(w, 1, /*release_outside=*/true);
    EXPECT_TRUE(chosen.colours.empty()) << "released elsewhere";
    test::xtest_move(w, -10, 12);
    test::xtest_button(1, true);
    test::xtest_move(w, 12, 12);
    test::xtest_button(1, false);
    EXPECT_TRUE(chosen.colours.empty()) << "pressed elsewhere";
    test::xtest_click(w, 1);
    EXPECT_EQ(chosen.colours, std::vector<uint32_t>{0x123456});

    cairo_surface_t* shot = test::render(w);
    EXPECT_EQ(test::pixel(shot, 12, 12), 0x123456u);
    EXPECT_EQ(test::pixel(shot, 0, 0), 0x000000u) << "the black edge";
    cairo_surface_destroy(shot);
    test::expect_golden_screenshot(window_, QX_UI_GOLDEN_DIR, "whiteboard_toolbar");
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace ui
