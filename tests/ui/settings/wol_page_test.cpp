// The Wake-on-LAN page over real layer files and a recording group: typed
// IDs, the mode rows writing system.conf, the list following the mode, the
// edits of the list (blanks, hex, refused texts, a former ID kept when a
// row gets a new one), the 25-ID limit refused in place, and the lock.
#include "ui/settings/wol_page.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/settings/settings_fixture.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/settings_panel.h"

namespace settings {
namespace {

class recording_group_t final : public i_wol_group_t {
public:
    std::vector<uint32_t> group_ids() const override { return ids; }
    bool has_group_id(uint32_t id) const override {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    void add_group_id(uint32_t id) override { ids.push_back(id); }
    void remove_group_id(uint32_t id) override {
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    }
    std::vector<uint32_t> ids;
};

TEST(parse_wol_id, blanks_go_and_hex_needs_a_hash) {
    struct case_t {
        const char* text;
        bool ok;
        uint32_t id;
    };
    const case_t cases[] = {
        {" 12 34 ", true, 1234},
        {"#1F", true, 31},
        {"# 1f", true, 31},
        {"", false, 0},
        {"   ", false, 0},
        {"12a", false, 0},
        {"-5", false, 0},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"#100000000", false, 0},
        {"#FFFFFFFF", true, 4294967295u},
    };
    for (const case_t& c : cases) {
        uint32_t id = 0;
        EXPECT_EQ(parse_wol_id(base::string_t(c.text), id), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }
}

class wol_page_test_t : public settings_page_test_t {
protected:
    wol_page_t& open_page(const char* mode) {
        preset("system.conf", std::string("qx.wol.mode=") + mode + "\n");
        open_store();
        make_panel().set_wol_group(&group_);
        return show_page<wol_page_t>(page_wol);
    }
    static bool active(GtkWidget* w) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)); }

    recording_group_t group_;
};

TEST_F(wol_page_test_t, the_mode_rows_write_system_conf_and_the_list_follows) {
    group_.ids = {111, 222};
    wol_page_t& page = open_page("1");
    EXPECT_TRUE(active(page.mode_button(1)));
    EXPECT_FALSE(gtk_widget_get_sensitive(page.list_row()));
    EXPECT_EQ(page.rows(), (std::vector<std::string>{"111", "222"}));
    EXPECT_EQ(host_.unlocks, std::vector<uint32_t>{});
    EXPECT_EQ(page.unlock_button(), nullptr);

    gtk_button_clicked(GTK_BUTTON(page.mode_button(2)));
    EXPECT_EQ(value("qx.wol.mode"), "2");
    EXPECT_NE(read_file("system.conf").find("qx.wol.mode=2"), std::string::npos);
    EXPECT_TRUE(test::pump_until([&] { return gtk_widget_get_sensitive(page.list_row()); }));

    // A value outside the three selects none: the row chosen stays.
    set(6, "qx.wol.mode", "3");
    EXPECT_TRUE(test::pump_until([&] { return !gtk_widget_get_sensitive(page.list_row()); }));
    EXPECT_TRUE(active(page.mode_button(2)));
    test::pump(50);
    test::write_screenshot(window_, "wol_page");
}

TEST_F(wol_page_test_t, edits_of_the_list) {
    struct case_t {
        const char* name;
        std::vector<uint32_t> before;
        int row;  // -1: a new empty row
        const char* typed;
        std::vector<uint32_t> after;
        std::vector<std::string> rows;
    };
    const case_t cases[] = {
        {"blanks inside and around", {}, -1, " 12 34 ", {1234}, {" 12 34 "}},
        {"hex", {}, -1, "#1F", {31}, {"#1F"}},
        {"a new ID for a listed row keeps the old one", {111}, 0, "222", {111, 222}, {"222"}},
        {"not an ID removes the row and its ID", {111, 5}, 0, "abc", {5}, {"5"}},
        {"an ID already listed removes the row", {111, 5}, 0, "5", {5}, {"5"}},
        {"emptied", {111}, 0, "", {}, {}},
        {"an empty new row left empty stays", {7}, -1, "", {7}, {"7", ""}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        group_.ids = c.before;
        preset("user.conf", "");
        wol_page_t& page = open_page("2");
        std::string path = "0";
        if (c.row < 0) {
            page.add_row();
            path = std::to_string(page.rows().size() - 1);
        }
        page.on_cell_edited(path.c_str(), c.typed);
        EXPECT_EQ(group_.ids, c.after);
        EXPECT_EQ(page.rows(), c.rows);
        close_page();
    }
}

TEST_F(wol_page_test_t, adding_twice_leaves_one_empty_row) {
    group_.ids = {9};
    wol_page_t& page = open_page("2");
    page.add_row();
    page.add_row();
    EXPECT_EQ(page.rows(), (std::vector<std::string>{"9", ""}));
}

// The "+" button opens the new row's editor at once: the user types the
// ID without a click on the row.
TEST_F(wol_page_test_t, the_added_row_is_edited_at_once) {
    group_.ids = {9};
    wol_page_t& page = open_page("2");
    test::pump();
    GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(page.tree()), 0);
    GtkCellArea* area = gtk_cell_layout_get_area(GTK_CELL_LAYOUT(column));
    EXPECT_EQ(gtk_cell_area_get_edit_widget(area), nullptr);
    page.add_row();
    GtkCellEditable* editor = nullptr;
    EXPECT_TRUE(test::pump_until([&] { return (editor = gtk_cell_area_get_edit_widget(area)); }));
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(GTK_IS_ENTRY(editor));
    // What is typed there and confirmed becomes the row's ID.
    gtk_entry_set_text(GTK_ENTRY(editor), "1234");
    gtk_widget_activate(GTK_WIDGET(editor));
    test::pump();
    EXPECT_EQ(group_.ids, (std::vector<uint32_t>{9, 1234}));
    EXPECT_EQ(page.rows(), (std::vector<std::string>{"9", "1234"}));
}

TEST_F(wol_page_test_t, a_26th_id_is_refused_in_place_and_nothing_is_dropped) {
    for (uint32_t id = 1; id <= 25; ++id)
        group_.ids.push_back(id);
    wol_page_t& page = open_page("2");
    page.add_row();
    page.on_cell_edited("25", "26");
    EXPECT_EQ(group_.ids.size(), 25u);
    EXPECT_FALSE(group_.has_group_id(26));
    EXPECT_EQ(page.rows().size(), 25u);
    EXPECT_NE(std::string(gtk_label_get_text(GTK_LABEL(page.error_label()))), "");
    // A listed row edited to a new ID stays as it was.
    page.on_cell_edited("0", "99");
    EXPECT_TRUE(group_.has_group_id(1));
    EXPECT_EQ(page.rows().front(), "1");
    // Remove with nothing selected does nothing; with a row selected it
    // takes the row's ID out, and there is room again.
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(page.tree()));
    gtk_tree_selection_unselect_all(selection);
    page.remove_selected();
    EXPECT_EQ(group_.ids.size(), 25u);
    GtkTreePath* first = gtk_tree_path_new_first();
    gtk_tree_selection_select_path(selection, first);
    gtk_tree_path_free(first);
    page.remove_selected();
    EXPECT_FALSE(group_.has_group_id(1));
    EXPECT_EQ(page.rows().front(), "2");
    page.add_row();
    page.on_cell_edited(std::to_string(page.rows().size() - 1).c_str(), "26");
    EXPECT_TRUE(group_.has_group_id(26));
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(page.error_label()))), "");
}

TEST_F(wol_page_test_t, a_read_only_system_offers_the_unlock_and_greys_the_section) {
    host_.read_only_value = true;
    wol_page_t& page = open_page("2");
    ASSERT_NE(page.unlock_button(), nullptr);
    GtkWidget* card = gtk_widget_get_parent(gtk_widget_get_parent(page.mode_section()));
    EXPECT_FALSE(gtk_widget_is_sensitive(card));
    gtk_button_clicked(GTK_BUTTON(page.unlock_button()));
    EXPECT_EQ(host_.unlocks, std::vector<uint32_t>{page_wol});
}

// The help row under the card: its link names the help address in its
// tooltip and opens it, also while a lock greys the card out.
TEST_F(wol_page_test_t, the_help_link_opens_the_help_even_on_a_locked_page) {
    for (bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "locked" : "editable");
        std::vector<std::string> opened;
        host_.read_only_value = read_only;
        wol_page_t& page = open_page("1");
        app_->set_uri_launcher([&opened](const base::string_t& uri) {
            opened.push_back(uri.c_str());
            return true;
        });
        GtkWidget* link = page.help_link();
        ASSERT_NE(link, nullptr);
        EXPECT_TRUE(gtk_widget_is_sensitive(link));
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(link)), "Online help");
        gchar* tooltip = gtk_widget_get_tooltip_text(link);
        ASSERT_NE(tooltip, nullptr);
        EXPECT_EQ(std::string(tooltip).rfind("https://www.quenlix.com/", 0), 0u) << tooltip;
        EXPECT_NE(std::string(tooltip).find("/help/wake-on-lan"), std::string::npos) << tooltip;
        g_free(tooltip);
        gtk_button_clicked(GTK_BUTTON(link));
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_NE(opened[0].find("/help/wake-on-lan"), std::string::npos) << opened[0];
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace settings
