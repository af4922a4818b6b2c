// The settings window's frame: pages built once, selection by click and by
// id, the header title on one or two lines, scrolling, the red titles.
#include "ui/settings_frame.h"

#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/ui/ui_fixture.h"
#include "ui/images.h"

namespace ui {
namespace {

class settings_frame_test_t : public test::gui_test_t {};

struct owner_t : settings_frame_owner_t {
    int changes = 0;
    void on_page_changed() override { ++changes; }
};

// A page of `rows` labels; counts its builds.
struct page_t : settings_page_t {
    int builds = 0;
    int rows;
    explicit page_t(int r = 1) : rows(r) {}
    void build(settings_page_holder_t& holder) override {
        ++builds;
        for (int i = 0; i < rows; ++i) {
            GtkWidget* l = gtk_label_new(("row " + std::to_string(i)).c_str());
            gtk_widget_set_size_request(l, -1, 40);
            gtk_box_pack_start(GTK_BOX(widget_gtk(holder.inner())), l, FALSE, FALSE, 0);
        }
    }
};

std::string text_of(label_t& label) { return gtk_label_get_text(label_gtk(label)); }

TEST_F(settings_frame_test_t, pages_are_built_once_and_selected_by_click) {
    owner_t owner;
    settings_frame_t frame(&owner);
    frame.set_title(base::string_t("Settings"));
    base::ref_ptr_t<page_t> pages[] = {new page_t, new page_t(60), new page_t};
    const char* titles[] = {"General", "Security", "Advanced"};
    EXPECT_EQ(frame.add_page_from_images(base::string_t(titles[0]), images::screen,
                                         images::check_on, pages[0], 4),
              0u);
    EXPECT_EQ(owner.changes, 1);  // the first page is selected at once
    for (uint32_t i = 1; i < 3; ++i)
        EXPECT_EQ(frame.add_page_from_images(base::string_t(titles[i]), images::screen,
                                             embedded_image_t{}, pages[i], uint8_t(7)),
                  i);
    frame.add_gap(-1, 30);
    EXPECT_EQ(owner.changes, 1);
    for (const base::ref_ptr_t<page_t>& p : pages)
        EXPECT_EQ(p->builds, 1);
    EXPECT_EQ(frame.current_index(), 0u);
    EXPECT_EQ(text_of(frame.page_title()), "General");

    GtkWidget* window = test::show_in_window(widget_gtk(frame), 800, 400);
    settings_page_holder_t& second = *frame.entry_at(1).holder;
    test::xtest_click(widget_gtk(second.nav_item()), 1);
    EXPECT_EQ(frame.current_index(), 1u);
    EXPECT_EQ(owner.changes, 2);
    EXPECT_EQ(text_of(frame.page_title()), "Security");
    EXPECT_TRUE(second.nav_item().selected());
    EXPECT_FALSE(frame.entry_at(0).holder->nav_item().selected());
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(*frame.entry_at(0).holder)));
    EXPECT_EQ(gtk_widget_get_parent(widget_gtk(second)), widget_gtk(frame.viewport()));
    GtkAllocation a;
    gtk_widget_get_allocation(widget_gtk(second), &a);
    EXPECT_GE(a.width, 550);
    // The tall page scrolls: its adjustment reaches past the window.
    GtkAdjustment* v =
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(widget_gtk(frame.scroller())));
    EXPECT_GT(gtk_adjustment_get_upper(v), gtk_adjustment_get_page_size(v));

    // Clicking the current page only tells the owner again.
    test::xtest_click(widget_gtk(second.nav_item()), 1);
    EXPECT_EQ(owner.changes, 3);
    EXPECT_EQ(gtk_widget_get_parent(widget_gtk(second)), widget_gtk(frame.viewport()));

    // The selected item's bar and the titles are red.
    test::pump(50);
    cairo_surface_t* s = test::render(widget_gtk(second.nav_item()));
    EXPECT_EQ(test::pixel(s, 8, cairo_image_surface_get_height(s) / 2), 0xFC4236u);
    cairo_surface_destroy(s);
    test::write_screenshot(window, "settings-frame");
    gtk_widget_destroy(window);
}

TEST_F(settings_frame_test_t, lookups_by_id_and_failures) {
    settings_frame_t frame(nullptr);
    EXPECT_THROW(frame.current_page(), base::invalid_argument_exception_t);
    EXPECT_THROW(frame.current_holder(), base::invalid_argument_exception_t);
    EXPECT_FALSE(frame.select_page_by_id(3));
    base::ref_ptr_t<page_t> a(new page_t), b(new page_t), c(new page_t);
    frame.add_page(base::string_t("A"), nullptr, nullptr, a, 3);
    frame.add_page(base::string_t("B"), nullptr, nullptr, b, 5);
    frame.add_page(base::string_t("C"), nullptr, nullptr, c, 5);
    EXPECT_FALSE(frame.select_page_by_id(9));
    EXPECT_EQ(frame.current_index(), 0u);
    EXPECT_TRUE(frame.select_page_by_id(0x105));  // the low 8 bits: 5, the first of two
    EXPECT_EQ(frame.current_index(), 1u);
    EXPECT_EQ(frame.current_page().get(), b.get());
    EXPECT_EQ(frame.find_page(3).get(), a.get());
    EXPECT_EQ(frame.find_holder(5).get(), frame.entry_at(1).holder.get());
    EXPECT_EQ(frame.find_page(4).get(), nullptr);
    // Six pages: the first five stay as they were.
    for (int i = 0; i < 3; ++i)
        frame.add_page(base::string_t("more"), nullptr, nullptr, new page_t, 20);
    EXPECT_EQ(frame.page_count(), 6u);
    EXPECT_EQ(frame.entry_at(0).page.get(), a.get());
    EXPECT_EQ(frame.current_index(), 1u);
}

// Built when selected: only the shown page is built, each page once, and
// a page is built before its holder is shown.
TEST_F(settings_frame_test_t, pages_built_when_selected_are_built_once_on_first_show) {
    settings_frame_t frame(nullptr);
    frame.build_pages_when_selected(true);
    base::ref_ptr_t<page_t> pages[] = {new page_t, new page_t(3), new page_t};
    for (uint32_t i = 0; i < 3; ++i)
        frame.add_page(base::string_t("page"), nullptr, nullptr, pages[i], uint8_t(i + 1));
    frame.add_page(base::string_t("empty"), nullptr, nullptr, nullptr, 9);
    EXPECT_EQ(pages[0]->builds, 1);
    EXPECT_EQ(pages[1]->builds, 0);
    EXPECT_EQ(pages[2]->builds, 0);
    ASSERT_TRUE(frame.select_page_by_id(2));
    EXPECT_EQ(pages[1]->builds, 1);
    // Three rows in the shown holder.
    GList* rows =
        gtk_container_get_children(GTK_CONTAINER(widget_gtk(frame.entry_at(1).holder->inner())));
    EXPECT_EQ(g_list_length(rows), 3u);
    g_list_free(rows);
    for (uint32_t id : {1u, 2u, 1u, 9u})
        ASSERT_TRUE(frame.select_page_by_id(id));
    EXPECT_EQ(pages[0]->builds, 1);
    EXPECT_EQ(pages[1]->builds, 1);
    EXPECT_EQ(pages[2]->builds, 0);
    EXPECT_EQ(frame.current_index(), 3u);
}

TEST_F(settings_frame_test_t, header_title_breaks_at_its_first_blank) {
    settings_frame_t frame(nullptr);
    struct row_t {
        const char* title;
        const char* line1;
        const char* line2;
        bool second_visible;
    };
    for (const row_t& row : {row_t{"Settings", "Settings", "", false},
                             row_t{"Global settings here", "Global", " settings here", true},
                             row_t{"Extraordinarily_long", "Extraordinarily_long", "", true},
                             row_t{"sixteen_bytes_ok", "sixteen_bytes_ok", "", false}}) {
        SCOPED_TRACE(row.title);
        frame.set_title(base::string_t(row.title));
        EXPECT_EQ(text_of(frame.title_line1()), row.line1);
        if (row.second_visible) {
            EXPECT_EQ(text_of(frame.title_line2()), row.line2);
        }
        EXPECT_EQ(bool(gtk_widget_get_visible(widget_gtk(frame.title_line2()))),
                  row.second_visible);
    }
}

TEST_F(settings_frame_test_t, an_item_without_selected_icon_shows_its_icon_both_ways) {
    pixbuf_holder_t icon;
    ASSERT_TRUE(pixbuf_from_data(icon, images::screen, -1, -1));
    settings_nav_item_t item(pixbuf_gdk(icon), nullptr);
    for (bool selected : {true, false}) {
        item.set_selected(selected);
        EXPECT_EQ(gtk_image_get_pixbuf(image_gtk(item.selected_icon())), pixbuf_gdk(icon));
        EXPECT_EQ(gtk_image_get_pixbuf(image_gtk(item.normal_icon())), pixbuf_gdk(icon));
    }
}

}  // namespace
}  // namespace ui
