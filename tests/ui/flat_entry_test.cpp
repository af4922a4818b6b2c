// The flat address entry: keys, caret colour and font CSS, the image at
// position 0, image operations before any image, the click mask.
#include "ui/flat_entry.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/button.h"
#include "ui/css.h"
#include "ui/images.h"

namespace ui {
namespace {

class flat_entry_test_t : public test::gui_test_t {};

TEST_F(flat_entry_test_t, enter_calls_activate_then_key_and_read_only_calls_nothing) {
    flat_image_entry_t entry;
    std::string log;
    entry.on_activate([&] { log += "activate "; });
    entry.on_key_release([&](GtkWidget*, GdkEvent*) { log += "key "; });
    GtkWidget* window = test::show_in_window(widget_gtk(entry), 300, -1);
    test::focus_widget(entry.field());
    struct case_t {
        bool editable;
        unsigned long keysym;
        const char* expected;
    };
    const case_t cases[] = {{true, GDK_KEY_Return, "activate key "},
                            {true, GDK_KEY_KP_Enter, "activate key "},
                            {true, GDK_KEY_a, "key "},
                            {false, GDK_KEY_Return, ""}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.expected);
        entry.set_editable(c.editable);
        if (c.editable)
            test::focus_widget(entry.field());
        log.clear();
        test::xtest_key(c.keysym);
        EXPECT_EQ(log, c.expected);
    }
    gtk_widget_destroy(window);
}

TEST_F(flat_entry_test_t, caret_and_font_css) {
    flat_image_entry_t entry;
    const std::string rule2 = "box#qx_flat_image_entry > entry#qx_entry {";
    std::string css = entry.css().c_str();
    EXPECT_EQ(css.rfind("box#qx_flat_image_entry { border: 2px solid #E6E6E6;", 0), 0u) << css;
    EXPECT_NE(css.find(rule2 + "  border: 0px"), std::string::npos) << css;
    EXPECT_NE(css.find("caret-color: #000000}"), std::string::npos);
    entry.set_caret_visible(false);
    EXPECT_NE(std::string(entry.css().c_str()).find("caret-color: #FFFFFF}"), std::string::npos);
    entry.set_editable(true);
    entry.set_font(base::string_t("DejaVu Sans Light 12"));
    css = entry.css().c_str();
    EXPECT_NE(css.find(rule2 + " font-family: \"DejaVu Sans\""), std::string::npos) << css;
    EXPECT_NE(css.find("caret-color: #000000}"), std::string::npos);
    // Both providers hold the sheet and refuse appended declarations.
    EXPECT_TRUE(entry.css_provider()->locked());
    EXPECT_TRUE(entry.filter().css_provider()->locked());
}

TEST_F(flat_entry_test_t, image_goes_first_once_and_operations_wait_for_it) {
    flat_image_entry_t entry;
    entry.show_image();  // no image yet: nothing, no critical
    entry.hide_image();
    entry.set_image_no_show_all(true);
    entry.set_image_tooltip(base::string_t("x"));
    entry.set_image_background(1, 2, 3);
    int clicks = 0;
    entry.on_image_clicked([&](GtkWidget*, GdkEvent*) { return bool(++clicks < 0); });
    entry.set_image_if(nullptr);

    push_button_t go(46, 151, 62), more(46, 151, 62);
    entry.pack_start(go);
    entry.set_image_data(images::screen);
    entry.pack_start(more);
    entry.set_image_data(images::test_marker);
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget_gtk(entry)));
    EXPECT_EQ(g_list_length(children), 4u);  // holder, entry, go, more
    EXPECT_EQ(children->data, widget_gtk(entry.image_holder()));
    g_list_free(children);

    entry.on_image_clicked([&](GtkWidget*, GdkEvent*) { return bool(++clicks < 0); });
    EXPECT_EQ(gtk_widget_get_events(widget_gtk(entry.image_holder())),
              GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    GtkWidget* window = test::show_in_window(widget_gtk(entry), 300, -1);
    test::xtest_click(widget_gtk(entry.image_holder()), 1);
    EXPECT_EQ(clicks, 1);
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace ui
