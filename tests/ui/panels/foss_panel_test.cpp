// The open-source notices: the built-in text's framed headings, the panel
// returning to the first line when shown again, and its fixed column in a
// narrow window.
#include "ui/panels/foss_panel.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui::panels {
namespace {

TEST(foss_notices, each_library_stands_under_a_framed_heading) {
    const std::string text(foss_notices_text(), foss_notices_size());
    ASSERT_TRUE(g_utf8_validate(text.data(), gssize(text.size()), nullptr));
    const std::string rule(68, '=');
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::vector<std::string> libraries;
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
        if (lines[i] != "/*" + rule)
            continue;
        const std::string& title = lines[i + 1];
        EXPECT_EQ(title.size(), 70u) << title;
        EXPECT_EQ(title.substr(0, 4), "  = ");
        EXPECT_EQ(title.back(), '=');
        EXPECT_EQ(lines[i + 2], "  " + rule + "*/");
        libraries.push_back(title.substr(4, title.find(" License") - 4));
    }
    // The libraries every build links are there (their packages are build
    // dependencies).
    for (const char* needed : {"OpenSSL", "zlib", "GTK", "libX11"})
        EXPECT_NE(std::find(libraries.begin(), libraries.end(), needed), libraries.end()) << needed;
}

class foss_panel_test_t : public test::gui_app_test_t {};

TEST_F(foss_panel_test_t, shown_again_it_starts_at_the_first_line_and_keeps_its_column) {
    foss_panel_t panel(*app_);
    EXPECT_STREQ(panel.title().text.c_str(), "Open-source notices");
    EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(panel.text_view())));
    GtkWidget* window = test::show_in_window(widget_gtk(panel), 400, 500);
    test::pump(20);
    EXPECT_GE(gtk_widget_get_allocated_width(panel.column()), foss_panel_t::column_width);

    GtkAdjustment* v = panel.vertical();
    gtk_adjustment_set_value(v, gtk_adjustment_get_upper(v));
    test::pump(10);
    EXPECT_GT(gtk_adjustment_get_value(v), 0.0);
    panel.on_shown();
    EXPECT_EQ(gtk_adjustment_get_value(v), 0.0);
    test::pump(20);
    test::write_screenshot(window, "foss_panel");
    gtk_container_remove(GTK_CONTAINER(window), widget_gtk(panel));
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace ui::panels
