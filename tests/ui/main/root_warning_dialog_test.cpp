#include "ui/main/root_warning_dialog.h"

#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/executor.h"
#include "ui/gui_app.h"

namespace ui::main {
namespace {

class root_warning_dialog_test_t : public test::gui_app_test_t {};

// Runs the main loop with `act` queued; true when the loop ended before
// the time limit did.
template <typename F>
bool loop_ends_after(F act) {
    struct state_t {
        F act;
        bool timed_out = false;
    } state{act};
    g_idle_add(
        +[](gpointer p) -> gboolean {
            static_cast<state_t*>(p)->act();
            return G_SOURCE_REMOVE;
        },
        &state);
    const guint limit = g_timeout_add(
        20000,
        +[](gpointer p) -> gboolean {
            static_cast<state_t*>(p)->timed_out = true;
            gui_quit_main_loop();
            return G_SOURCE_REMOVE;
        },
        &state);
    gui_run_main_loop();
    if (!state.timed_out)
        g_source_remove(limit);
    return !state.timed_out;
}

TEST_F(root_warning_dialog_test_t, ok_and_closing_the_window_both_end_the_loop) {
    for (const char* how : {"ok", "close"}) {
        SCOPED_TRACE(how);
        root_warning_dialog_t dialog(*app_);
        dialog.show();
        ASSERT_NE(dialog.window(), nullptr);
        test::pump_until([&] { return gtk_widget_get_mapped(dialog.window()); });
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog.window())), "Quenlix - Error");
        EXPECT_TRUE(loop_ends_after([&] {
            if (std::string(how) == "ok") {
                gtk_button_clicked(GTK_BUTTON(dialog.ok_button()));
            } else {
                GdkEvent* event = gdk_event_new(GDK_DELETE);
                event->any.window =
                    GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog.window())));
                gtk_main_do_event(event);
                gdk_event_free(event);
            }
        }));
    }
}

TEST_F(root_warning_dialog_test_t, long_text_wraps_at_words_and_the_window_grows) {
    root_warning_dialog_t dialog(*app_);
    dialog.show();
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(dialog.window()); }));
    test::pump(50);
    EXPECT_TRUE(gtk_label_get_line_wrap(GTK_LABEL(dialog.label())));
    EXPECT_EQ(gtk_label_get_line_wrap_mode(GTK_LABEL(dialog.label())), PANGO_WRAP_WORD);
    // Several lines: far taller than the one pixel asked for.
    EXPECT_GT(gtk_widget_get_allocated_height(dialog.window()), 60);
    test::write_screenshot(dialog.window(), "root_warning");
}

}  // namespace
}  // namespace ui::main
