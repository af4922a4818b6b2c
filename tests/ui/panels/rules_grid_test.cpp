// The tunnel rules grid over a real editor: where captions, headers, rows
// and the add button stand as groups appear and vanish, the backward
// column order, the conflict look, what typing may put into an entry, the
// handlers' first reports, and a row removed by its own icon.
#include "ui/panels/rules_grid.h"

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/text/text_format.h"
#include "tests/ui/panels/rules_lists.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui::panels {
namespace {

class rules_grid_test_t : public test::gui_app_test_t {
protected:
    void TearDown() override {
        if (window_ != nullptr) {
            gtk_container_remove(GTK_CONTAINER(window_), widget_gtk(*grid_));
            gtk_widget_destroy(window_);
        }
        grid_.reset();
        editor_.reset();
        test::gui_app_test_t::TearDown();
    }

    void make(uint8_t direction, const tunnel::tcp_tunnel_rules_t& rules) {
        editor_ = std::make_unique<tunnel::tcp_tunnel_rules_editor_t>(rules);
        grid_ = new tcp_tunnel_rules_grid_t(*app_, *editor_, direction);
    }
    void show() { window_ = test::show_in_window(widget_gtk(*grid_)); }

    // One word per grid row, top down: "c0"/"h0" caption and headers of a
    // group, "r1.0" rule 0 of group 1, "add" the add button.
    std::string layout() {
        std::map<GtkWidget*, std::string> names;
        for (uint32_t g = 0; g < 2; ++g) {
            names[widget_gtk(grid_->caption(g))] = "c" + std::to_string(g);
            names[widget_gtk(grid_->header(g, 0))] = "h" + std::to_string(g);
            for (uint32_t i = 0; i < grid_->row_count(g); ++i)
                names[widget_gtk(grid_->row(g, i).remove_icon())] =
                    "r" + std::to_string(g) + "." + std::to_string(i);
        }
        names[widget_gtk(grid_->add_button())] = "add";
        std::map<int, std::string> rows;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget_gtk(*grid_)));
        for (GList* c = children; c != nullptr; c = c->next) {
            GtkWidget* child = GTK_WIDGET(c->data);
            const auto it = names.find(child);
            if (it == names.end())
                continue;
            int top = -1;
            gtk_container_child_get(GTK_CONTAINER(widget_gtk(*grid_)), child, "top-attach", &top,
                                    nullptr);
            EXPECT_EQ(rows.count(top), 0u) << "two named widgets in row " << top;
            rows[top] = it->second;
        }
        g_list_free(children);
        std::string out;
        int expected = 0;
        for (const auto& [top, name] : rows) {
            EXPECT_EQ(top, expected++) << "gap before " << name;
            out += (out.empty() ? "" : " ") + name;
        }
        return out;
    }
    int column_of(widget_t& widget) {
        int left = -1;
        gtk_container_child_get(GTK_CONTAINER(widget_gtk(*grid_)), widget_gtk(widget),
                                "left-attach", &left, nullptr);
        return left;
    }

    std::unique_ptr<tunnel::tcp_tunnel_rules_editor_t> editor_;
    base::ref_ptr_t<tcp_tunnel_rules_grid_t> grid_;
    GtkWidget* window_ = nullptr;
};

TEST_F(rules_grid_test_t, groups_open_above_and_close_with_their_last_rule) {
    make(0, test::rules_of(0, 1234567, "bob@example.org", "8080@localhost:80,8081@db:5432,"));
    EXPECT_EQ(layout(), "c1 h1 r1.0 r1.1 add");
    EXPECT_STREQ(
        grid_->caption(1).text.c_str(),
        (base::string_t("Forward tunnels for ") + base::format_thousands(1234567)).c_str());

    // With an alias known, a new rule is an alias rule: group 0 opens on
    // top and pushes the client-ID group down.
    editor_->add_row();
    EXPECT_EQ(layout(), "c0 h0 r0.0 c1 h1 r1.0 r1.1 add");
    EXPECT_STREQ(grid_->caption(0).text.c_str(), "Forward tunnels for bob@example.org");
    editor_->add_row();
    EXPECT_EQ(layout(), "c0 h0 r0.0 r0.1 c1 h1 r1.0 r1.1 add");

    editor_->delete_row(1, 0);
    EXPECT_EQ(layout(), "c0 h0 r0.0 r0.1 c1 h1 r1.0 add");
    EXPECT_STREQ(grid_->row(1, 0).source_port().text().c_str(), "8081");
    editor_->delete_row(1, 0);
    EXPECT_EQ(layout(), "c0 h0 r0.0 r0.1 add");
    editor_->delete_row(0, 0);
    editor_->delete_row(0, 0);
    // The editor never leaves a list empty: a blank alias rule is back.
    EXPECT_EQ(layout(), "c0 h0 r0.0 add");
    EXPECT_STREQ(grid_->row(0, 0).host().text().c_str(), "localhost");
}

TEST_F(rules_grid_test_t, each_direction_keeps_the_local_side_on_the_left) {
    struct case_t {
        uint8_t direction;
        int source, arrow, host, target;
        const char* headers[3];
        bool tip_right;
    };
    const case_t cases[] = {
        {0, 0, 1, 2, 3, {"Local port", "Remote host", "Remote port"}, true},
        {1, 3, 2, 0, 1, {"Local host", "Local port", "Remote port"}, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(int(c.direction));
        make(c.direction, test::rules_of(c.direction, 42, "", "2222@localhost:22,"));
        tcp_tunnel_rule_row_t& row = grid_->row(1, 0);
        EXPECT_EQ(column_of(row.source_port()), c.source);
        EXPECT_EQ(column_of(row.arrow()), c.arrow);
        EXPECT_EQ(column_of(row.host()), c.host);
        EXPECT_EQ(column_of(row.target_port()), c.target);
        EXPECT_EQ(column_of(row.remove_icon()), 4);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_STREQ(grid_->header(1, i).text.c_str(), c.headers[i]);
        EXPECT_STREQ(row.source_port().text().c_str(), "2222");
        EXPECT_STREQ(row.target_port().text().c_str(), "22");

        // The arrow's head is drawn at the end it points to.
        GdkPixbuf* arrow = gtk_image_get_pixbuf(GTK_IMAGE(widget_gtk(row.arrow())));
        ASSERT_NE(arrow, nullptr);
        const guchar* pixels = gdk_pixbuf_get_pixels(arrow);
        const int stride = gdk_pixbuf_get_rowstride(arrow),
                  channels = gdk_pixbuf_get_n_channels(arrow);
        ASSERT_EQ(channels, 4);
        const auto alpha = [&](int x, int y) { return pixels[y * stride + x * channels + 3]; };
        // Above the dotted shaft: only the head reaches row 5.
        EXPECT_EQ(alpha(11, 5) > 128, c.tip_right);
        EXPECT_EQ(alpha(4, 5) > 128, !c.tip_right);
        grid_.reset();
    }
}

TEST_F(rules_grid_test_t, conflicting_rows_turn_red_until_the_conflict_is_gone) {
    make(0, test::rules_of(0, 42, "", "8080@localhost:80,8080@localhost:81,9090@web:90,"));
    const auto looks = [&] {
        std::string out;
        for (uint32_t i = 0; i < grid_->row_count(1); ++i) {
            tcp_tunnel_rule_row_t& row = grid_->row(1, i);
            const bool red_border =
                std::string(row.host().css_rule().c_str()).find("FB4137") != std::string::npos;
            EXPECT_EQ(red_border, row.error_look());
            out += row.error_look() ? 'x' : '.';
        }
        return out;
    };
    EXPECT_EQ(looks(), "xx.");
    uint32_t warnings = 0;
    grid_->on_warnings([&](uint32_t bits) { warnings = bits; });
    EXPECT_EQ(warnings, i_tcp_tunnel_rules_view_t::flag_conflict);

    // Typing the same target ends the conflict; typing through the entry
    // goes through the editor.
    grid_->row(1, 1).target_port().set_text(base::string_t("80"));
    EXPECT_STREQ(editor_->rules().at(1).target_port_text().c_str(), "80");
    EXPECT_EQ(looks(), "...");
    EXPECT_EQ(warnings, 0u);
}

TEST_F(rules_grid_test_t, text_the_editor_refuses_never_reaches_an_entry) {
    struct case_t {
        const char* field;
        const char* typed;   // into the emptied entry
        const char* shown;   // the entry afterwards
        const char* stored;  // the editor's rule afterwards
    };
    const case_t cases[] = {
        {"source", "a", "", ""},
        {"source", "70000", "", ""},
        {"source", "0", "", ""},
        {"source", "8080", "8080", "8080"},
        {"source", "#1F", "#1F", "#1F"},
        {"target", "-1", "", ""},
        {"target", "443", "443", "443"},
        // An emptied host is kept as "localhost" behind an empty entry.
        {"host", "ex ample", "", "localhost"},
        {"host", "h\xc3\xa9te", "", "localhost"},
        {"host", "db-1.lan_x", "db-1.lan_x", "db-1.lan_x"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " '" + c.typed + "'");
        make(0, test::rules_of(0, 42, "", ""));
        tcp_tunnel_rule_row_t& row = grid_->row(1, 0);
        const std::string field = c.field;
        entry_t& entry = field == "source" ? row.source_port()
                         : field == "host" ? row.host()
                                           : row.target_port();
        entry.set_text(base::string_t());
        entry.set_text(base::string_t(c.typed));
        EXPECT_STREQ(entry.text().c_str(), c.shown);
        const tunnel::tcp_tunnel_rule_t& rule = editor_->rules().at(0);
        const base::string_t& stored = field == "source" ? rule.listen_port_text()
                                       : field == "host" ? rule.target_host()
                                                         : rule.target_port_text();
        EXPECT_STREQ(stored.c_str(), c.stored);
        grid_.reset();
    }
}

TEST_F(rules_grid_test_t, handlers_hear_the_current_state_when_set) {
    make(1, test::rules_of(1, 42, "", "8080@localhost:80,"));
    // An emptied target port leaves the rule incomplete.
    grid_->row(1, 0).target_port().set_text(base::string_t());
    std::vector<std::string> heard;
    grid_->on_valid([&](bool valid) { heard.push_back(valid ? "valid" : "invalid"); });
    grid_->on_warnings([&](uint32_t bits) { heard.push_back("warn " + std::to_string(bits)); });
    grid_->on_layout_changed([&] { heard.push_back("layout"); });
    EXPECT_EQ(heard, (std::vector<std::string>{"invalid", "warn 1"}));
    heard.clear();
    // Setting a text empties the entry first: the editor may report the
    // step in between, the last report is the outcome.
    grid_->row(1, 0).target_port().set_text(base::string_t("80"));
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(heard.end() - 2, heard.end()),
              (std::vector<std::string>{"valid", "warn 0"}));
    heard.clear();
    editor_->add_row();
    EXPECT_EQ(heard.front(), "layout");
}

TEST_F(rules_grid_test_t, rows_outside_the_shown_groups_are_ignored_or_refused) {
    make(0, test::rules_of(0, 42, "", "8080@localhost:80,"));
    const std::string before = layout();
    grid_->add_row(2, base::string_t("1"), base::string_t("h"), base::string_t("2"));
    grid_->remove_row(2, 0);
    grid_->remove_row(1, 5);
    grid_->set_row_texts(1, 5, base::string_t("1"), base::string_t("h"), base::string_t("2"));
    grid_->set_row_state(2, 0, 2);
    EXPECT_EQ(layout(), before);
    EXPECT_THROW(grid_->set_row_state(1, 1, 2), base::invalid_argument_exception_t);
    // An unknown state changes nothing.
    grid_->set_row_state(1, 0, 2);
    grid_->set_row_state(1, 0, 7);
    EXPECT_TRUE(grid_->row(1, 0).error_look());
}

TEST_F(rules_grid_test_t, a_rule_removed_by_its_own_icon_goes_and_a_blank_one_follows) {
    make(0, test::rules_of(0, 42, "", "8080@localhost:80,9090@web:90,"));
    show();
    test::xtest_click(widget_gtk(grid_->row(1, 0).remove_icon()), 1);
    EXPECT_EQ(layout(), "c1 h1 r1.0 add");
    EXPECT_STREQ(grid_->row(1, 0).source_port().text().c_str(), "9090");
    // The last rule: the editor puts a blank one in its place while the
    // clicked icon's handler is still running.
    test::xtest_click(widget_gtk(grid_->row(1, 0).remove_icon()), 1);
    test::pump(20);
    EXPECT_EQ(layout(), "c1 h1 r1.0 add");
    EXPECT_STREQ(grid_->row(1, 0).source_port().text().c_str(), "");
    EXPECT_EQ(editor_->rules().count(), 1u);

    test::xtest_click(widget_gtk(grid_->add_button()), 1);
    EXPECT_EQ(layout(), "c1 h1 r1.0 r1.1 add");
    test::expect_golden_screenshot(window_, QX_UI_PANELS_GOLDEN_DIR, "rules_grid_forward");
}

}  // namespace
}  // namespace ui::panels
