// What joins the address-book panel to the main window: connects here or
// in new front ends by kind, the bar's header and book chooser reaching
// the panel (a book the panel does not list is ignored), the view menu,
// and a link without its parts doing nothing.
#include "ui/main/abook_panel_entry.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/frontend/abook/model_harness.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/main/main_bar.h"
#include "vexnet/address.h"

namespace ui::main {
namespace {

using abook::test::book;

class recording_frontend_t : public i_frontend_t {
public:
    std::vector<std::string> calls;
    void connect(const base::string_t& address, uint32_t kind, const base::string_t*, uint32_t,
                 const std::vector<uint8_t>&, const base::string_t&,
                 const base::string_t&) override {
        calls.push_back("connect " + std::string(address.c_str()) + " " + std::to_string(kind));
    }
    bool has_session() const override { return false; }
    void launch_frontend(const base::string_t& address, uint32_t mode) override {
        calls.push_back("launch " + std::string(address.c_str()) + " " + std::to_string(mode));
    }
    bool vpn_available() const override { return false; }
};

class recording_panels_t : public i_panel_switch_t {
public:
    std::vector<uint32_t> shown;
    bool session = false;
    void show_panel(uint32_t kind, uint32_t) override { shown.push_back(kind); }
    void close_panel(uint32_t) override {}
    bool has_session_tab() const override { return session; }
};

abook::abook_item_t entry_at(const char* address) {
    abook::abook_item_t item;
    item.name = base::string_t("x");
    if (*address)
        item.assign_address(vexnet::address_t::from_text(base::string_t(address)));
    return item;
}

TEST(abook_link, entries_connect_here_or_in_new_front_ends_by_kind) {
    const struct {
        const char* address;
        bool files, here;
        std::vector<std::string> calls;
    } cases[] = {
        {"123456789", false, true, {"connect 123456789 125"}},
        {"123456789", true, true, {"connect 123456789 10"}},
        {"123456789", false, false, {"launch 123456789 0"}},
        {"123456789", true, false, {"launch 123456789 1"}},
        // Nothing to connect to: nothing starts.
        {"", false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + (c.files ? " files" : "") + (c.here ? " here" : ""));
        recording_frontend_t frontend;
        abook_window_link_t link;
        link.set_frontend(&frontend);
        link.connect(entry_at(c.address), c.files, c.here);
        EXPECT_EQ(frontend.calls, c.calls);
    }
    // A VPN session connects here, to an entry with an address only.
    recording_frontend_t frontend;
    abook_window_link_t link;
    link.set_frontend(&frontend);
    link.connect_vpn(entry_at("123456789"));
    link.connect_vpn(entry_at(""));
    EXPECT_EQ(frontend.calls, (std::vector<std::string>{"connect 123456789 200"}));
}

TEST(abook_link, without_its_parts_the_link_does_nothing) {
    abook_window_link_t link;
    link.connect(entry_at("123456789"), false, true);
    link.set_page_label(base::string_t("1/2"));
    link.set_book_label(base::string_t("Team"));
    link.book_selected(true, 1);
    link.select_address_book(1);
    link.next_page();
    link.show_list();
    link.add_desktop_link(entry_at("123456789"));
    EXPECT_FALSE(link.session_shown());
    EXPECT_TRUE(link.address_books().empty());

    // With the front end's writer, each launcher reaches it.
    std::vector<std::string> written;
    link.set_launcher_writer(
        [&](const abook::abook_item_t& item) { written.push_back(item.address().c_str()); });
    link.add_desktop_link(entry_at("123456789"));
    EXPECT_EQ(written, (std::vector<std::string>{"123456789"}));
}

class abook_link_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped())
            return;
        bar_ = std::make_unique<main_bar_t>(*app_, main_bar_parts_t{});
        bar_->build(true);
        bar_->show_panel(panel_address_book, 0);
        link_.attach_bar(*app_, *bar_);
        link_.set_panels(&panels_);
        link_.set_frontend(&frontend_);
        model_ =
            std::make_unique<abook::abook_model_t>(client_, host_, store_, gui_, nullptr, nullptr);
        panel_ = base::ref_ptr_t<abook_panel_t>(new abook_panel_t(
            abook_widget_context_t{*app_, nullptr, false}, *model_, client_, gui_, &link_));
        link_.set_panel(panel_.get());
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(column), widget_gtk(*bar_), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), widget_gtk(*panel_), TRUE, TRUE, 0);
        window_ = test::show_in_window(column, 1100, 600);
        panel_->activate();
        test::pump();
    }
    void TearDown() override {
        link_.detach();
        if (window_ != nullptr)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        panel_ = base::ref_ptr_t<abook_panel_t>();
        gui_.run();
        model_.reset();
        bar_.reset();
        test::pump();
        test::gui_app_test_t::TearDown();
    }
    void list_books(std::initializer_list<abook::abook_roster_t> list) {
        abook::abook_roster_list_t out;
        for (const abook::abook_roster_t& r : list)
            out.append(r);
        model_->on_get_rosters(out);
        gui_.run();
        test::pump();
    }
    uint64_t current_book() {
        model_->begin_update();
        const uint64_t id = model_->current_roster_id();
        model_->end_update();
        return id;
    }

    abook::test::watch_store_t store_;
    abook::test::channel_t channel_;
    abook::test::host_t host_;
    abook::test::manual_executor_t gui_;
    abook::roster_client_t client_{channel_, host_, abook::test::english()};
    std::unique_ptr<abook::abook_model_t> model_;
    recording_frontend_t frontend_;
    recording_panels_t panels_;
    abook_window_link_t link_;
    std::unique_ptr<main_bar_t> bar_;
    base::ref_ptr_t<abook_panel_t> panel_;
    GtkWidget* window_ = nullptr;
};

TEST_F(abook_link_test_t, the_bars_header_and_chooser_reach_the_panel) {
    list_books({book(1, "Team"), book(2, "me")});
    // The panel chose the first book in the model's order and told the
    // bar.
    EXPECT_EQ(current_book(), 2u);
    EXPECT_STREQ(bar_->chooser_button().text().c_str(), "me");
    EXPECT_STREQ(bar_->page_text().c_str(), "1/1");
    EXPECT_TRUE(gtk_widget_get_sensitive(widget_gtk(bar_->add_entry_button())));

    // The chooser lists the panel's books by id.
    const base::list_t<abook::abook_roster_t> listed = link_.address_books();
    std::vector<std::string> rows;
    for (const abook::abook_roster_t& b : listed)
        rows.push_back(std::to_string(b.roster_id) + ":" + b.name.c_str());
    EXPECT_EQ(rows, (std::vector<std::string>{"2:me", "1:Team"}));

    link_.select_address_book(1);
    EXPECT_EQ(current_book(), 1u);
    EXPECT_STREQ(bar_->chooser_button().text().c_str(), "Team");
    EXPECT_EQ(panels_.shown, (std::vector<uint32_t>{panel_address_book}));
    // A book gone from the list since the chooser was filled: ignored.
    link_.select_address_book(99);
    EXPECT_EQ(current_book(), 1u);
    EXPECT_STREQ(bar_->chooser_button().text().c_str(), "Team");

    // The header's filter entry waits for the typing to pause.
    link_.set_address_book_filter(base::string_t("Te"));
    EXPECT_TRUE(panel_->query_pending());

    // The view menu's entries change the panel's view.
    link_.show_list();
    EXPECT_EQ(panel_->view_type(), 1u);
    link_.show_small_tiles();
    EXPECT_EQ(panel_->view_type(), 2u);
    link_.show_big_tiles();
    EXPECT_EQ(panel_->view_type(), 0u);

    // The session tab decides whether an entry connects here.
    EXPECT_FALSE(link_.session_shown());
    panels_.session = true;
    EXPECT_TRUE(link_.session_shown());
}

TEST_F(abook_link_test_t, the_sort_menu_changes_only_the_order) {
    list_books({book(1, "Team")});
    model_->begin_update();
    model_->set_sort(abook::abook_model_t::sort_by_client_id, 0);
    model_->end_update();
    const size_t before = channel_.kinds().size();
    link_.sort_descending();
    uint32_t key = 0, order = 0;
    model_->begin_update();
    model_->sort_settings(key, order);
    model_->end_update();
    EXPECT_EQ(key, uint32_t(abook::abook_model_t::sort_by_client_id));
    EXPECT_EQ(order, abook::abook_model_t::order_descending);
    // The page is asked for again in the new order.
    EXPECT_GT(channel_.kinds().size(), before);
    link_.sort_ascending();
    model_->begin_update();
    model_->sort_settings(key, order);
    model_->end_update();
    EXPECT_EQ(order, 0u);
}

}  // namespace
}  // namespace ui::main
