// What the user does inside a file pane's list, over a fake file system
// that answers from its own thread: the right-click menu's entries for
// each selection, opening folders by double click and Return, names
// edited in place and checked before they leave the pane, changes of the
// watched folder, and answers that come after the pane is gone.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/wait.h"
#include "tests/ui/file_manager/fake_file_system.h"
#include "tests/ui/file_manager/pane_support.h"
#include "tests/ui/ui_fixture.h"
#include "ui/file_manager/browser_view.h"
#include "ui/gui_app.h"

namespace file_manager {
namespace {

using file_transfer::entry_list_t;
using file_transfer::file_entry_t;
using names_t = std::vector<std::string>;

using test::fm_entry;

struct owner_t : i_file_browser_owner_t {
    std::vector<std::string> requests;
    void transfer_selection(bool local) override {
        requests.push_back(local ? "upload" : "download");
    }
    void delete_selection(bool) override { requests.push_back("delete"); }
    void open_selection(bool) override { requests.push_back("open"); }
    std::string start_folder(file_browser_view_t&) override { return {}; }
    void folder_changed(file_browser_view_t&, const std::string&) override {}
};

class browser_menu_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        fs_ = std::make_unique<test::fake_file_system_t>();
        fs_->set_folder("/home", {fm_entry("Alpha", true), fm_entry("New folder", true),
                                  fm_entry("a.txt", false, 500), fm_entry("b.txt", false, 10)});
        fs_->set_folder("/home/Alpha", {});
        fs_->set_folder("/", {fm_entry("home", true)});
    }
    void TearDown() override {
        pane_.reset();
        if (window_)
            gtk_widget_destroy(window_);
        test::pump(20);
        fs_.reset();
        test::gui_app_test_t::TearDown();
    }
    file_browser_view_t& open(bool local = true, bool transfer_entries = true,
                              const std::string& at = "/home") {
        pane_ = std::make_unique<file_browser_view_t>(*app_, local, &owner_, transfer_entries);
        pane_->build();
        window_ = test::show_in_window(ui::widget_gtk(*pane_), 700, 400);
        pane_->set_source_at(fs_.get(), at);
        wait_listing(1);
        return *pane_;
    }
    void wait_listing(uint32_t n) {
        EXPECT_TRUE(test::pump_until([&] { return pane_->listings() >= n; }, 20000));
    }
    // Lets the fake's answers reach the pane.
    void settle() {
        EXPECT_TRUE(test::pump_until([&] { return fs_->idle(); }, 20000));
        test::pump(20);
    }
    GtkTreeModel* model() const { return gtk_tree_view_get_model(GTK_TREE_VIEW(pane_->tree())); }
    std::string path_of(const std::string& name) const {
        const names_t shown = pane_->shown_names();
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] == name)
                return std::to_string(i);
        ADD_FAILURE() << "no row " << name;
        return "0";
    }
    void select(const names_t& names) { test::select_rows(*pane_, names); }
    bool shown(file_browser_menu_t::item_t which) {
        GtkWidget* w = ui::widget_gtk(pane_->menu().item(which));
        return w && gtk_widget_get_visible(w);
    }
    bool name_cell_editing() const {
        GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(pane_->tree()), 1);
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
        gboolean editing = FALSE;
        if (cells)
            g_object_get(cells->data, "editing", &editing, nullptr);
        g_list_free(cells);
        return editing;
    }
    // The in-place editor's entry, once an edit started.
    GtkWidget* editor() const {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
        return focus && GTK_IS_ENTRY(focus) ? focus : nullptr;
    }
    // What the list's handlers return for a press (an event GTK would
    // deliver: in the list's window, at its corner).
    bool send_button(GdkEventType type, guint button) {
        GdkEventButton event{};
        event.type = type;
        event.button = button;
        event.window = gtk_tree_view_get_bin_window(GTK_TREE_VIEW(pane_->tree()));
        event.time = GDK_CURRENT_TIME;
        return pane_->on_button_press(event);
    }
    bool send_key(guint keyval) {
        GdkEventKey event{};
        event.type = GDK_KEY_PRESS;
        event.keyval = keyval;
        return pane_->on_key_press(event);
    }

    std::unique_ptr<test::fake_file_system_t> fs_;
    std::unique_ptr<file_browser_view_t> pane_;
    GtkWidget* window_ = nullptr;
    owner_t owner_;
};

TEST_F(browser_menu_test_t, menu_entries_fit_the_selection_and_the_side) {
    using m = file_browser_menu_t;
    struct row_t {
        bool local;
        bool transfer_entries;
        names_t selection;
        std::vector<m::item_t> shown;
    };
    const row_t rows[] = {
        {true, true, {}, {m::new_folder_item}},
        {true,
         true,
         {"a.txt"},
         {m::rename_item, m::transfer_item, m::delete_item, m::properties_item}},
        {false,
         true,
         {"a.txt"},
         {m::rename_item, m::transfer_item, m::delete_item, m::properties_item}},
        {true, true, {"a.txt", "Alpha"}, {m::transfer_item, m::delete_item, m::properties_item}},
        {true,
         true,
         {".."},
         {m::rename_item, m::transfer_item, m::delete_item, m::properties_item}},
        {true, false, {"a.txt"}, {m::rename_item, m::properties_item}},
        {true, false, {"a.txt", "b.txt"}, {m::properties_item}},
        {true, false, {}, {m::new_folder_item}},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(std::string(r.local ? "local" : "remote") +
                     (r.transfer_entries ? " with transfers, " : " without transfers, ") +
                     std::to_string(r.selection.size()) + " selected");
        pane_.reset();
        if (window_)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        open(r.local, r.transfer_entries);
        select(r.selection);
        pane_->menu().fit_selection();
        for (int item = m::rename_item; item <= m::new_folder_item; ++item) {
            const bool expected =
                std::find(r.shown.begin(), r.shown.end(), m::item_t(item)) != r.shown.end();
            EXPECT_EQ(shown(m::item_t(item)), expected) << "item " << item;
        }
        if (r.transfer_entries) {
            EXPECT_EQ(pane_->menu().item(m::transfer_item).text().c_str(),
                      std::string(r.local ? "Upload" : "Download"));
        }
    }
    // The owner hears which side asked.
    pane_->request_transfer();
    pane_->request_delete();
    EXPECT_EQ(owner_.requests, (names_t{"upload", "delete"}));
}

TEST_F(browser_menu_test_t, right_click_keeps_a_multiple_selection_only) {
    open();
    select({"a.txt", "b.txt"});
    EXPECT_TRUE(send_button(GDK_BUTTON_PRESS, 3));  // stops GTK reselecting
    test::pump(20);
    gtk_menu_popdown(GTK_MENU(ui::widget_gtk(pane_->menu())));
    EXPECT_EQ(pane_->selected_count(), 2u);
    select({"a.txt"});
    EXPECT_FALSE(send_button(GDK_BUTTON_PRESS, 3));  // GTK moves the selection
    gtk_menu_popdown(GTK_MENU(ui::widget_gtk(pane_->menu())));
    EXPECT_FALSE(send_button(GDK_BUTTON_PRESS, 2));
}

TEST_F(browser_menu_test_t, activation_opens_folders_and_the_parent) {
    struct row_t {
        const char* at;
        const char* selected;
        guint how;  // 0 double click, else the key
        bool opened;
        const char* call;  // the request that reached the source
        const char* argument;
        bool owner_asked;
    };
    const row_t rows[] = {
        {"/home", "Alpha", 0, true, "change_folder", "/home/Alpha", false},
        {"/", "home", 0, true, "change_folder", "/home", false},  // no doubled "/"
        {"/home", "..", 0, true, "special_folder", "0", false},
        {"/home", "a.txt", 0, false, nullptr, nullptr, true},
        {"/home", "Alpha", GDK_KEY_Return, true, "change_folder", "/home/Alpha", false},
        {"/home", "Alpha", GDK_KEY_KP_Enter, true, "change_folder", "/home/Alpha", false},
        {"/home", "a.txt", GDK_KEY_Return, false, nullptr, nullptr, false},  // owner never asked
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(std::string(r.at) + " " + r.selected + (r.how ? " key" : " double click"));
        pane_.reset();
        if (window_)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        owner_.requests.clear();
        open(true, true, r.at);
        settle();
        select({r.selected});
        const size_t before = fs_->calls().size();
        if (r.how)
            EXPECT_TRUE(send_key(r.how));
        else
            send_button(GDK_2BUTTON_PRESS, 1);
        const std::vector<test::fake_file_system_t::call_t> calls = fs_->calls();
        if (r.call) {
            ASSERT_GT(calls.size(), before);
            EXPECT_EQ(calls[before].op, r.call);
            EXPECT_EQ(calls[before].a, r.argument);
        } else {
            EXPECT_EQ(calls.size(), before);
        }
        EXPECT_EQ(owner_.requests, r.owner_asked ? names_t{"open"} : names_t{});
    }
    // Anything but Return is GTK's.
    EXPECT_FALSE(send_key(GDK_KEY_a));
}

TEST_F(browser_menu_test_t, typed_names_are_checked_before_they_reach_the_source) {
    struct row_t {
        bool new_folder;
        std::string text;
        const char* call;  // nullptr: nothing reaches the source
        bool notice;
    };
    const row_t rows[] = {
        {false, "a/b", nullptr, true},     {false, "..", nullptr, true},
        {false, "", nullptr, true},        {false, std::string("x\0y", 3), nullptr, true},
        {false, "x\\y", nullptr, true},    {false, "a.txt", nullptr, false},  // unchanged
        {false, "c.txt", "rename", false}, {true, ".", nullptr, true},
        {true, "", nullptr, true},         {true, "Reports", "make_folder", false},
    };
    open();
    settle();
    for (const row_t& r : rows) {
        SCOPED_TRACE((r.new_folder ? "new folder " : "rename to ") + r.text);
        const size_t before = fs_->calls().size();
        std::string at = path_of("a.txt");
        if (r.new_folder) {
            pane_->begin_new_folder();
            at = path_of("New folder");
        }
        pane_->on_name_edited(at, r.text);
        test::pump(20);
        EXPECT_EQ(pane_->notice_shown(), r.notice);
        EXPECT_FALSE(pane_->naming_new_folder());
        const std::vector<test::fake_file_system_t::call_t> calls = fs_->calls();
        if (r.call) {
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back().op, r.call);
            if (!r.new_folder) {
                EXPECT_EQ(calls.back().a, "a.txt");
            }
            EXPECT_EQ(r.new_folder ? calls.back().a : calls.back().b, r.text);
        } else {
            EXPECT_EQ(calls.size(), before);
        }
        pane_->close();
        test::pump(10);
    }
    EXPECT_EQ(pane_->shown_names(), (names_t{"..", "Alpha", "New folder", "a.txt", "b.txt"}));
}

TEST_F(browser_menu_test_t, renaming_edits_the_name_in_place) {
    open();
    settle();
    select({".."});
    pane_->begin_rename();  // ".." has no name to change
    EXPECT_FALSE(name_cell_editing());
    select({"a.txt", "b.txt"});
    pane_->begin_rename();
    EXPECT_FALSE(name_cell_editing());
    select({"b.txt"});
    pane_->begin_rename();
    test::pump(20);
    ASSERT_TRUE(name_cell_editing());
    ASSERT_NE(editor(), nullptr);
    gtk_entry_set_text(GTK_ENTRY(editor()), "renamed.txt");
    gtk_widget_activate(editor());
    settle();
    const std::vector<test::fake_file_system_t::call_t> calls = fs_->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().op, "rename");
    EXPECT_EQ(calls.back().a, "b.txt");
    EXPECT_EQ(calls.back().b, "renamed.txt");
    EXPECT_FALSE(pane_->notice_shown());

    // A refusal from the source shows its notice.
    fs_->set_result(4);
    select({"b.txt"});
    pane_->on_name_edited(path_of("b.txt"), "other.txt");
    EXPECT_TRUE(test::pump_until([&] { return pane_->notice_shown(); }, 20000));
}

// The watched folder changes while a name is edited (a busy folder: logs
// growing): the edit goes on, whatever row the change touches, and the
// change shows once the edit ended.
TEST_F(browser_menu_test_t, an_edit_outlives_changes_of_other_rows) {
    struct case_t {
        const char* what;
        entry_list_t added, removed, changed;
        names_t after;
    };
    const names_t all{"..", "Alpha", "New folder", "a.txt", "b.txt"};
    const case_t cases[] = {
        {"changed", {}, {}, {fm_entry("a.txt", false, 9u << 20)}, all},
        {"added",
         {fm_entry("c.txt", false, 1)},
         {},
         {},
         {"..", "Alpha", "New folder", "a.txt", "b.txt", "c.txt"}},
        {"added again", {fm_entry("a.txt", false, 1)}, {}, {}, all},
        {"removed",
         {},
         {fm_entry("a.txt", false, 500)},
         {},
         {"..", "Alpha", "New folder", "b.txt"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        settle();
        select({"b.txt"});
        pane_->begin_rename();
        test::pump(20);
        ASSERT_TRUE(name_cell_editing());
        gtk_entry_set_text(GTK_ENTRY(editor()), "typed");
        fs_->push_changes(c.added, c.removed, c.changed);
        settle();
        EXPECT_TRUE(name_cell_editing());
        ASSERT_NE(editor(), nullptr);
        EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(editor()))), "typed");
        gtk_widget_activate(editor());
        settle();
        EXPECT_EQ(fs_->count("rename"), 1u);
        EXPECT_EQ(pane_->shown_names(), c.after);
        pane_.reset();
        gtk_widget_destroy(window_);
        window_ = nullptr;
        settle();
        fs_ = std::make_unique<test::fake_file_system_t>();
        fs_->set_folder("/home", {fm_entry("Alpha", true), fm_entry("New folder", true),
                                  fm_entry("a.txt", false, 500), fm_entry("b.txt", false, 10)});
    }
}

TEST_F(browser_menu_test_t, one_placeholder_for_a_new_folder_until_the_edit_ends) {
    open();
    settle();
    pane_->begin_new_folder();
    pane_->begin_new_folder();  // already naming one
    test::pump(20);
    EXPECT_TRUE(name_cell_editing());
    test::write_screenshot(window_, "fm_pane_new_folder");
    // The placeholder sorts with "..", above the folders; the real folder
    // of the same name stays among the folders.
    names_t top = pane_->shown_names();
    ASSERT_EQ(top.size(), 6u);
    std::sort(top.begin(), top.begin() + 2);
    EXPECT_EQ(top, (names_t{"..", "New folder", "Alpha", "New folder", "a.txt", "b.txt"}));
    // Escape ends the edit: the placeholder goes, the real folder stays.
    ASSERT_NE(editor(), nullptr);
    g_object_set(editor(), "editing-canceled", TRUE, nullptr);
    gtk_cell_editable_editing_done(GTK_CELL_EDITABLE(editor()));
    test::pump(20);
    EXPECT_FALSE(pane_->naming_new_folder());
    EXPECT_EQ(pane_->shown_names(), (names_t{"..", "Alpha", "New folder", "a.txt", "b.txt"}));
    EXPECT_EQ(fs_->count("make_folder"), 0u);

    // Accepted unchanged: a folder named after the placeholder text.
    pane_->begin_new_folder();
    test::pump(20);
    ASSERT_NE(editor(), nullptr);
    gtk_widget_activate(editor());
    settle();
    EXPECT_EQ(fs_->count("make_folder"), 1u);
    EXPECT_EQ(fs_->calls().back().a, "New folder");
    EXPECT_EQ(pane_->shown_names(), (names_t{"..", "Alpha", "New folder", "a.txt", "b.txt"}));
}

TEST_F(browser_menu_test_t, the_watched_folder_changes_in_place) {
    open();
    settle();
    EXPECT_TRUE(fs_->watching());
    file_entry_t bigger = fm_entry("b.txt", false, 5u << 20);
    fs_->push_changes({fm_entry("0.txt", false, 1), fm_entry("Beta", true)},
                      {fm_entry("a.txt", false), fm_entry("missing", false)},
                      {bigger, fm_entry("not-there", false)});
    EXPECT_TRUE(
        test::pump_until([&] { return pane_->shown_names().size() == 6 && fs_->idle(); }, 20000));
    test::pump(20);
    EXPECT_EQ(pane_->shown_names(),
              (names_t{"..", "Alpha", "Beta", "New folder", "0.txt", "b.txt"}));
    GtkTreeIter it;
    GtkTreePath* path = gtk_tree_path_new_from_string(path_of("b.txt").c_str());
    ASSERT_TRUE(gtk_tree_model_get_iter(model(), &it, path));
    gtk_tree_path_free(path);
    gchar* size = nullptr;
    gtk_tree_model_get(model(), &it, 2, &size, -1);
    EXPECT_EQ(std::string(size ? size : ""), "5.00 MiB");
    g_free(size);
    // The selection names what the source gave, in the shown order.
    select({"b.txt", "..", "Beta"});
    const base::ref_ptr_t<file_name_list_t> names = pane_->selected_names();
    ASSERT_EQ(names->names.size(), 2u);
    EXPECT_STREQ(names->names[0].c_str(), "Beta");
    EXPECT_STREQ(names->names[1].c_str(), "b.txt");
}

// The pane watches a folder before it lists it, so a change in between
// reaches it; an entry the watch adds while the listing holds it already
// updates its row instead of showing twice.
TEST_F(browser_menu_test_t, a_folder_is_watched_before_it_is_listed) {
    open();
    settle();
    const std::vector<test::fake_file_system_t::call_t> calls = fs_->calls();
    auto last = [&](const std::string& op) {
        for (size_t i = calls.size(); i-- > 0;)
            if (calls[i].op == op && calls[i].a == "/home")
                return int(i);
        return -1;
    };
    ASSERT_GE(last("watch"), 0);
    EXPECT_LT(last("watch"), last("list_folder"));

    fs_->push_changes({fm_entry("a.txt", false, 7u << 20), fm_entry("c.txt", false, 1)}, {}, {});
    EXPECT_TRUE(
        test::pump_until([&] { return pane_->shown_names().size() == 6 && fs_->idle(); }, 20000));
    test::pump(20);
    EXPECT_EQ(pane_->shown_names(),
              (names_t{"..", "Alpha", "New folder", "a.txt", "b.txt", "c.txt"}));
    GtkTreeIter it;
    GtkTreePath* path = gtk_tree_path_new_from_string(path_of("a.txt").c_str());
    ASSERT_TRUE(gtk_tree_model_get_iter(model(), &it, path));
    gtk_tree_path_free(path);
    gchar* size = nullptr;
    gtk_tree_model_get(model(), &it, 2, &size, -1);
    EXPECT_EQ(std::string(size ? size : ""), "7.00 MiB");
    g_free(size);
}

// A peer may send a change ahead of a listing it took before that change:
// the listing must not undo it. A change heard while no listing was
// awaited is not replayed over the next one.
TEST_F(browser_menu_test_t, a_change_heard_before_an_older_listing_survives_it) {
    struct case_t {
        const char* what;
        entry_list_t added, removed;
        names_t expected;
    };
    const case_t cases[] = {
        {"added",
         {fm_entry("c.txt", false, 1)},
         {},
         {"..", "Alpha", "New folder", "a.txt", "b.txt", "c.txt"}},
        {"removed", {}, {fm_entry("a.txt", false, 500)}, {"..", "Alpha", "New folder", "b.txt"}},
        {"added then removed",
         {fm_entry("c.txt", false, 1)},
         {fm_entry("c.txt", false, 1)},
         {"..", "Alpha", "New folder", "a.txt", "b.txt"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        settle();
        const size_t listed = fs_->count("list_folder");
        fs_->hold_listings(true);
        pane_->reload();
        ASSERT_TRUE(test::pump_until(
            [&] { return fs_->count("list_folder") > listed && fs_->idle(); }, 20000));
        fs_->push_changes(c.added, {}, {});
        fs_->push_changes({}, c.removed, {});
        settle();
        fs_->hold_listings(false);
        wait_listing(2);
        settle();
        EXPECT_EQ(pane_->shown_names(), c.expected);
        pane_.reset();
        gtk_widget_destroy(window_);
        window_ = nullptr;
        settle();
    }

    // Heard with no listing awaited: the next listing is the truth.
    open();
    settle();
    fs_->push_changes({fm_entry("ghost", false, 1)}, {}, {});
    ASSERT_TRUE(test::pump_until(
        [&] {
            const names_t n = pane_->shown_names();
            return std::find(n.begin(), n.end(), "ghost") != n.end();
        },
        20000));
    pane_->reload();
    wait_listing(2);
    settle();
    EXPECT_EQ(pane_->shown_names(), (names_t{"..", "Alpha", "New folder", "a.txt", "b.txt"}));
}

// A large listing is shown sorted, ".." and folders on top; the headers
// sort it again both ways, and a change goes to its place in that order.
TEST_F(browser_menu_test_t, a_large_listing_sorts_and_headers_sort_it_again) {
    constexpr int count = 10000;
    entry_list_t big;
    names_t folders, files;
    for (int i = 0; i < count; ++i) {
        const int n = int((uint32_t(i) * 7919u) % uint32_t(count));
        char name[16];
        std::snprintf(name, sizeof name, "%c%05d", i % 10 == 0 ? 'd' : 'f', n);
        big.push_back(fm_entry(name, i % 10 == 0, uint64_t(n)));
        (i % 10 == 0 ? folders : files).push_back(name);
    }
    fs_->set_folder("/big", big);
    open(true, true, "/big");
    settle();
    auto expected = [&](bool larger_first) {
        names_t out{".."};
        for (names_t part : {folders, files}) {
            // The names' digits are their sizes.
            std::sort(part.begin(), part.end());
            if (larger_first)
                std::reverse(part.begin(), part.end());
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    EXPECT_EQ(pane_->shown_names(), expected(false));
    GtkTreeViewColumn* size_header = gtk_tree_view_get_column(GTK_TREE_VIEW(pane_->tree()), 2);
    gtk_tree_view_column_clicked(size_header);
    EXPECT_EQ(pane_->shown_names(), expected(true));
    EXPECT_TRUE(gtk_tree_view_column_get_sort_indicator(size_header));
    gtk_tree_view_column_clicked(size_header);
    EXPECT_EQ(pane_->shown_names(), expected(false));
    EXPECT_EQ(gtk_tree_view_column_get_sort_order(size_header), GTK_SORT_DESCENDING);
    // Smallest first now: the largest file goes last, a folder grown
    // larger than every other goes to the folders' end.
    fs_->push_changes({fm_entry("f99999", false, 99999)}, {}, {fm_entry("d00000", true, 99999)});
    ASSERT_TRUE(test::pump_until(
        [&] { return pane_->shown_names().size() == size_t(count) + 2 && fs_->idle(); }, 20000));
    test::pump(20);
    const names_t shown = pane_->shown_names();
    EXPECT_EQ(shown.back(), "f99999");
    EXPECT_EQ(shown[folders.size()], "d00000");
    EXPECT_EQ(shown[1], "d00010");
}

TEST_F(browser_menu_test_t, a_failed_listing_shows_its_text_until_ok) {
    open();
    settle();
    fs_->fail_next_listing(4);
    pane_->reload();
    wait_listing(2);
    test::pump(20);
    ASSERT_TRUE(pane_->notice_shown());
    EXPECT_EQ(pane_->shown_names(), names_t{".."});
    EXPECT_FALSE(gtk_widget_get_mapped(pane_->path_entry()));
    pane_->close();
    test::pump(20);
    EXPECT_TRUE(gtk_widget_get_mapped(pane_->path_entry()));
    EXPECT_TRUE(gtk_widget_get_mapped(pane_->tree()));
}

TEST_F(browser_menu_test_t, answers_that_come_after_the_pane_went_reach_nothing) {
    // A source that answers anyway, late, holding the pane's forwarder.
    open();
    settle();
    fs_->set_honour_cancel(false);
    fs_->set_delay_ms(200);
    const size_t answered = fs_->answered();
    pane_->navigate("/home/Alpha");
    pane_->reload();
    fs_->push_changes({fm_entry("late", false)}, {}, {});
    pane_.reset();
    ASSERT_TRUE(test::wait_until([&] { return fs_->answered() >= answered + 3 && fs_->idle(); }));
    test::pump(50);
    SUCCEED();  // ASan reports a destroyed pane being used
}

}  // namespace
}  // namespace file_manager
