#include "ui/main/connect_page.h"

#include <gtk/gtk.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/main/helpers/bar_doubles.h"
#include "tests/ui/ui_fixture.h"
#include "ui/banner.h"

namespace ui::main {
namespace {

abook::abook_item_t entry(uint32_t client_id) {
    abook::abook_item_t item;
    item.client_id = client_id;
    return item;
}

struct recording_bar_t : i_connect_target_t {
    explicit recording_bar_t(test::bar_log_t& shared) : log(shared) {}
    test::bar_log_t& log;
    void set_entry_text(const base::string_t& text) override {
        log.push_back("entry(" + std::string(text.c_str()) + ")");
    }
    void connect(bool file_transfer) override {
        log.push_back("bar_connect(" + std::to_string(file_transfer) + ")");
    }
    void connect_vpn() override { log.push_back("bar_vpn"); }
    void set_vpn_available(bool available) override {
        log.push_back("bar_vpn_available(" + std::to_string(available) + ")");
    }
};

struct recording_panel_t : i_connect_panel_view_t {
    explicit recording_panel_t(test::bar_log_t& shared) : log(shared) {}
    test::bar_log_t& log;
    std::vector<abook::abook_item_t> selected;
    std::vector<abook::abook_item_t> selected_items() const override { return selected; }
    void put_address(const base::string_t& text) override {
        log.push_back("put(" + std::string(text.c_str()) + ")");
    }
    void hide_suggestions() override { log.push_back("hide_suggestions"); }
    void set_vpn_available(bool available) override {
        log.push_back("panel_vpn_available(" + std::to_string(available) + ")");
    }
};

struct page_doubles_t {
    test::bar_doubles_t bar_doubles;
    test::bar_log_t& log = bar_doubles.log;
    recording_bar_t bar{log};
    recording_panel_t panel{log};
    std::vector<std::string> launchers;
    connect_page_parts_t parts(bool with_bar = true) {
        connect_page_parts_t p;
        p.frontend = &bar_doubles.frontend;
        p.panels = &bar_doubles.panels;
        p.bar = with_bar ? &bar : nullptr;
        p.panel = &panel;
        p.roster = &bar_doubles.roster;
        p.write_launcher = [this](const abook::abook_item_t& item) {
            launchers.push_back(item.address().c_str());
        };
        return p;
    }
};

// The page is a widget: every test runs on the private display.
class connect_page_actions : public test::gui_test_t {};
using connect_page_gui_test_t = connect_page_actions;

TEST_F(connect_page_actions, open_here_or_in_further_front_ends_by_selection_and_session_tab) {
    struct case_t {
        const char* label;
        bool browse;
        bool session_tab;
        bool with_bar;
        std::vector<uint32_t> selected;
        std::vector<std::string> expected;
    };
    const case_t cases[] = {
        {"clicked alone", false, false, true, {}, {"put(111)", "entry(111)", "bar_connect(0)"}},
        {"clicked among three selected",
         false,
         false,
         true,
         {222, 111, 333},
         {"put(111)", "entry(111)", "bar_connect(0)", "launch(222,0)", "launch(333,0)"}},
        {"session tab open", false, true, true, {222}, {"launch(222,0)", "launch(111,0)"}},
        {"browse files with one other selected",
         true,
         false,
         true,
         {222},
         {"put(111)", "entry(111)", "bar_connect(1)", "launch(222,1)", "hide_suggestions"}},
        {"no main bar", false, false, false, {222}, {"launch(111,0)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        page_doubles_t doubles;
        doubles.bar_doubles.panels.session_tab = c.session_tab;
        for (uint32_t id : c.selected)
            doubles.panel.selected.push_back(entry(id));
        connect_page_t page(doubles.parts(c.with_bar));
        if (c.browse)
            page.browse_files(entry(111));
        else
            page.connect_item(entry(111));
        EXPECT_EQ(doubles.log, c.expected);
    }
}

TEST_F(connect_page_actions, desktop_launchers_and_address_book_take_the_selection_and_the_click) {
    page_doubles_t doubles;
    connect_page_t page(doubles.parts());
    page.add_desktop_links(entry(5));
    EXPECT_EQ(doubles.launchers, std::vector<std::string>{"5"});

    doubles.launchers.clear();
    doubles.panel.selected = {entry(6), entry(5), entry(7)};
    page.add_desktop_links(entry(5));
    EXPECT_EQ(doubles.launchers, (std::vector<std::string>{"6", "7", "5"}));

    std::vector<std::string> added;
    connect_page_parts_t parts = doubles.parts();
    parts.add_to_address_book = [&](const std::vector<abook::abook_item_t>& items) {
        for (const auto& item : items)
            added.push_back(item.address().c_str());
    };
    connect_page_t book_page(parts);
    doubles.log.clear();
    book_page.add_to_address_book(entry(5));
    EXPECT_EQ(doubles.log, std::vector<std::string>{"show_panel(8,0)"});
    EXPECT_EQ(added, (std::vector<std::string>{"6", "7", "5"}));
}

TEST_F(connect_page_actions, vpn_fills_both_address_fields_before_the_bar_starts_it) {
    page_doubles_t doubles;
    connect_page_t page(doubles.parts());
    page.start_vpn(entry(42));
    EXPECT_EQ(doubles.log, (std::vector<std::string>{"put(42)", "entry(42)", "bar_vpn"}));
}

TEST_F(connect_page_gui_test_t, copy_puts_every_address_with_the_clicked_one_last) {
    page_doubles_t doubles;
    connect_page_t page(doubles.parts());
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    page.copy_addresses(entry(123456789));
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    EXPECT_STREQ(text, "123456789");
    g_free(text);

    doubles.panel.selected = {entry(2), entry(3)};
    page.copy_addresses(entry(1));
    text = gtk_clipboard_wait_for_text(clipboard);
    EXPECT_STREQ(text, "2;3;1");
    g_free(text);
}

TEST_F(connect_page_gui_test_t, overlay_hides_the_panel_until_it_closes) {
    page_doubles_t doubles;
    connect_page_t page(doubles.parts());
    GtkWidget* panel = gtk_label_new("panel");
    page.set_panel_widget(panel);
    GtkWidget* window = test::show_in_window(page.widget(), 400, 300);

    const dimmer_t& dimmer = page.dimmer();
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(dimmer)));
    GtkWidget* dialog = gtk_label_new("tunnel dialog");
    page.present_overlay(dialog, false);
    EXPECT_TRUE(page.has_overlay());
    EXPECT_FALSE(gtk_widget_get_visible(panel));
    // An opaque grey stands in for the panel; the dialog sits centred.
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(dimmer)));
    EXPECT_EQ(dimmer.colour(), base::color_t::make(128, 128, 128, 255));
    EXPECT_DOUBLE_EQ(dimmer.opacity(), 1.0);
    EXPECT_EQ(gtk_widget_get_halign(dialog), GTK_ALIGN_CENTER);
    EXPECT_EQ(gtk_widget_get_valign(dialog), GTK_ALIGN_CENTER);
    page.close_overlay();
    EXPECT_FALSE(page.has_overlay());
    EXPECT_TRUE(gtk_widget_get_visible(panel));
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(dimmer)));

    page.present_overlay(gtk_label_new("translucent"), true);
    EXPECT_TRUE(gtk_widget_get_visible(panel));
    EXPECT_EQ(dimmer.colour(), base::color_t::make(0, 0, 0, 255));
    EXPECT_DOUBLE_EQ(dimmer.opacity(), 0.3);
    test::pump(20);
    test::write_screenshot(window, "connect_page_dimmed");
    // A second dialog replaces the first, which leaves the page.
    GtkWidget* second = gtk_label_new("second");
    page.present_overlay(second, false);
    EXPECT_EQ(gtk_widget_get_parent(second), page.widget());
    page.close_overlay();
    gtk_container_remove(GTK_CONTAINER(window), page.widget());
    gtk_widget_destroy(window);
}

class connect_page_look_t : public test::gui_app_test_t {};

// PNG bytes of a small red picture, as a custom client embeds its logo.
std::vector<uint8_t> logo_png(int width, int height) {
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(picture, 0xff0000ff);
    gchar* bytes = nullptr;
    gsize length = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(picture, &bytes, &length, "png", nullptr, nullptr));
    std::vector<uint8_t> out(bytes, bytes + length);
    g_free(bytes);
    g_object_unref(picture);
    return out;
}

TEST_F(connect_page_look_t, banner_and_custom_logo_stand_above_the_panel) {
    struct case_t {
        const char* label;
        std::vector<uint8_t> logo;
        bool logo_shown;
        const char* banner;
        int panel_top;  // where the panel starts
    };
    const std::vector<uint8_t> junk{'P', 'N', 'G', 0, 1, 2};
    const case_t cases[] = {
        {"plain", {}, false, "", 0},
        {"banner text", {}, false, "**Hello**", 30},
        // 5 pixels around the row and around the image.
        {"logo", logo_png(40, 20), true, "", 30},
        {"logo that does not decode", junk, false, "", 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        page_doubles_t doubles;
        connect_page_parts_t parts = doubles.parts();
        parts.app = app_.get();
        parts.logo = c.logo;
        connect_page_t page(parts);
        GtkWidget* panel = gtk_label_new("panel");
        page.set_panel_widget(panel);
        ASSERT_NE(page.banner(), nullptr);
        if (*c.banner)
            page.banner()->set_text(base::string_t(c.banner));
        GtkWidget* window = test::show_in_window(page.widget(), 400, 300);
        EXPECT_EQ(page.logo() != nullptr, c.logo_shown);
        if (c.logo_shown) {
            EXPECT_TRUE(gtk_widget_get_mapped(page.logo()));
            GtkAllocation logo;
            gtk_widget_get_allocation(page.logo(), &logo);
            EXPECT_EQ(logo.x, 5);
            EXPECT_EQ(logo.y, 5);
            EXPECT_EQ(logo.width, 40);
        }
        EXPECT_EQ(gtk_widget_get_visible(widget_gtk(*page.banner())), *c.banner != 0);
        GtkAllocation at;
        gtk_widget_get_allocation(panel, &at);
        EXPECT_EQ(at.y, c.panel_top);
        if (c.logo_shown)
            test::write_screenshot(window, "connect_page_logo");
        gtk_container_remove(GTK_CONTAINER(window), page.widget());
        gtk_widget_destroy(window);
    }
}

TEST_F(connect_page_gui_test_t, vpn_state_from_a_worker_changes_nothing_until_the_gui_loop_runs) {
    page_doubles_t doubles;
    auto page = std::make_unique<connect_page_t>(doubles.parts());
    std::thread([&] { page->set_vpn_available(true); }).join();
    EXPECT_FALSE(page->vpn_available());
    EXPECT_TRUE(doubles.log.empty());
    ASSERT_TRUE(test::pump_until([&] { return page->vpn_available(); }));
    EXPECT_EQ(doubles.log,
              (std::vector<std::string>{"bar_vpn_available(1)", "panel_vpn_available(1)"}));

    // A page destroyed while a change is queued runs none of it.
    std::thread([&] { page->set_vpn_available(false); }).join();
    page.reset();
    test::pump(20);
    EXPECT_EQ(doubles.log.size(), 2u);
}

}  // namespace
}  // namespace ui::main
