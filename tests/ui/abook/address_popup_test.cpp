// The address suggestions under an entry: which sessions and discovered
// clients they offer for a text, the fixed rows, choosing a suggestion,
// online states kept across refills and hiding by the pointer.
#include "ui/abook/address_popup.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/abook/roster_model.h"
#include "tests/ui/abook/doubles.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui {
namespace {

class recording_owner_t : public i_address_popup_owner_t, public i_session_close_handler_t {
public:
    std::vector<std::string> calls;
    void open_address_book() override { calls.push_back("address book"); }
    void connect_to(const base::string_t& address) override {
        calls.push_back(std::string("connect ") + address.c_str());
    }
    void close_session() override { calls.push_back("close"); }
};

class peers_t : public i_discovered_peers_t {
public:
    std::vector<abook::abook_entry_t> peers;
    std::vector<abook::abook_entry_t> discovered_peers() const override { return peers; }
};

abook::abook_entry_t peer(uint32_t id) {
    abook::abook_entry_t e;
    e.item.client_id = id;
    e.item.name = base::string_t("lan peer");
    return e;
}

std::vector<uint32_t> ids(const address_popup_t& popup) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < popup.row_count(); ++i)
        out.push_back(popup.row(i).client_id());
    return out;
}

class address_popup_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped())
            return;
        roster_ = std::make_unique<abook::roster_model_t>(nullptr, config_.store());
        // Twelve sessions matching "123" (the newest first), one that does
        // not.
        for (uint32_t i = 1; i <= 12; ++i)
            roster_->add_session(base::string_t(base::string_t::format("%u", 123000 + i)),
                                 123000 + i);
        roster_->add_session(base::string_t("555000"), 555000);
        peers_.peers = {peer(123901), peer(123902), peer(999999)};
        anchor_ = gtk_entry_new();
        window_ = test::show_in_window(anchor_, 300, 30);
        // The user types into the anchor: the keyboard stays there, not
        // with whatever window the pointer is over.
        test::focus_widget(anchor_);
    }
    void TearDown() override {
        popup_ = base::ref_ptr_t<address_popup_t>();
        if (window_ != nullptr)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        roster_.reset();
        test::pump();
        test::gui_app_test_t::TearDown();
    }
    abook_widget_context_t context() { return abook_widget_context_t{*app_, nullptr, false}; }
    address_popup_t& make(bool with_owner = true) {
        popup_ = base::ref_ptr_t<address_popup_t>(
            new address_popup_t(context(), with_owner ? &owner_ : nullptr, roster_.get(), &peers_));
        popup_->build(&host_);
        return *popup_;
    }
    void show(const char* text, bool discovered = true) {
        popup_->show_below(anchor_, base::string_t(text), discovered);
        ASSERT_TRUE(test::pump_until([&] { return popup_->is_shown(); }));
        test::pump();
    }
    int height() {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(popup_->window()), &w, &h);
        return h;
    }
    void set_flag(const char* key, bool on) {
        ASSERT_TRUE(config_.store().set_text(app::config_layer_user, base::string_t(key),
                                             base::string_t(on ? "true" : "false")));
    }

    std::unique_ptr<abook::roster_model_t> roster_;
    peers_t peers_;
    recording_owner_t owner_;
    test::recording_host_t host_;
    base::ref_ptr_t<address_popup_t> popup_;
    GtkWidget* anchor_ = nullptr;
    GtkWidget* window_ = nullptr;
};

TEST_F(address_popup_test_t, suggestions_for_a_text) {
    // The recent list holds the newest first: 123012 ... 123001.
    std::vector<uint32_t> last_ten;
    for (uint32_t i = 10; i >= 1; --i)
        last_ten.push_back(123000 + i);
    std::vector<uint32_t> eleven = last_ten;
    eleven.push_back(123901);
    const struct {
        const char* text;
        bool discovered;
        bool discovery_on;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"", true, true, {}},           {" \t\n", true, true, {}},
        {"123", true, true, eleven},    {"1 2\n3", true, true, eleven},
        {"123", false, true, last_ten}, {"123", true, false, last_ten},
        {"555", true, true, {555000}},  {"9999", true, true, {999999}},
    };
    address_popup_t& popup = make();
    for (const auto& c : cases) {
        set_flag("qx.features.discovery", c.discovery_on);
        popup.hide();
        show(c.text, c.discovered);
        EXPECT_EQ(ids(popup), c.expected) << "\"" << c.text << "\"";
        for (uint32_t i = 0; i < popup.row_count(); ++i)
            EXPECT_EQ(popup.row(i).content_colour().r, 240);  // the plain look
    }
    test::write_screenshot(popup.window(), "abook-address-popup");

    // While shown, a new text refills in place.
    popup.show_below(anchor_, base::string_t("555"), true);
    EXPECT_EQ(ids(popup), (std::vector<uint32_t>{555000}));
}

TEST_F(address_popup_test_t, an_empty_list_leaves_room_for_the_fixed_rows) {
    address_popup_t& popup = make();
    show("");
    EXPECT_EQ(height(), 30);
    EXPECT_FALSE(gtk_widget_get_visible(popup.close_row()));
    popup.hide();
    popup.set_close_handler(&owner_);
    show(" ");
    EXPECT_EQ(height(), 60);
    EXPECT_TRUE(gtk_widget_get_visible(popup.close_row()));
    test::write_screenshot(popup.window(), "abook-address-popup-close-row");
}

TEST_F(address_popup_test_t, fixed_rows) {
    address_popup_t& popup = make();
    popup.set_close_handler(&owner_);
    show("");
    ASSERT_NE(popup.address_book_row(), nullptr);
    test::xtest_click(popup.address_book_row(), 1);
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"address book"}));
    EXPECT_TRUE(popup.is_shown());

    // The row stays until the next fill; without a handler it does nothing.
    popup.clear_close_handler();
    test::xtest_click(popup.close_row(), 1);
    EXPECT_EQ(owner_.calls.size(), 1u);
    EXPECT_TRUE(popup.is_shown());
    popup.set_close_handler(&owner_);
    test::xtest_click(popup.close_row(), 1);
    EXPECT_EQ(owner_.calls.back(), "close");
    EXPECT_FALSE(popup.is_shown());

    // The feature read at build decides for good.
    set_flag("qx.features.address_book", false);
    address_popup_t& without = make();
    EXPECT_EQ(without.address_book_row(), nullptr);
    set_flag("qx.features.address_book", true);
    show("");
    EXPECT_EQ(without.address_book_row(), nullptr);
}

TEST_F(address_popup_test_t, choosing_a_suggestion_hides_and_connects) {
    address_popup_t& popup = make();
    show("555");
    ASSERT_EQ(popup.row_count(), 1u);
    test::xtest_click(popup.row(0).content_box(), 1);
    EXPECT_FALSE(popup.is_shown());
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"connect 555000"}));

    // Without an owner the popup only hides.
    address_popup_t& alone = make(false);
    show("555");
    test::xtest_click(alone.row(0).content_box(), 1);
    EXPECT_FALSE(alone.is_shown());
    EXPECT_EQ(owner_.calls.size(), 1u);
}

TEST_F(address_popup_test_t, online_states_are_kept_for_later_fills) {
    address_popup_t& popup = make();
    show("555");
    const abook::online_states_t states = {{555000, 2}, {123001, 1}};
    popup.update_online_states(result_t::make(2), states);
    EXPECT_EQ(popup.row(0).online_state(), 3);
    popup.update_online_states(result_t::make(1), states);
    EXPECT_EQ(popup.row(0).online_state(), 2);
    popup.show_below(anchor_, base::string_t("123001"), true);
    ASSERT_EQ(popup.row_count(), 1u);
    EXPECT_EQ(popup.row(0).online_state(), 1);
}

TEST_F(address_popup_test_t, a_refill_shows_the_new_suggestions_in_the_rows_it_has) {
    address_popup_t& popup = make();
    const abook::online_states_t states = {{555000, 2}, {123010, 1}};
    popup.apply_online_states(states);
    show("123");
    ASSERT_EQ(popup.row_count(), 11u);
    abook_item_row_t* first = &popup.row(0);
    abook_item_row_t* second = &popup.row(1);
    EXPECT_EQ(first->online_state(), 1);
    first->begin_rename();
    // Fewer rows: the first one now shows 555000 as if built for it.
    popup.show_below(anchor_, base::string_t("555"), true);
    test::pump();
    ASSERT_EQ(ids(popup), (std::vector<uint32_t>{555000}));
    EXPECT_EQ(&popup.row(0), first);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(first->id_label())), "555000");
    EXPECT_STREQ(first->item().address().c_str(), "555000");
    EXPECT_FALSE(first->is_renaming());
    EXPECT_EQ(first->online_state(), 2);
    // The window manager-less server answers the resize in its own time.
    const int one = address_popup_t::row_height + 30;
    EXPECT_TRUE(test::pump_until([&] { return height() == one; })) << height();
    // More rows again: the hidden ones come back; a row of a client
    // without a known state shows none.
    show("123");
    ASSERT_EQ(popup.row_count(), 11u);
    EXPECT_EQ(&popup.row(1), second);
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(*second)));
    EXPECT_EQ(popup.row(0).client_id(), 123010u);
    EXPECT_EQ(popup.row(0).online_state(), 1);
    EXPECT_EQ(popup.row(1).online_state(), 3);
    const int eleven = 11 * address_popup_t::row_height + 30;
    EXPECT_TRUE(test::pump_until([&] { return height() == eleven; })) << height();
    // A reused row connects to what it shows now.
    popup.show_below(anchor_, base::string_t("555"), true);
    test::pump();
    test::xtest_click(popup.row(0).content_box(), 1);
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"connect 555000"}));
}

TEST_F(address_popup_test_t, the_pointer_may_go_between_popup_and_anchor) {
    address_popup_t& popup = make();
    show("555");
    test::xtest_move(popup.window(), 100, 10);
    test::xtest_move(anchor_, 100, 10);
    test::pump();
    EXPECT_TRUE(popup.is_shown());
    test::xtest_move(popup.window(), 100, 10);
    test::xtest_move(anchor_, 100, 400);  // below both
    EXPECT_TRUE(test::pump_until([&] { return !popup.is_shown(); }));
}

}  // namespace
}  // namespace ui
