// The address-book panel's dialog: each page's headline, buttons and
// contents, the keys of the create page, the book chooser's rows by id, the
// manage page's rows and what "Apply" makes of them, the confirm page's
// names, the rename page's leaf name; screenshots of the pages.
#include "ui/abook/abook_dialog.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "tests/ui/abook/doubles.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui {
namespace {

class recording_listener_t : public i_abook_dialog_listener_t {
public:
    std::vector<std::string> calls;
    void tag_item(const abook::abook_item_t&, const base::string_t& tag) override {
        calls.push_back(std::string("tag ") + tag.c_str());
    }
    void untag_item(const abook::abook_item_t&, const base::string_t& tag) override {
        calls.push_back(std::string("untag ") + tag.c_str());
    }
    void select_address_book(uint64_t id) override {
        calls.push_back(id == no_roster_id ? "select none" : "select " + std::to_string(id));
    }
};

base::list_t<abook::abook_roster_t> books(
    std::initializer_list<std::pair<uint64_t, const char*>> rows) {
    base::list_t<abook::abook_roster_t> out;
    for (const auto& [id, name] : rows) {
        abook::abook_roster_t book{base::string_t(name)};
        book.roster_id = id;
        out.append(book);
    }
    return out;
}

std::vector<std::string> chooser_rows(GtkWidget* combo) {
    std::vector<std::string> out;
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
    GtkTreeIter row;
    for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
        gchar* name = nullptr;
        gtk_tree_model_get(model, &row, 0, &name, -1);
        out.push_back(name);
        g_free(name);
    }
    return out;
}

class abook_dialog_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped())
            return;
        dialog_ = base::ref_ptr_t<abook_dialog_t>(new abook_dialog_t(*app_, &listener_));
        dialog_->set_ok_handler(
            abook_dialog_t::button_handler_t([this] { calls_.push_back("ok"); }));
        dialog_->set_cancel_handler(
            abook_dialog_t::button_handler_t([this] { calls_.push_back("cancel"); }));
        window_ = test::show_in_window(widget_gtk(*dialog_), 760, 420);
        test::pump();
    }
    void TearDown() override {
        if (window_ != nullptr)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        dialog_ = base::ref_ptr_t<abook_dialog_t>();
        test::pump();
        test::gui_app_test_t::TearDown();
    }
    // The page boxes visible now.
    uint32_t visible_pages() const {
        uint32_t shown = 0;
        for (uint32_t k = 1; k <= 9; ++k) {
            GtkWidget* page = dialog_->page(abook_dialog_kind_t(k));
            // The add and move kinds share one page.
            if (k == 6)
                continue;
            shown += gtk_widget_get_visible(page) ? 1 : 0;
        }
        return shown;
    }

    recording_listener_t listener_;
    std::vector<std::string> calls_;
    base::ref_ptr_t<abook_dialog_t> dialog_;
    GtkWidget* window_ = nullptr;
};

TEST_F(abook_dialog_test_t, each_kind_opens_its_page_with_its_headline_and_buttons) {
    EXPECT_TRUE(dialog_->is_shown());
    EXPECT_EQ(dialog_->kind(), abook_dialog_kind_t::none);
    EXPECT_EQ(visible_pages(), 0u);
    const struct {
        abook_dialog_kind_t kind;
        const char* headline;
        const char* ok;
        const char* cancel;  // null: hidden
        int width;
    } cases[] = {
        {abook_dialog_kind_t::create_book, "Create new Address Book...", "OK", "Cancel", 500},
        {abook_dialog_kind_t::delete_book, "Delete", "OK", "Cancel", 500},
        {abook_dialog_kind_t::manage_books, "Manage Address Books...", "Apply", "Cancel", 500},
        {abook_dialog_kind_t::confirm_delete, "Manage Address Books...", "Yes", "No", 500},
        {abook_dialog_kind_t::add_entries, "Add Entry...", "OK", "Cancel", 500},
        {abook_dialog_kind_t::move_entries, "Move to Address Book...", "OK", "Cancel", 500},
        {abook_dialog_kind_t::rename_tag, "Rename", "OK", "Cancel", 500},
        {abook_dialog_kind_t::error, "Error", "OK", nullptr, 500},
        {abook_dialog_kind_t::manage_tags, "Manage Tags", "OK", nullptr, 700},
        // Back to a plain page after the wide one and the red "No".
        {abook_dialog_kind_t::create_book, "Create new Address Book...", "OK", "Cancel", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headline);
        dialog_->open_page(c.kind);
        test::pump();
        EXPECT_EQ(dialog_->kind(), c.kind);
        EXPECT_STREQ(dialog_->headline().c_str(), c.headline);
        EXPECT_STREQ(dialog_->ok_button().text().c_str(), c.ok);
        EXPECT_EQ(gtk_widget_get_visible(widget_gtk(dialog_->cancel_button())),
                  c.cancel != nullptr);
        if (c.cancel != nullptr) {
            EXPECT_STREQ(dialog_->cancel_button().text().c_str(), c.cancel);
        }
        EXPECT_TRUE(gtk_widget_get_visible(dialog_->page(c.kind)));
        EXPECT_EQ(visible_pages(), 1u);
        int width = 0;
        gtk_widget_get_size_request(dialog_->frame(), &width, nullptr);
        EXPECT_EQ(width, c.width);
    }
    dialog_->hide();
    EXPECT_FALSE(dialog_->is_shown());
    dialog_->show();
    EXPECT_TRUE(dialog_->is_shown());
}

TEST_F(abook_dialog_test_t, enter_and_escape_act_only_in_the_new_name_field) {
    dialog_->open_page(abook_dialog_kind_t::create_book);
    test::pump();
    // Opening made the field the window's focus; the window takes the
    // keyboard here.
    GtkWidget* field = dialog_->name_field().field();
    EXPECT_TRUE(gtk_widget_is_focus(field));
    test::focus_widget(field);
    test::xtest_key(GDK_KEY_t);
    test::xtest_key(GDK_KEY_e);
    test::xtest_key(GDK_KEY_Return);
    EXPECT_STREQ(dialog_->book_name().c_str(), "te");
    test::xtest_key(GDK_KEY_Escape);
    EXPECT_EQ(calls_, (std::vector<std::string>{"ok", "cancel"}));
    // Opening again starts empty.
    dialog_->open_page(abook_dialog_kind_t::create_book);
    EXPECT_STREQ(dialog_->book_name().c_str(), "");

    calls_.clear();
    dialog_->open_page(abook_dialog_kind_t::add_entries);
    test::pump();
    test::focus_widget(dialog_->address_field().field());
    test::xtest_key(GDK_KEY_1);
    test::xtest_key(GDK_KEY_Return);
    test::xtest_key(GDK_KEY_Escape);
    EXPECT_TRUE(calls_.empty());
    EXPECT_STREQ(dialog_->addresses_text().c_str(), "1");

    test::xtest_click(widget_gtk(dialog_->ok_button()), 1);
    test::xtest_click(widget_gtk(dialog_->cancel_button()), 1);
    EXPECT_EQ(calls_, (std::vector<std::string>{"ok", "cancel"}));
}

TEST_F(abook_dialog_test_t, the_book_chooser_keeps_each_books_id) {
    const auto list = books({{11, "Work"}, {22, "Work"}, {33, "Home"}});

    // Add page: the current book chosen; two books of one name stay apart.
    dialog_->open_page(abook_dialog_kind_t::add_entries);
    dialog_->fill_book_combo(list, 2);
    EXPECT_EQ(chooser_rows(dialog_->book_chooser()),
              (std::vector<std::string>{"Work", "Work", "Home"}));
    EXPECT_EQ(dialog_->selected_book_id(), 33u);
    EXPECT_EQ(listener_.calls, (std::vector<std::string>{"select 33"}));
    gtk_combo_box_set_active(GTK_COMBO_BOX(dialog_->book_chooser()), 1);
    EXPECT_EQ(dialog_->selected_book_id(), 22u);
    EXPECT_EQ(dialog_->selected_book_index(), 1u);
    EXPECT_EQ(listener_.calls.back(), "select 22");

    // A refill without the chosen book in it chooses nothing.
    dialog_->fill_book_combo(list, -1);
    EXPECT_EQ(dialog_->selected_book_id(), no_roster_id);
    EXPECT_EQ(dialog_->selected_book_index(), 0u);

    // Move page: the source has no row, the first other book is chosen.
    listener_.calls.clear();
    dialog_->open_page(abook_dialog_kind_t::move_entries);
    dialog_->fill_book_combo(list, 0);
    EXPECT_EQ(chooser_rows(dialog_->book_chooser()), (std::vector<std::string>{"Work", "Home"}));
    EXPECT_EQ(dialog_->selected_book_id(), 22u);
    EXPECT_EQ(listener_.calls, (std::vector<std::string>{"select 22"}));

    // Only the source book: nothing to choose.
    dialog_->fill_book_combo(books({{11, "Work"}}), 0);
    EXPECT_TRUE(chooser_rows(dialog_->book_chooser()).empty());
    EXPECT_EQ(dialog_->selected_book_id(), no_roster_id);
    EXPECT_EQ(listener_.calls.back(), "select none");
}

TEST_F(abook_dialog_test_t, manage_rows_renumber_and_apply_sends_only_what_changed) {
    const auto list = books({{1, "Team"}, {2, "Home"}, {3, "Lab"}});
    dialog_->set_manage_books(list);
    dialog_->open_page(abook_dialog_kind_t::manage_books);
    test::pump();
    ASSERT_EQ(dialog_->manage_row_count(), 3u);
    book_rows_t opened;
    for (const auto& b : list)
        opened.push_back(book_row_t{b.roster_id, b.name});

    // Unchanged: nothing to send.
    manage_books_changes_t changes = manage_books_changes(opened, dialog_->collect_manage_rows());
    EXPECT_TRUE(changes.renames.empty());
    EXPECT_TRUE(changes.deletes.empty());

    // The second row's cross, clicked: the third row takes index 1.
    GtkWidget* cross = widget_gtk(dialog_->manage_row(1).delete_button());
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(cross); }));
    test::xtest_click(cross, 1);
    ASSERT_EQ(dialog_->manage_row_count(), 2u);
    EXPECT_EQ(dialog_->manage_row(1).index(), 1u);
    EXPECT_STREQ(dialog_->manage_row(1).book().name.c_str(), "Lab");

    // A renamed row and an emptied one: the rename alone is sent.
    dialog_->manage_row(0).entry().set_text(base::string_t("Team B"));
    dialog_->manage_row(1).entry().set_text(base::string_t(""));
    changes = manage_books_changes(opened, dialog_->collect_manage_rows());
    ASSERT_EQ(changes.renames.size(), 1u);
    EXPECT_EQ(changes.renames[0].id, 1u);
    EXPECT_STREQ(changes.renames[0].name.c_str(), "Team B");
    ASSERT_EQ(changes.deletes.size(), 1u);
    EXPECT_EQ(changes.deletes[0].id, 2u);

    // Every row removed: every opened book is to be deleted.
    dialog_->remove_manage_row(1);
    dialog_->remove_manage_row(0);
    changes = manage_books_changes(opened, dialog_->collect_manage_rows());
    EXPECT_EQ(changes.deletes.size(), 3u);
    dialog_->clear_manage_rows();
    EXPECT_EQ(dialog_->manage_row_count(), 0u);
}

TEST_F(abook_dialog_test_t, a_row_index_past_the_rows_ends_the_process) {
    GTEST_FLAG_SET(death_test_style, "fast");
    dialog_->set_manage_books(books({{1, "Team"}}));
    EXPECT_DEATH(dialog_->remove_manage_row(1), "manage row 1 of 1");
}

TEST_F(abook_dialog_test_t, the_confirm_page_names_books_literally_in_bold) {
    dialog_->set_books_to_delete(book_rows_t{{7, "A & <B>"}, {8, "Lab"}});
    dialog_->open_page(abook_dialog_kind_t::confirm_delete);
    test::pump();
    ASSERT_EQ(dialog_->confirmation_count(), 2u);
    GtkLabel* first = dialog_->confirmation_label(0);
    EXPECT_STREQ(gtk_label_get_text(first), "A & <B>");
    EXPECT_TRUE(gtk_label_get_use_markup(first));
    EXPECT_NE(std::string(gtk_label_get_label(first)).find("<b>"), std::string::npos);
    EXPECT_STREQ(gtk_label_get_text(dialog_->confirmation_label(1)), "Lab");
    test::write_screenshot(window_, "abook_dialog_confirm");

    // Opening again shows the list anew, not twice.
    dialog_->open_page(abook_dialog_kind_t::confirm_delete);
    EXPECT_EQ(dialog_->confirmation_count(), 2u);
    dialog_->clear_confirmation();
    EXPECT_EQ(dialog_->confirmation_count(), 0u);
    EXPECT_TRUE(dialog_->books_to_delete().empty());
}

TEST_F(abook_dialog_test_t, pages_show_their_texts) {
    // Rename: badge and field show the last level; the new path keeps the
    // parent.
    dialog_->open_page(abook_dialog_kind_t::rename_tag);
    dialog_->set_rename_tag(base::string_t("Work/Clients"));
    EXPECT_STREQ(dialog_->rename_badge_text().c_str(), "Clients");
    EXPECT_STREQ(dialog_->rename_text().c_str(), "Clients");
    dialog_->rename_field().set_text(base::string_t("Partners"));
    EXPECT_STREQ(renamed_tag_path(base::string_t("Work/Clients"), dialog_->rename_text()).c_str(),
                 "Work/Partners");
    test::pump();
    test::write_screenshot(window_, "abook_dialog_rename");

    // Add: the texts given back as set; opening the page empties them.
    dialog_->open_page(abook_dialog_kind_t::add_entries);
    dialog_->fill_book_combo(
        books({{1, "Team"}, {2, "A book with a name far too long to show whole"}}), 1);
    dialog_->set_entry_texts(base::string_t("111;222"), base::string_t("A;B"));
    EXPECT_STREQ(dialog_->addresses_text().c_str(), "111;222");
    EXPECT_STREQ(dialog_->names_text().c_str(), "A;B");
    test::pump();
    test::write_screenshot(window_, "abook_dialog_add");
    dialog_->open_page(abook_dialog_kind_t::move_entries);
    EXPECT_STREQ(dialog_->addresses_text().c_str(), "");
    EXPECT_STREQ(dialog_->names_text().c_str(), "");

    // Error: the message as given, markup characters included.
    dialog_->open_page(abook_dialog_kind_t::error);
    dialog_->set_message(base::string_t("Address book query failed (2, <timeout>)."));
    EXPECT_STREQ(dialog_->message().c_str(), "Address book query failed (2, <timeout>).");
    test::pump();
    test::write_screenshot(window_, "abook_dialog_error");

    dialog_->set_manage_books(books({{1, "Team"}, {2, "Home"}, {3, "Lab"}}));
    dialog_->open_page(abook_dialog_kind_t::manage_books);
    test::pump();
    test::write_screenshot(window_, "abook_dialog_manage");
    dialog_->open_page(abook_dialog_kind_t::create_book);
    test::pump();
    test::write_screenshot(window_, "abook_dialog_create");
}

std::vector<std::string> chip_texts(tag_chip_list_t& list) {
    std::vector<std::string> out;
    for (const base::string_t& t : list.texts())
        out.push_back(t.c_str());
    return out;
}

TEST_F(abook_dialog_test_t, the_tags_page_names_its_entry_within_600_pixels) {
    dialog_->open_page(abook_dialog_kind_t::manage_tags);
    // "Tags for " is 9 bytes: names making a 20, 100 and 19-byte hint (the
    // last counts the two bytes of its first letter).
    const struct {
        std::string name;
        int width;
    } cases[] = {
        {std::string(11, 'n'), 140}, {std::string(91, 'n'), 600}, {"\xc3\xa9<b>&amp;", 133}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        abook::abook_item_t item;
        item.item_id = 7;
        item.name = base::string_t(c.name.c_str());
        dialog_->set_tag_item(item);
        int width = 0;
        gtk_widget_get_size_request(widget_gtk(dialog_->tag_hint()), &width, nullptr);
        EXPECT_EQ(width, c.width);
        // Shown literally, markup characters too.
        EXPECT_EQ(std::string(gtk_label_get_text(label_gtk(dialog_->tag_hint()))),
                  "Tags for " + c.name);
    }
}

TEST_F(abook_dialog_test_t, the_tags_page_only_asks_and_changes_when_refilled) {
    dialog_->open_page(abook_dialog_kind_t::manage_tags);
    abook::abook_item_t item;
    item.item_id = 7;
    item.name = base::string_t("Office");
    dialog_->set_tag_item(item);
    EXPECT_EQ(dialog_->own_tags().size(), 0u);
    dialog_->fill_tags({base::string_t("work"), base::string_t("work/clients")},
                       {base::string_t("home"), base::string_t("work"),
                        base::string_t("work/clients"), base::string_t("lab")});
    test::pump(30);
    EXPECT_EQ(chip_texts(dialog_->own_tags()), (std::vector<std::string>{"work", "work/clients"}));
    EXPECT_EQ(chip_texts(dialog_->available_tags()), (std::vector<std::string>{"home", "lab"}));

    // The cross of an own tag asks to untag; the chip stays until the
    // model reports.
    test::xtest_click(widget_gtk(dialog_->own_tags().at(1).remove_button()), 1);
    EXPECT_EQ(listener_.calls, (std::vector<std::string>{"untag work/clients"}));
    EXPECT_EQ(dialog_->own_tags().size(), 2u);
    listener_.calls.clear();

    // A double click on an available tag asks to tag; one click does not.
    {
        test::double_click_time_t slow(5000);
        GtkWidget* lab = widget_gtk(dialog_->available_tags().at(1));
        test::xtest_click(lab, 1);
        EXPECT_EQ(listener_.calls, std::vector<std::string>{});
        test::xtest_click(lab, 1);
        EXPECT_EQ(listener_.calls, (std::vector<std::string>{"tag lab"}));
        EXPECT_EQ(dialog_->available_tags().size(), 2u);
    }
    listener_.calls.clear();

    // Typed tags: Return and the OK button send the text as typed (a path
    // stays one tag, blanks are kept); an empty field sends nothing; the
    // field is emptied each time.
    const struct {
        const char* typed;
        bool with_button;
        std::vector<std::string> calls;
    } typed[] = {
        {"a/b", false, {"tag a/b"}},
        {"  ", true, {"tag   "}},
        {"", false, {}},
        {"", true, {}},
    };
    for (const auto& t : typed) {
        SCOPED_TRACE(t.typed);
        listener_.calls.clear();
        dialog_->new_tag_field().set_text(base::string_t(t.typed));
        if (t.with_button) {
            test::xtest_click(widget_gtk(dialog_->new_tag_button()), 1);
        } else {
            test::focus_widget(dialog_->new_tag_field().field());
            test::xtest_key(GDK_KEY_Return);
        }
        EXPECT_EQ(listener_.calls, t.calls);
        EXPECT_STREQ(dialog_->new_tag_field().text().c_str(), "");
    }

    // An entry carrying every tag of the book leaves the lower box empty;
    // opening the page again empties both.
    dialog_->fill_tags({base::string_t("a"), base::string_t("b")},
                       {base::string_t("b"), base::string_t("a")});
    EXPECT_EQ(dialog_->own_tags().size(), 2u);
    EXPECT_EQ(dialog_->available_tags().size(), 0u);
    dialog_->open_page(abook_dialog_kind_t::manage_tags);
    EXPECT_EQ(dialog_->own_tags().size(), 0u);
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(dialog_->cancel_button())));
}

}  // namespace
}  // namespace ui
