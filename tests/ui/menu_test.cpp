// Menus: feature-gated entry texts, activation order, re-attaching items,
// popping down on destruction and sliding along the screen edge.
#include "ui/menu.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/images.h"

namespace ui {
namespace {

using menu_test_t = test::gui_app_test_t;

TEST_F(menu_test_t, gated_entries_say_why) {
    const std::string disallowed = translate(*app_, "qx.menu.disallowed").c_str();
    const std::string unsupported = translate(*app_, "qx.menu.unsupported").c_str();
    // A gated entry also looks and acts disabled.
    struct row_t {
        uint32_t state;
        bool with_app;
        const char* text;
        std::string shown;
        bool sensitive;
    };
    const row_t rows[] = {
        {0x0, true, "Copy", "Copy", true},
        {0xA, true, "Copy", "Copy (" + disallowed + ")", false},  // bit 0 clear
        {0xA, false, "Copy", "Copy", true},
        {0x3, true, "Copy", "Copy (" + unsupported + ")", false},
        {0x9, true, "Copy", "Copy", true},  // allowed, supported, disabled
        {0xB, true, "Copy", "Copy", true},
        {0x2, true, "", "before", true},  // empty: the label stays
        {0x0, true, "a <b>&", "a <b>&", true},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(testing::Message() << "state " << row.state << " text " << row.text);
        for (bool image : {false, true}) {
            SCOPED_TRACE(image ? "image item" : "plain item");
            GtkWidget* gtk_item = gtk_menu_item_new_with_label("before");
            std::unique_ptr<menu_item_t> item(image ? new image_menu_item_t(gtk_item)
                                                    : new menu_item_t(gtk_item));
            item->set_text(base::string_t(row.text), row.with_app ? app_.get() : nullptr,
                           row.state);
            EXPECT_EQ(item->text(), row.shown.c_str());
            EXPECT_EQ(bool(gtk_widget_get_sensitive(gtk_item)), row.sensitive);
            if (!row.sensitive) {
                // Once the feature is active again, so is the entry.
                item->set_text(base::string_t(row.text), app_.get(), 0xB);
                EXPECT_TRUE(gtk_widget_get_sensitive(gtk_item));
                item->set_text(base::string_t(row.text), app_.get(), row.state);
            }
            if (image) {
                // Shown literally, also with a colour span around it.
                auto* with_image = static_cast<image_menu_item_t*>(item.get());
                label_set_foreground(with_image->label(), base::string_t("#FF0000"));
                EXPECT_STREQ(gtk_label_get_text(label_gtk(with_image->label())), row.shown.c_str());
            }
            item.reset();
        }
    }
}

// A derived item's own operation runs before the owner's handler.
struct recording_item_t : image_menu_item_t {
    std::vector<std::string>* calls;
    recording_item_t(GtkWidget* item, std::vector<std::string>* c)
        : image_menu_item_t(item), calls(c) {}
    void activated() override { calls->push_back("item"); }
};

TEST_F(menu_test_t, activation_runs_the_item_before_the_owner) {
    std::vector<std::string> calls;
    recording_item_t item(gtk_menu_item_new_with_label("Paste"), &calls);
    item.on_activate(plain_handler_t([&](GObject*) { calls.push_back("owner"); }));
    gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(item)));
    EXPECT_EQ(calls, (std::vector<std::string>{"item", "owner"}));
    EXPECT_EQ(item.text(), "Paste");

    // Another GtkMenuItem: content installed again, its label gated anew.
    GtkWidget* other = gtk_menu_item_new_with_label("Share");
    item.attach_item(other, app_.get(), 0xA);
    EXPECT_EQ(item.text(),
              base::string_t::format("Share (%s)", translate(*app_, "qx.menu.disallowed").c_str()));
    GList* children = gtk_container_get_children(GTK_CONTAINER(other));
    ASSERT_EQ(g_list_length(children), 1u);
    EXPECT_EQ(children->data, widget_gtk(item.content()));
    g_list_free(children);
    calls.clear();
    gtk_menu_item_activate(GTK_MENU_ITEM(other));
    EXPECT_EQ(calls, (std::vector<std::string>{"item", "owner"}));
    item.set_image(images::screen);
    EXPECT_NE(gtk_image_get_pixbuf(image_gtk(item.image())), nullptr);
}

TEST_F(menu_test_t, slides_along_the_right_edge_and_pops_down_when_destroyed) {
    GtkWidget* window = test::show_in_window(gtk_label_new("anchor"), 200, 100);
    GdkRectangle workarea;
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &workarea);
    const int screen_width = workarea.x + workarea.width;
    auto menu = std::make_unique<menu_t>(gtk_menu_new());
    GdkAnchorHints hints = GdkAnchorHints(0);
    g_object_get(widget_gtk(*menu), "anchor-hints", &hints, nullptr);
    EXPECT_EQ(int(hints), GDK_ANCHOR_SLIDE_X | GDK_ANCHOR_SLIDE_Y);  // never flipped or shrunk
    EXPECT_FALSE(gtk_menu_get_reserve_toggle_size(GTK_MENU(widget_gtk(*menu))));
    std::vector<std::unique_ptr<menu_item_t>> items;
    for (const char* text : {"A fairly long first entry", "Second", "Third"}) {
        GtkWidget* gtk_item = gtk_menu_item_new_with_label(text);
        gtk_menu_shell_append(GTK_MENU_SHELL(widget_gtk(*menu)), gtk_item);
        items.emplace_back(new image_menu_item_t(gtk_item));
    }
    int popped = 0;
    menu->popped_up.connect(
        widget_gtk(*menu), "popped-up",
        popped_up_handler_t(
            [&](GtkMenu*, const GdkRectangle*, const GdkRectangle*, bool, bool) { ++popped; }));
    gtk_widget_show_all(widget_gtk(*menu));
    GdkRectangle at{screen_width - 5, 20, 1, 1};
    // The click that opens a context menu.
    GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
    click->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    click->button.button = 3;
    click->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(
        click, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_menu_popup_at_rect(GTK_MENU(widget_gtk(*menu)), gtk_widget_get_window(window), &at,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, click);
    gdk_event_free(click);
    test::pump(100);
    GtkWidget* top = gtk_widget_get_toplevel(widget_gtk(*menu));
    ASSERT_TRUE(gtk_widget_get_mapped(top));
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &x, &y);
    EXPECT_LE(x + gtk_widget_get_allocated_width(top), screen_width);
    EXPECT_EQ(popped, 1);
    g_object_ref(top);
    menu.reset();  // shown: popped down first
    test::pump(20);
    EXPECT_FALSE(gtk_widget_get_mapped(top));
    g_object_unref(top);
    items.clear();
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace ui
