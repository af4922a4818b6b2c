// In-app message tiles: colours and sizes by channel and layout, clicks on
// the tile and on its close corner, the countdown, messages from other
// threads, hostile pictures, and the popup that holds a tile.
#include "ui/message_tile.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory/shared_buffer.h"
#include "tests/ui/message_table.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui {
namespace {

// Every report, dismissal and opened link, in order.
class recording_source_t : public test::message_table_t {
public:
    std::vector<std::string> log;
    void dismiss_channel(uint32_t channel) override {
        log.push_back("dismiss " + std::to_string(channel));
        test::message_table_t::dismiss_channel(channel);
    }
    void report_interaction(uint8_t event, const inapp_message_t& message) override {
        log.push_back("report " + std::to_string(event) + " " + message.id.c_str());
    }
};

base::shared_buffer_t png(int width, int height, uint32_t rgba) {
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(picture, rgba);
    gchar* bytes = nullptr;
    gsize length = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(picture, &bytes, &length, "png", nullptr, nullptr));
    base::shared_buffer_t out{uint32_t(length)};
    out.copy_from_bounded(bytes, uint32_t(length));
    g_free(bytes);
    g_object_unref(picture);
    return out;
}

base::shared_buffer_t junk() {
    const char bytes[] = "\x89PNG\r\n junk";
    base::shared_buffer_t out(sizeof bytes);
    out.copy_from_bounded(bytes, sizeof bytes);
    return out;
}

inapp_message_t message(const char* id, uint32_t channel) {
    inapp_message_t m;
    m.id = base::string_t(id);
    m.channel = channel;
    m.title = base::string_t("Title");
    m.text = base::string_t("Some text");
    return m;
}

class message_tile_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (app_)
            app_->set_uri_launcher([this](const base::string_t& uri) {
                source_.log.push_back(std::string("open ") + uri.c_str());
                return true;
            });
    }
    void TearDown() override {
        tile_.reset();
        if (window_)
            gtk_widget_destroy(window_);
        test::gui_app_test_t::TearDown();
    }
    message_tile_t& show(const inapp_message_t& m, uint32_t mode = message_tile_t::mode_plain) {
        tile_ = std::make_unique<message_tile_t>(*app_, source_, mode);
        tile_->set_message(m);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_halign(widget_gtk(*tile_), GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(box), widget_gtk(*tile_), FALSE, FALSE, 0);
        window_ = test::show_in_window(box, 600, 400);
        return *tile_;
    }
    GtkWidget* tile_widget() const { return widget_gtk(*tile_); }
    int width() const { return gtk_widget_get_allocated_width(tile_widget()); }
    int height() const { return gtk_widget_get_allocated_height(tile_widget()); }

    recording_source_t source_;
    std::unique_ptr<message_tile_t> tile_;
    GtkWidget* window_ = nullptr;
};

TEST_F(message_tile_test_t, colours_and_sizes_follow_the_channel_and_layout) {
    struct case_t {
        const char* label;
        uint32_t channel;
        uint32_t kind;
        base::shared_buffer_t picture;
        uint16_t width, height;
        int shown_width, shown_height;
        uint32_t corner;  // the pixel at (2, 2)
    };
    const uint32_t blue = 0x3a86ff;  // the ground of a message without colours
    const case_t cases[] = {
        {"defaults", 5, 0, {}, 0, 0, 212, 150, blue},
        {"wide channel keeps the height", 21, 0, {}, 0, 0, 434, 150, blue},
        {"own channel, its own size", 100, 0, {}, 300, 120, 300, 120, blue},
        {"own channel, half a size", 100, 0, {}, 300, 0, 212, 150, blue},
        {"dialog picture to 500", 102, 1, png(1000, 600, 0x00ff00ff), 0, 0, 500, 300, 0x00ff00},
        {"dialog picture of 500", 102, 1, png(500, 200, 0x00ff00ff), 0, 0, 500, 200, 0x00ff00},
        // Text over picture: no ground, the picture shows behind.
        {"text over picture", 103, 2, png(220, 160, 0x00ff00ff), 0, 0, 220, 160, 0x00ff00},
        {"picture too large", 100, 1, png(9000, 4, 0x00ff00ff), 0, 0, 212, 150, blue},
        {"picture that is no picture", 100, 1, junk(), 0, 0, 212, 150, blue},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        inapp_message_t m = message("m", c.channel);
        m.kind = c.kind;
        m.picture = c.picture;
        m.width = c.width;
        m.height = c.height;
        show(m);
        EXPECT_EQ(width(), c.shown_width);
        EXPECT_EQ(height(), c.shown_height);
        cairo_surface_t* drawn = test::render(tile_widget());
        EXPECT_EQ(test::pixel(drawn, 2, 2), c.corner);
        cairo_surface_destroy(drawn);
        if (c.kind != 1) {
            EXPECT_TRUE(gtk_widget_get_visible(tile_->title_label()));
            const char* title = gtk_label_get_label(GTK_LABEL(tile_->title_label()));
            const char* text = gtk_label_get_label(GTK_LABEL(tile_->text_label()));
            EXPECT_NE(std::string(title).find("#E0E0E0FF"), std::string::npos) << title;
            EXPECT_NE(std::string(text).find("#FFFFFFFF"), std::string::npos) << text;
        }
        if (c.channel == 102 && c.shown_width == 500)
            test::write_screenshot(window_, "message_tile_picture");
        if (std::string(c.label) == "defaults")
            test::write_screenshot(window_, "message_tile");
        gtk_widget_destroy(window_);
        window_ = nullptr;
    }
    // Bad markup from the service shows as plain text, not nothing.
    inapp_message_t bad = message("b", 5);
    bad.title = base::string_t("<b>open");
    show(bad);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tile_->title_label())), "<b>open");
}

TEST_F(message_tile_test_t, clicks_report_open_the_link_and_close_by_the_corner) {
    struct case_t {
        const char* label;
        uint32_t channel;
        uint64_t flags;
        bool in_corner;
        std::vector<std::string> log;
        bool hidden;
    };
    const uint64_t corner = message_tile_t::close_corner, hide = message_tile_t::hide_after_click;
    const case_t cases[] = {
        {"tile click, tile stays",
         5,
         corner,
         false,
         {"open https://example.com/m", "report 1 m"},
         false},
        {"tile click hides",
         5,
         hide,
         false,
         {"open https://example.com/m", "report 1 m", "dismiss 5", "closed 5"},
         true},
        {"corner closes", 5, corner, true, {"report 2 m", "dismiss 5", "closed 5"}, true},
        // The program's own channels are never dismissed.
        {"corner of channel 101", 101, corner, true, {"report 2 m", "closed 101"}, true},
        // Without the corner the top right is part of the tile.
        {"no corner", 5, 0, true, {"open https://example.com/m", "report 1 m"}, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        source_.log.clear();
        inapp_message_t m = message("m", c.channel);
        m.link = base::string_t("https://example.com/m");
        m.display_flags = c.flags;
        message_tile_t& tile = show(m);
        tile.set_on_close([this](uint32_t channel) {
            source_.log.push_back("closed " + std::to_string(channel));
        });
        if (c.in_corner)
            test::xtest_move(tile_widget(), width() - 12, 12);
        else
            test::xtest_move(tile_widget(), 30, 100);
        test::xtest_button(1, true);
        test::xtest_button(1, false);
        ASSERT_TRUE(test::pump_until([&] { return source_.log.size() >= c.log.size(); }));
        test::pump(20);
        EXPECT_EQ(source_.log, c.log);
        EXPECT_EQ(!gtk_widget_get_visible(tile_widget()), c.hidden);
        gtk_widget_destroy(window_);
        window_ = nullptr;
    }
}

TEST_F(message_tile_test_t, the_countdown_holds_the_corner_back_until_it_ends) {
    inapp_message_t m = message("m", 5);
    m.display_flags = message_tile_t::close_corner;
    m.delay_s = 2;
    message_tile_t& tile = show(m, message_tile_t::mode_countdown);
    EXPECT_EQ(tile.countdown(), 2u);
    test::write_screenshot(window_, "message_tile_countdown");
    tile.on_release(width() - 12, 12);
    EXPECT_TRUE(source_.log.empty());
    EXPECT_TRUE(gtk_widget_get_visible(tile_widget()));
    // Elsewhere the tile answers as ever.
    tile.on_release(30, 100);
    EXPECT_EQ(source_.log, (std::vector<std::string>{"report 1 m"}));
    ASSERT_TRUE(test::pump_until([&] { return tile.countdown() == 1; }, 3000));
    ASSERT_TRUE(test::pump_until([&] { return tile.countdown() == 0; }, 3000));
    tile.on_release(width() - 12, 12);
    EXPECT_EQ(source_.log.back(), "dismiss 5");
    EXPECT_FALSE(gtk_widget_get_visible(tile_widget()));
}

TEST_F(message_tile_test_t, a_message_from_another_thread_waits_for_the_gui_loop) {
    message_tile_t& tile = show(message("first", 5));
    std::thread([&] { tile.set_message(message("second", 21)); }).join();
    EXPECT_STREQ(tile.message().id.c_str(), "first");
    ASSERT_TRUE(test::pump_until([&] { return tile.message().id == base::string_t("second"); }));
    ASSERT_TRUE(test::pump_until([&] { return width() == 434; }));
    // A tile gone before its queued message arrives runs none of it.
    std::thread([&] { tile.set_message(message("third", 5)); }).join();
    gtk_widget_destroy(window_);
    window_ = nullptr;
    tile_.reset();
    test::pump(30);
}

TEST_F(message_tile_test_t, a_popup_keeps_its_copy_for_the_same_id_and_builds_a_new_tile) {
    inapp_message_t first = message("m", 5);
    message_popup_t popup(*app_, source_, first);
    std::vector<uint32_t> closed;
    popup.set_on_close([&](uint32_t channel) { closed.push_back(channel); });
    message_tile_t* old_tile = popup.tile();
    inapp_message_t same = message("m", 5);
    same.title = base::string_t("changed");
    popup.set_message(same);
    EXPECT_STREQ(popup.held().title.c_str(), "Title");
    EXPECT_NE(popup.tile(), nullptr);
    EXPECT_NE(popup.tile(), old_tile);
    // Channel 102 (the dialog's) has no countdown; others count down.
    EXPECT_EQ(popup.tile()->countdown(), 0u);
    inapp_message_t counted = message("n", 5);
    counted.delay_s = 4;
    counted.display_flags = message_tile_t::close_corner;
    popup.set_message(counted);
    EXPECT_EQ(popup.tile()->countdown(), 4u);
    inapp_message_t dialog = message("d", 102);
    dialog.delay_s = 4;
    dialog.display_flags = message_tile_t::close_corner;
    popup.set_message(dialog);
    EXPECT_EQ(popup.tile()->countdown(), 0u);
    window_ = test::show_in_window(widget_gtk(popup), 300, 200);
    popup.tile()->on_release(gtk_widget_get_allocated_width(widget_gtk(*popup.tile())) - 12, 12);
    EXPECT_EQ(closed, (std::vector<uint32_t>{102}));
    gtk_container_remove(GTK_CONTAINER(window_), widget_gtk(popup));
}

}  // namespace
}  // namespace ui
