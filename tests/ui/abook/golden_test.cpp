// The entry views, the suggestions and the book chooser as drawn in
// English, against their golden pictures (tests/ui/abook/golden/).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/abook/roster_model.h"
#include "tests/ui/abook/doubles.h"
#include "tests/ui/ui_fixture.h"
#include "ui/abook/address_popup.h"
#include "ui/abook/chooser_popup.h"
#include "ui/abook/item_views.h"
#include "ui/gui_app.h"

namespace ui {
namespace {

struct page_t {
    abook_item_list_t items;
    abook_entry_list_t entries;
};

// Six entries in every online state, some with an alias or a host.
page_t sample_page() {
    const struct {
        uint32_t id;
        const char* name;
        const char* alias;
        const char* host;
        uint8_t state;
    } rows[] = {
        {123456789, "Office desktop", "office", "", 2},
        {234567890, "Home laptop", "", "", 1},
        {345678901, "", "build-box", "", 0},
        {0, "Printer room", "", "10.0.0.7", 3},
        {456789012, "Reception", "", "", 2},
        {567890123, "Storage", "store", "", 1},
    };
    page_t p;
    for (const auto& r : rows) {
        abook::abook_item_t item;
        item.client_id = r.id;
        item.name = base::string_t(r.name);
        item.alias = base::string_t(r.alias);
        item.host = base::string_t(r.host);
        p.items.push_back(item);
        abook::abook_view_entry_t e = abook::abook_view_entry_t::from_item(item, false);
        e.online_state = r.state;
        p.entries.push_back(e);
    }
    return p;
}

class books_t : public abook_chooser_listener_t {
public:
    void select_address_book(uint64_t) override {}
    void create_address_book() override {}
    void manage_address_books() override {}
    base::list_t<abook::abook_roster_t> address_books() override {
        base::list_t<abook::abook_roster_t> out;
        for (const char* name : {"Personal", "Support team", "Customers in the northern region"})
            out.append(abook::abook_roster_t(base::string_t(name)));
        return out;
    }
};

class golden_test_t : public test::gui_app_test_t {
protected:
    void TearDown() override {
        for (GtkWidget* w : windows_)
            gtk_widget_destroy(w);
        windows_.clear();
        list_ = base::ref_ptr_t<abook_list_view_t>();
        tiles_ = base::ref_ptr_t<abook_tile_view_t>();
        popup_ = base::ref_ptr_t<address_popup_t>();
        chooser_ = base::ref_ptr_t<abook_chooser_popup_t>();
        roster_.reset();
        test::pump();
        test::gui_app_test_t::TearDown();
    }
    abook_widget_context_t context() { return abook_widget_context_t{*app_, nullptr, false}; }
    GtkWidget* show(GtkWidget* child, int w, int h) {
        windows_.push_back(test::show_in_window(child, w, h));
        return windows_.back();
    }
    void golden(GtkWidget* window, const char* name) {
        test::pump();
        test::expect_golden_screenshot(window, QX_UI_ABOOK_GOLDEN_DIR, name);
    }

    test::recording_host_t host_;
    base::ref_ptr_t<abook_list_view_t> list_;
    base::ref_ptr_t<abook_tile_view_t> tiles_;
    base::ref_ptr_t<address_popup_t> popup_;
    base::ref_ptr_t<abook_chooser_popup_t> chooser_;
    std::unique_ptr<abook::roster_model_t> roster_;
    std::vector<GtkWidget*> windows_;
};

TEST_F(golden_test_t, list_view_with_header_arrow) {
    const page_t p = sample_page();
    list_ = base::ref_ptr_t<abook_list_view_t>(new abook_list_view_t(context(), &host_));
    list_->set_items(p.items, p.entries);
    list_->set_paging_state(paging_middle);
    list_->sort_descending();
    list_->row(1).set_selected(true, true);
    golden(show(widget_gtk(*list_), 760, 440), "abook_list");
}

TEST_F(golden_test_t, big_and_small_tiles) {
    const page_t p = sample_page();
    for (bool small : {false, true}) {
        tiles_ = base::ref_ptr_t<abook_tile_view_t>(new abook_tile_view_t(context(), &host_));
        tiles_->set_small_tiles(small);
        tiles_->set_items(p.items, p.entries);
        tiles_->set_paging_state(paging_first);
        golden(show(widget_gtk(*tiles_), 760, 520),
               small ? "abook_small_tiles" : "abook_big_tiles");
    }
}

TEST_F(golden_test_t, suggestions_and_chooser) {
    roster_ = std::make_unique<abook::roster_model_t>(nullptr, config_.store());
    for (uint32_t id : {123450001u, 123450002u, 678900003u})
        roster_->add_session(base::string_t(base::string_t::format("%u", id)), id);
    GtkWidget* anchor = gtk_entry_new();
    show(anchor, 320, 30);
    test::focus_widget(anchor);
    class closer_t : public i_session_close_handler_t {
        void close_session() override {}
    } closer;
    popup_ = base::ref_ptr_t<address_popup_t>(
        new address_popup_t(context(), nullptr, roster_.get(), nullptr));
    popup_->build(&host_);
    popup_->set_close_handler(&closer);
    popup_->show_below(anchor, base::string_t("12345"), true);
    ASSERT_TRUE(test::pump_until([&] { return popup_->is_shown(); }));
    popup_->apply_online_states({{123450001, 2}});
    golden(popup_->window(), "abook_popup");
    popup_->hide();

    books_t books;
    chooser_ = base::ref_ptr_t<abook_chooser_popup_t>(new abook_chooser_popup_t(*app_, &books));
    chooser_->build();
    chooser_->show_at(anchor);
    ASSERT_TRUE(test::pump_until([&] { return chooser_->is_visible(); }));
    golden(chooser_->window(), "abook_chooser");
}

}  // namespace
}  // namespace ui
