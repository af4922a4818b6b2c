// The address-book chooser: its size for a number of books, the rows and
// entries it tells the owner of, the book a clicked row names when the
// list changed meanwhile, and hiding.
#include "ui/abook/chooser_popup.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/label.h"

namespace ui {
namespace {

class recording_listener_t : public abook_chooser_listener_t {
public:
    base::list_t<abook::abook_roster_t> books;
    std::vector<std::string> calls;

    void select_address_book(uint64_t id) override {
        calls.push_back("select " + std::to_string(id));
    }
    void create_address_book() override { calls.push_back("create"); }
    void manage_address_books() override { calls.push_back("manage"); }
    base::list_t<abook::abook_roster_t> address_books() override { return books; }

    void add(uint64_t id, const char* name, bool front = false) {
        abook::abook_roster_t book{base::string_t(name)};
        book.roster_id = id;
        if (front)
            books.prepend(book);
        else
            books.append(book);
    }
};

class chooser_popup_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped())
            return;
        anchor_ = gtk_button_new_with_label("Book");
        window_ = test::show_in_window(anchor_, 300, 40);
    }
    void TearDown() override {
        popup_ = base::ref_ptr_t<abook_chooser_popup_t>();
        if (window_ != nullptr)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        test::pump();
        test::gui_app_test_t::TearDown();
    }
    abook_chooser_popup_t& make(abook_chooser_listener_t* owner) {
        popup_ = base::ref_ptr_t<abook_chooser_popup_t>(new abook_chooser_popup_t(*app_, owner));
        popup_->build();
        return *popup_;
    }
    void show() {
        popup_->show_at(anchor_);
        ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(popup_->window()); }));
        test::pump();
    }
    void size(int& w, int& h) { gtk_window_get_size(GTK_WINDOW(popup_->window()), &w, &h); }

    recording_listener_t owner_;
    base::ref_ptr_t<abook_chooser_popup_t> popup_;
    GtkWidget* anchor_ = nullptr;
    GtkWidget* window_ = nullptr;
};

TEST_F(chooser_popup_test_t, size_follows_the_number_of_books) {
    const struct {
        uint32_t books;
        int height;
        bool scrolls;
    } cases[] = {{0, 50, false},   {1, 75, false},  {20, 550, false},
                 {21, 575, false}, {22, 575, true}, {40, 575, true}};
    abook_chooser_popup_t& popup = make(&owner_);
    for (const auto& c : cases) {
        owner_.books.clear();
        for (uint32_t i = 0; i < c.books; ++i)
            owner_.add(100 + i, base::string_t::format("Book %u", i).c_str());
        popup.hide();
        show();
        EXPECT_EQ(popup.row_count(), c.books);
        int w = 0, h = 0;
        size(w, h);
        EXPECT_EQ(w, 250) << c.books;
        EXPECT_EQ(popup.asked_height(), c.height) << c.books;
        // The separator's pixel comes on top.
        EXPECT_GE(h - c.height, 0) << c.books;
        EXPECT_LE(h - c.height, 1) << c.books;
        GtkAdjustment* v =
            gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(popup.scrolled_window()));
        GtkAdjustment* hz =
            gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(popup.scrolled_window()));
        EXPECT_EQ(gtk_adjustment_get_upper(v) > gtk_adjustment_get_page_size(v) + 1, c.scrolls)
            << c.books;
        EXPECT_LE(gtk_adjustment_get_upper(hz), gtk_adjustment_get_page_size(hz)) << c.books;
        if (c.books == 22)
            test::write_screenshot(popup.window(), "abook-chooser-scrolled");
    }
}

TEST_F(chooser_popup_test_t, rows_and_entries_tell_the_owner) {
    owner_.add(7, "Personal");
    owner_.add(9, "A name far too long to fit into the two hundred pixels of its row");
    abook_chooser_popup_t& popup = make(&owner_);
    show();
    ASSERT_EQ(popup.row_count(), 2u);
    GtkLabel* long_name = label_gtk(popup.row(1).label());
    EXPECT_EQ(gtk_label_get_ellipsize(long_name), PANGO_ELLIPSIZE_END);
    EXPECT_LE(gtk_widget_get_allocated_width(GTK_WIDGET(long_name)), 250);
    test::write_screenshot(popup.window(), "abook-chooser");

    test::xtest_click(widget_gtk(popup.row(1)), 1);
    test::xtest_click(widget_gtk(popup.create_entry()), 1);
    test::xtest_click(widget_gtk(popup.manage_entry()), 1);
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"select 9", "create", "manage"}));

    // Without an owner: only the entries, which do nothing.
    abook_chooser_popup_t& alone = make(nullptr);
    show();
    EXPECT_EQ(alone.row_count(), 0u);
    EXPECT_EQ(alone.asked_height(), 50);
    test::xtest_click(widget_gtk(alone.create_entry()), 1);
    EXPECT_EQ(owner_.calls.size(), 3u);
}

TEST_F(chooser_popup_test_t, a_book_added_after_the_show_does_not_shift_the_clicked_row) {
    owner_.add(11, "First");
    owner_.add(22, "Second");
    abook_chooser_popup_t& popup = make(&owner_);
    show();
    owner_.add(33, "Added meanwhile", true);
    test::xtest_click(widget_gtk(popup.row(1)), 1);
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"select 22"}));

    // The next show lists it.
    popup.hide();
    show();
    EXPECT_EQ(popup.row_count(), 3u);
    EXPECT_EQ(popup.row(0).roster_id(), 33u);
}

TEST_F(chooser_popup_test_t, shown_below_the_anchor_and_hidden_when_left) {
    owner_.add(1, "Only");
    abook_chooser_popup_t& popup = make(&owner_);
    EXPECT_FALSE(popup.is_visible());
    show();
    EXPECT_TRUE(popup.is_visible());
    int ax = 0, ay = 0, px = 0, py = 0;
    gdk_window_get_origin(gtk_widget_get_window(popup.window()), &px, &py);
    GtkAllocation a;
    gtk_widget_get_allocation(anchor_, &a);
    gdk_window_get_origin(gtk_widget_get_window(anchor_), &ax, &ay);
    EXPECT_EQ(px, ax + a.x);
    EXPECT_EQ(py, ay + a.y + a.height);

    // Onto a row and back is not leaving; out of the window is.
    test::xtest_move(widget_gtk(popup.row(0)), 10, 10);
    test::xtest_move(widget_gtk(popup.manage_entry()), 10, 10);
    test::pump();
    EXPECT_TRUE(popup.is_visible());
    test::xtest_move(widget_gtk(popup.manage_entry()), 400, 10);
    EXPECT_TRUE(test::pump_until([&] { return !popup.is_visible(); }));
}

}  // namespace
}  // namespace ui
