#include "ui/main/tray_icon.h"

#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui::main {
namespace {

struct recording_listener_t : i_tray_listener_t {
    void on_quit() override { calls.push_back("quit"); }
    void on_new_session() override { calls.push_back("new session"); }
    std::vector<std::string> calls;
};

// The text of a menu entry: its label somewhere below the item.
std::string entry_text(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget))
        return gtk_label_get_text(GTK_LABEL(widget));
    std::string found;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c && found.empty(); c = c->next)
            found = entry_text(GTK_WIDGET(c->data));
        g_list_free(children);
    }
    return found;
}

std::vector<GtkWidget*> entries(GtkWidget* menu) {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c; c = c->next)
        out.push_back(GTK_WIDGET(c->data));
    g_list_free(children);
    return out;
}

// An encoded w x h PNG.
base::shared_buffer_t png_bytes(int w, int h) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    gdk_pixbuf_fill(pixbuf, 0xff0000ff);
    gchar* data = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    base::shared_buffer_t out = base::shared_buffer_t::from_bytes(data, uint32_t(size));
    g_free(data);
    return out;
}

class tray_icon_test_t : public test::gui_app_test_t {
protected:
    recording_listener_t listener_;
};

TEST_F(tray_icon_test_t, the_menu_reads_new_session_then_quit_and_each_reaches_the_role) {
    tray_icon_t tray(*app_, &listener_);
    tray.build(base::shared_buffer_t());
    const std::vector<GtkWidget*> items = entries(tray.menu());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(entry_text(items[0]), "New Session");
    EXPECT_EQ(entry_text(items[1]), "Quit");

    const struct {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> calls;
    } cases[] = {
        {"left click on the icon",
         [&] { g_signal_emit_by_name(tray.status_icon(), "activate"); },
         {"new session"}},
        {"New Session", [&] { gtk_menu_item_activate(GTK_MENU_ITEM(items[0])); }, {"new session"}},
        {"Quit", [&] { gtk_menu_item_activate(GTK_MENU_ITEM(items[1])); }, {"quit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listener_.calls.clear();
        c.act();
        test::pump(10);
        EXPECT_EQ(listener_.calls, c.calls);
    }
}

TEST_F(tray_icon_test_t, without_a_listener_the_commands_do_nothing) {
    tray_icon_t tray(*app_, nullptr);
    tray.build(base::shared_buffer_t());
    g_signal_emit_by_name(tray.status_icon(), "activate");
    for (GtkWidget* item : entries(tray.menu()))
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
    test::pump(10);
    SUCCEED();
}

TEST_F(tray_icon_test_t, a_custom_picture_replaces_the_built_in_icon) {
    const struct {
        const char* name;
        base::shared_buffer_t bytes;
        int width, height;  // 0: no picture
    } cases[] = {
        {"built-in", base::shared_buffer_t(), 16, 16},
        {"custom 24 x 22", png_bytes(24, 22), 24, 22},
        {"custom that does not decode", base::shared_buffer_t::from_bytes("not a picture", 13), 0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tray_icon_t tray(*app_, &listener_);
        tray.build(c.bytes);
        GdkPixbuf* shown = tray.pixbuf();
        if (c.width == 0) {
            EXPECT_EQ(shown, nullptr);
            continue;
        }
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(shown), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(shown), c.height);
    }
}

TEST_F(tray_icon_test_t, the_title_is_read_once_when_built) {
    ASSERT_TRUE(config_.store().set(7, "qx.ui.window_title", "Help <b>desk</b>"));
    tray_icon_t tray(*app_, &listener_);
    tray.build(base::shared_buffer_t());
    EXPECT_STREQ(gtk_status_icon_get_title(tray.status_icon()), "Help <b>desk</b>");
    gchar* tooltip = gtk_status_icon_get_tooltip_text(tray.status_icon());
    EXPECT_STREQ(tooltip, "Help desk");  // the markup is markup there
    g_free(tooltip);
    ASSERT_TRUE(config_.store().set(7, "qx.ui.window_title", "Other"));
    EXPECT_STREQ(gtk_status_icon_get_title(tray.status_icon()), "Help <b>desk</b>");
}

TEST_F(tray_icon_test_t, the_menu_pops_up_at_the_pointer) {
    tray_icon_t tray(*app_, &listener_);
    tray.build(base::shared_buffer_t());
    GtkWidget* anchor = test::show_in_window(gtk_label_new(""), 300, 200);
    test::xtest_move(anchor, 40, 40);
    tray.popup_menu();
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(tray.menu()); }));
    test::pump(50);
    test::write_screenshot(gtk_widget_get_toplevel(tray.menu()), "tray_menu");
    gtk_menu_popdown(GTK_MENU(tray.menu()));
    gtk_widget_destroy(anchor);
}

}  // namespace
}  // namespace ui::main
