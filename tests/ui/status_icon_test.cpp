// The tray icon holder: its connections reach the handlers while it lives
// and never after.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>

#include <memory>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/widget.h"

namespace ui {
namespace {

class status_icon_test_t : public test::gui_test_t {};

TEST_F(status_icon_test_t, handlers_run_while_the_holder_lives_and_not_after) {
    GtkStatusIcon* icon = gtk_status_icon_new();
    g_object_ref(icon);  // the test's own, to emit after the holder is gone
    int activations = 0, popups = 0;
    uint32_t button = 0;
    GObject* held_during_call = nullptr;
    {
        auto holder = std::make_unique<status_icon_t>();
        holder->set_icon(icon);  // takes over gtk_status_icon_new's reference
        holder->on_activate([&](gobject_holder_t& held) {
            ++activations;
            held_during_call = held.object();
        });
        holder->on_popup([&](GtkStatusIcon*, uint32_t b, uint32_t) {
            ++popups;
            button = b;
        });
        g_signal_emit_by_name(icon, "activate");
        g_signal_emit_by_name(icon, "popup-menu", 3u, 0u);
        EXPECT_EQ(activations, 1);
        EXPECT_EQ(held_during_call, G_OBJECT(icon));
        EXPECT_EQ(popups, 1);
        EXPECT_EQ(button, 3u);
        // A second activate handler replaces the first.
        holder->on_activate([&](gobject_holder_t&) { activations += 10; });
        g_signal_emit_by_name(icon, "activate");
        EXPECT_EQ(activations, 11);
    }
    EXPECT_EQ(G_OBJECT(icon)->ref_count, 1u);  // the holder dropped its own
    g_signal_emit_by_name(icon, "activate");
    g_signal_emit_by_name(icon, "popup-menu", 1u, 0u);
    EXPECT_EQ(activations, 11);
    EXPECT_EQ(popups, 1);
    g_object_unref(icon);
}

TEST_F(status_icon_test_t, cursor_is_set_on_a_realised_widget_only) {
    widget_t unrealised(gtk_event_box_new());
    widget_set_cursor(unrealised, GDK_HAND2);  // no window: nothing, no warning
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_size_request(box, 20, 20);
    widget_t shown(box);
    GtkWidget* window = test::show_in_window(box);
    widget_set_cursor_type(shown, GDK_HAND2);
    GdkCursor* cursor = gdk_window_get_cursor(gtk_widget_get_window(box));
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(gdk_cursor_get_cursor_type(cursor), GDK_HAND2);
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace ui
