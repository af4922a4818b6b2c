// The address-book panel over a real model whose service channel records
// the requests: paging and its states, the book chosen after a refill or a
// creation, the dialog pages' requests (create, add, move, manage, rename
// a tag), errors from another thread, and the entry actions' limits.
#include "ui/abook/abook_panel.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/abook/roster_model.h"
#include "session/tunnel/tcp_tunnel_rules.h"
#include "tests/frontend/abook/model_harness.h"
#include "tests/support/wait.h"
#include "tests/ui/abook/doubles.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace ui {
namespace {

using abook::test::book;
using abook::test::peer;
using kinds_t = std::vector<uint32_t>;
using texts_t = std::vector<std::string>;

void hold_control(bool down) {
    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), down ? True : False, CurrentTime);
    XSync(d, False);
    test::pump(30);
}

texts_t texts_of(const std::vector<base::string_t>& list) {
    texts_t out;
    for (const base::string_t& t : list)
        out.push_back(t.c_str());
    return out;
}

texts_t texts_of(const base::string_list_t& list) {
    texts_t out;
    for (const base::string_t& t : list)
        out.push_back(t.c_str());
    return out;
}

class recording_panel_host_t : public abook_panel_host_t {
public:
    std::vector<std::string> labels;
    std::vector<uint32_t> states;
    std::vector<std::string> books;
    std::vector<std::string> connects;
    std::vector<std::string> copies;
    bool session = false;

    void set_page_label(const base::string_t& text) override { labels.push_back(text.c_str()); }
    void set_paging_state(uint32_t state) override { states.push_back(state); }
    void set_book_label(const base::string_t& text) override { books.push_back(text.c_str()); }
    void book_selected(bool, uint64_t) override {}
    bool session_shown() override { return session; }
    void connect(const abook::abook_item_t& item, bool file_transfer, bool here) override {
        connects.push_back(std::string(here ? "here " : "new ") + (file_transfer ? "files " : "") +
                           item.name.c_str());
    }
    void copy_text(const base::string_t& text) override { copies.push_back(text.c_str()); }
    void add_desktop_link(const abook::abook_item_t& item) override {
        launchers.push_back(item.name.c_str());
    }
    void connect_vpn(const abook::abook_item_t& item) override {
        connects.push_back(std::string("vpn ") + item.name.c_str());
    }
    void set_filter_text(const base::string_t& text) override {
        filter_texts.push_back(text.c_str());
    }
    std::vector<std::string> filter_texts;
    std::vector<std::string> launchers;
};

class abook_panel_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped())
            return;
        model_ = std::make_unique<abook::abook_model_t>(client_, frontend_, store_, gui_, nullptr,
                                                        nullptr);
        panel_ = base::ref_ptr_t<abook_panel_t>(new abook_panel_t(
            abook_widget_context_t{*app_, nullptr, false}, *model_, client_, gui_, &host_));
        window_ = test::show_in_window(widget_gtk(*panel_), 900, 600);
        panel_->set_view_type(1);
        panel_->activate();
        test::pump();
    }
    void TearDown() override {
        if (window_ != nullptr)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        panel_ = base::ref_ptr_t<abook_panel_t>();
        gui_.run();
        model_.reset();
        test::pump();
        test::gui_app_test_t::TearDown();
    }
    // The books as the service lists them; the first becomes current.
    void list_books(std::initializer_list<abook::abook_roster_t> list) {
        abook::abook_roster_list_t out;
        for (const abook::abook_roster_t& r : list)
            out.append(r);
        model_->on_get_rosters(out);
        gui_.run();
        test::pump();
    }
    // A page of `names` (item ids 1, 2, ...) out of `total` matching.
    void show_page(std::initializer_list<const char*> names, uint32_t total) {
        base::list_t<abook::abook_item_t> items;
        uint32_t id = 0;
        for (const char* n : names)
            items.append(peer(100000000 + ++id, n));
        model_->begin_update();
        const uint64_t current = model_->current_roster_id();
        model_->end_update();
        model_->apply_items(current, items, total, abook::roster_items_query_t());
        gui_.run();
        test::pump();
    }
    kinds_t kinds_since(size_t from) const {
        const kinds_t all = channel_.kinds();
        return kinds_t(all.begin() + long(std::min(from, all.size())), all.end());
    }
    // The current book's tags (item_id 0) or an entry's.
    void give_tags(std::initializer_list<const char*> names, uint64_t item_id = 0) {
        abook::abook_tag_list_t tags;
        for (const char* n : names)
            tags.append(abook::test::tag(n, 1));
        model_->on_roster_tags(tags, item_id);
        gui_.run();
        test::pump(30);
    }
    // A click on a tag in the column, Ctrl held when not `plain`.
    void click_tag(const char* name, bool plain = true, int button = 1) {
        abook_tag_node_t* node = panel_->tag_tree().find(base::string_t(name));
        ASSERT_NE(node, nullptr) << name;
        if (!plain)
            hold_control(true);
        test::xtest_click(widget_gtk(node->chip()), button);
        if (!plain)
            hold_control(false);
        test::pump(30);
    }
    texts_t chips() { return texts_of(panel_->chips().texts()); }
    texts_t tag_filter() {
        model_->begin_update();
        const texts_t out = texts_of(model_->tag_filter());
        model_->end_update();
        return out;
    }
    static bool shown(GtkWidget* w) { return gtk_widget_get_visible(w); }
    void settle() {
        ASSERT_TRUE(test::pump_until([&] { return !panel_->query_pending(); }));
    }
    std::unique_ptr<abook::roster_ipc_request_t> last_request() const {
        auto all = channel_.requests();
        return all.empty() ? nullptr : std::move(all.back());
    }

    abook::test::watch_store_t store_;
    abook::test::channel_t channel_;
    abook::test::host_t frontend_;
    abook::test::manual_executor_t gui_;
    abook::roster_client_t client_{channel_, frontend_, abook::test::english()};
    std::unique_ptr<abook::abook_model_t> model_;
    recording_panel_host_t host_;
    base::ref_ptr_t<abook_panel_t> panel_;
    GtkWidget* window_ = nullptr;
    // Clicks in a row on one tag stay single clicks.
    test::double_click_time_t single_{1};
};

TEST_F(abook_panel_test_t, pages_show_their_number_and_state) {
    // The first show asked for the books.
    EXPECT_EQ(channel_.kinds(), (kinds_t{1}));
    list_books({book(1, "Team")});
    const struct {
        uint32_t total;
        std::vector<std::string> labels;  // first, then after each next_page
        std::vector<uint32_t> states;
    } cases[] = {
        {25, {"1/3", "2/3", "3/3", "3/3"}, {0, 1, 2, 2}},
        {20, {"1/2", "2/2", "2/2"}, {0, 2, 2}},
        {0, {"1/1", "1/1"}, {3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        panel_->first_page();
        show_page({"a", "b"}, c.total);
        host_.labels.clear();
        host_.states.clear();
        panel_->refresh_paging(false);
        for (size_t i = 1; i < c.labels.size(); ++i)
            panel_->next_page();
        EXPECT_EQ(host_.labels, c.labels);
        EXPECT_EQ(host_.states, c.states);
        EXPECT_EQ(panel_->list_view().paging_bar() != nullptr, true);
    }

    // last_page goes to the last index; previous_page from the first page
    // wraps to the last.
    show_page({"a"}, 20);
    panel_->last_page();
    EXPECT_EQ(panel_->current_page(), 1u);
    panel_->first_page();
    panel_->previous_page();
    EXPECT_EQ(panel_->current_page(), 1u);
    EXPECT_EQ(panel_->page_label(), base::string_t("2/2"));
}

TEST_F(abook_panel_test_t, a_smaller_page_count_clamps_the_page_and_asks_once) {
    list_books({book(1, "Team")});
    show_page({"a"}, 25);
    panel_->set_page(2);
    EXPECT_STREQ(panel_->page_label().c_str(), "3/3");
    const size_t before = channel_.kinds().size();
    panel_->set_page_size(25);
    EXPECT_EQ(panel_->current_page(), 0u);
    EXPECT_STREQ(panel_->page_label().c_str(), "1/1");
    EXPECT_EQ(kinds_since(before), (kinds_t{5}));
    auto query = last_request();
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->query.limit, 25u);
    EXPECT_EQ(query->query.offset, 0u);

    // 0 in user.conf counts as 10.
    panel_->set_page_size(0);
    EXPECT_EQ(panel_->page_size(), 10u);
    EXPECT_STREQ(panel_->page_label().c_str(), "1/3");

    // Written by another hand (the bar's page-size menu): the panel pages
    // anew with one query; the same size again asks nothing.
    for (const char* size : {"25", "25"}) {
        SCOPED_TRACE(size);
        const bool changed = panel_->page_size() != 25;
        const size_t mark = channel_.kinds().size();
        ASSERT_TRUE(app_->config().set_text(7, base::string_t("qx.abook.items_per_page"),
                                            base::string_t(size)));
        gui_.run();
        test::pump();
        EXPECT_EQ(panel_->page_size(), 25u);
        EXPECT_STREQ(panel_->page_label().c_str(), "1/1");
        EXPECT_EQ(kinds_since(mark), changed ? kinds_t{5} : kinds_t{});
    }
}

TEST_F(abook_panel_test_t, the_created_book_is_chosen_by_id_and_a_refill_asks_nothing) {
    list_books({book(1, "Team"), book(2, "Work")});
    EXPECT_EQ(panel_->active_book(), 0);
    const size_t before = channel_.kinds().size();
    // The same list again: no second selection.
    list_books({book(1, "Team"), book(2, "Work")});
    EXPECT_EQ(kinds_since(before), kinds_t{});

    // Created here: a second "Work" becomes current, not the first.
    panel_->open_create_book();
    panel_->dialog().name_field().set_text(base::string_t("Work"));
    panel_->dialog_ok();
    auto add = last_request();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->kind, 2u);
    EXPECT_STREQ(add->roster.name.c_str(), "Work");
    EXPECT_FALSE(panel_->dialog().is_shown());
    panel_->roster_added(9);
    list_books({book(1, "Team"), book(2, "Work"), book(9, "Work")});
    ASSERT_GE(panel_->active_book(), 0);
    EXPECT_EQ(panel_->books()[size_t(panel_->active_book())].id, 9u);
    model_->begin_update();
    EXPECT_EQ(model_->current_roster_id(), 9u);
    model_->end_update();

    // An empty name sends nothing.
    const size_t count = channel_.kinds().size();
    panel_->open_create_book();
    panel_->dialog_ok();
    EXPECT_EQ(channel_.kinds().size(), count);
}

TEST_F(abook_panel_test_t, a_shown_book_deleted_elsewhere_leaves_none_of_its_entries) {
    // Another book left: it becomes current and its first page is asked.
    list_books({book(1, "Team"), book(2, "Work")});
    show_page({"A", "B"}, 2);
    ASSERT_EQ(panel_->list_view().row_count(), 2u);
    const size_t before = channel_.kinds().size();
    list_books({book(2, "Work")});
    settle();
    ASSERT_GE(panel_->active_book(), 0);
    EXPECT_EQ(panel_->books()[size_t(panel_->active_book())].id, 2u);
    auto request = last_request();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->kind, abook::req_get_roster_items);
    EXPECT_EQ(request->roster.roster_id, 2u);
    EXPECT_GT(channel_.kinds().size(), before);
    ASSERT_FALSE(host_.books.empty());
    EXPECT_EQ(host_.books.back(), "Work");

    // No book left: no entry of the deleted one stays on the page.
    show_page({"C"}, 1);
    ASSERT_EQ(panel_->list_view().row_count(), 1u);
    list_books({});
    settle();
    EXPECT_EQ(panel_->active_book(), -1);
    EXPECT_EQ(panel_->list_view().row_count(), 0u);
    EXPECT_NE(host_.books.back(), "Work");
    EXPECT_EQ(panel_->page_label(), "1/1");
    // Filtering or paging without a book asks nothing of the one gone.
    const size_t emptied = channel_.kinds().size();
    panel_->set_filter_text(base::string_t("x"));
    settle();
    panel_->last_page();
    gui_.run();
    for (uint32_t kind : kinds_since(emptied))
        EXPECT_NE(kind, abook::req_get_roster_items);
}

TEST_F(abook_panel_test_t, the_entry_pages_send_one_request_per_entry_and_one_move) {
    // The model lists books by name: the first is current.
    list_books({book(1, "Alpha"), book(2, "Beta")});
    show_page({"A", "B", "C"}, 3);

    const struct {
        const char* addresses;
        const char* names;
        std::vector<std::string> sent;
    } cases[] = {
        {"111;222;333", "A;B", {"A", "B", "333"}},
        {"111;;222;", "", {"111", "222"}},
        {"111", "x;y", {"x;y"}},
        {"", "x", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addresses);
        const size_t before = channel_.requests().size();
        panel_->open_add_entry();
        EXPECT_TRUE(panel_->dialog().is_shown());
        EXPECT_FALSE(gtk_widget_get_visible(panel_->main_row()));
        panel_->dialog().set_entry_texts(base::string_t(c.addresses), base::string_t(c.names));
        panel_->dialog_ok();
        auto requests = channel_.requests();
        std::vector<std::string> sent;
        for (size_t i = before; i < requests.size(); ++i) {
            // One entry per request.
            EXPECT_EQ(requests[i]->kind, 14u);
            EXPECT_EQ(requests[i]->roster.roster_id, 1u);
            ASSERT_EQ(requests[i]->items.count(), 1u);
            sent.push_back(requests[i]->items.begin()->name.c_str());
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_TRUE(gtk_widget_get_visible(panel_->main_row()));
    }

    // Two selected entries move with one request from the current book.
    abook_item_list_t chosen{panel_->list_view().row(0).item(), panel_->list_view().row(2).item()};
    panel_->list_view().select_items(chosen);
    panel_->move_items(chosen[0]);
    EXPECT_STREQ(
        panel_->dialog().addresses_text().c_str(),
        (std::string(chosen[0].address().c_str()) + ";" + chosen[1].address().c_str()).c_str());
    EXPECT_EQ(panel_->dialog().selected_book_id(), 2u);
    // What moves shows, and cannot be edited there.
    for (entry_t* field : {&panel_->dialog().address_field(), &panel_->dialog().names_field()}) {
        EXPECT_TRUE(gtk_widget_is_visible(field->field()));
        EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(field->field())));
    }
    const size_t before = channel_.requests().size();
    panel_->dialog_ok();
    auto requests = channel_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& move = requests.back();
    EXPECT_EQ(move->kind, 16u);
    EXPECT_EQ(move->source_roster_id, 1u);
    EXPECT_EQ(move->target_roster_id, 2u);
    ASSERT_EQ(move->item_ids.count(), 2u);
    EXPECT_EQ(move->item_ids[0], chosen[0].item_id);
    EXPECT_EQ(move->item_ids[1], chosen[1].item_id);
}

TEST_F(abook_panel_test_t, manage_apply_renames_changed_books_and_deletes_after_yes) {
    list_books({book(1, "A Team"), book(2, "B Home"), book(3, "C Lab")});
    panel_->open_manage_books();
    ASSERT_EQ(panel_->dialog().manage_row_count(), 3u);
    // A book created elsewhere after the page opened is not deleted.
    list_books({book(1, "A Team"), book(2, "B Home"), book(3, "C Lab"), book(4, "D New")});
    panel_->dialog().manage_row(0).entry().set_text(base::string_t("Team B"));
    panel_->dialog().remove_manage_row(1);
    const size_t before = channel_.requests().size();
    panel_->dialog_ok();
    auto requests = channel_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back()->kind, 4u);
    EXPECT_EQ(requests.back()->roster.roster_id, 1u);
    EXPECT_STREQ(requests.back()->roster.name.c_str(), "Team B");
    EXPECT_EQ(panel_->dialog().kind(), abook_dialog_kind_t::confirm_delete);
    ASSERT_EQ(panel_->dialog().confirmation_count(), 1u);
    EXPECT_STREQ(gtk_label_get_text(panel_->dialog().confirmation_label(0)), "B Home");
    panel_->dialog_ok();
    requests = channel_.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests.back()->kind, 3u);
    EXPECT_EQ(requests.back()->roster.roster_id, 2u);
    EXPECT_FALSE(panel_->dialog().is_shown());

    // No on the confirm page deletes nothing.
    panel_->open_manage_books();
    panel_->dialog().remove_manage_row(0);
    panel_->dialog_ok();
    const size_t at_no = channel_.requests().size();
    panel_->close_dialog();
    EXPECT_EQ(channel_.requests().size(), at_no);
}

TEST_F(abook_panel_test_t, renaming_a_tag_keeps_its_parent_path) {
    list_books({book(1, "Team")});
    const struct {
        const char* old_path;
        const char* text;
        const char* new_path;
    } cases[] = {{"Work/Clients", "Partners", "Work/Partners"}, {"Work", "Job", "Job"}};
    for (const auto& c : cases) {
        panel_->open_rename_tag(base::string_t(c.old_path));
        panel_->dialog().rename_field().set_text(base::string_t(c.text));
        panel_->dialog_ok();
        auto rename = last_request();
        ASSERT_NE(rename, nullptr);
        EXPECT_EQ(rename->kind, 13u);
        EXPECT_STREQ(rename->tag.name.c_str(), c.old_path);
        EXPECT_STREQ(rename->new_tag_name.c_str(), c.new_path);
    }
}

TEST_F(abook_panel_test_t, an_error_from_another_thread_opens_the_error_page) {
    list_books({book(1, "Team")});
    std::thread worker(
        [&] { panel_->message(2, base::string_t("Address book query failed (2, x).")); });
    worker.join();
    EXPECT_FALSE(panel_->dialog().is_shown());
    gui_.run();
    EXPECT_TRUE(panel_->dialog().is_shown());
    EXPECT_EQ(panel_->dialog().kind(), abook_dialog_kind_t::error);
    EXPECT_STREQ(panel_->dialog().message().c_str(), "Address book query failed (2, x).");
    GtkWidget* frame = panel_->dialog().frame();
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(frame); }));
    gtk_widget_queue_resize(window_);
    test::pump(200);
    test::write_screenshot(window_, "abook_panel_error");
    panel_->dialog_ok();
    EXPECT_FALSE(panel_->dialog().is_shown());
    EXPECT_TRUE(gtk_widget_get_visible(panel_->main_row()));
}

TEST_F(abook_panel_test_t, the_tag_column_follows_the_book_after_a_tags_page_closed) {
    list_books({book(1, "Team")});
    show_page({"A", "B"}, 2);
    give_tags({"a"});
    ASSERT_NE(panel_->tag_tree().find(base::string_t("a")), nullptr);
    // A's tags page asks for A's tags too; A is removed before they come
    // (its request fails and nothing answers).
    panel_->open_manage_tags(panel_->list_view().row(0).item());
    give_tags({"a"});
    panel_->dialog_ok();
    gui_.run();
    test::pump(30);
    // The book's tags after the removal: none.
    give_tags({});
    EXPECT_EQ(panel_->tag_tree().find(base::string_t("a")), nullptr);
}

TEST_F(abook_panel_test_t, entry_actions_act_on_the_selection_within_limits) {
    list_books({book(1, "Team")});
    show_page({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"}, 12);
    ASSERT_EQ(panel_->list_view().row_count(), 12u);
    test::pump(200);
    test::write_screenshot(window_, "abook_panel_list");
    const abook::abook_item_t a = panel_->list_view().row(0).item();

    // Nothing selected: the clicked entry, here.
    panel_->connect_item(a);
    EXPECT_EQ(host_.connects, (std::vector<std::string>{"here A"}));

    // Copy with none, two selected.
    panel_->copy_addresses(a);
    abook_item_list_t two{a, panel_->list_view().row(1).item()};
    panel_->list_view().select_items(two);
    panel_->copy_addresses(a);
    ASSERT_EQ(host_.copies.size(), 2u);
    EXPECT_EQ(host_.copies[0], a.address().c_str());
    EXPECT_EQ(host_.copies[1], std::string(a.address().c_str()) + ";" + two[1].address().c_str());

    // Twelve selected with a session shown: ten new front ends and the
    // error page naming the two left.
    abook_item_list_t all;
    for (uint32_t i = 0; i < 12; ++i)
        all.push_back(panel_->list_view().row(i).item());
    panel_->list_view().select_items(all);
    host_.connects.clear();
    host_.session = true;
    panel_->connect_item(a);
    EXPECT_EQ(host_.connects.size(), 10u);
    EXPECT_EQ(host_.connects.front(), "new A");
    EXPECT_EQ(panel_->dialog().kind(), abook_dialog_kind_t::error);
    EXPECT_STREQ(panel_->dialog().message().c_str(),
                 "2 entries were not opened: at most 10 sessions start at once.");
    panel_->close_dialog();

    // VPN: the clicked entry alone whatever is selected, and none while a
    // session shows.
    host_.connects.clear();
    panel_->start_vpn(all[11]);
    EXPECT_EQ(host_.connects, std::vector<std::string>{});
    host_.session = false;
    panel_->start_vpn(all[11]);
    EXPECT_EQ(host_.connects, (std::vector<std::string>{"vpn L"}));

    // Remove with three selected: three requests.
    panel_->deselect_all();
    abook_item_list_t three{all[3], all[4], all[5]};
    panel_->list_view().select_items(three);
    const size_t before = channel_.requests().size();
    panel_->remove_items(all[4]);
    auto requests = channel_.requests();
    ASSERT_EQ(requests.size(), before + 3);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[before + i]->kind, 15u);
        EXPECT_EQ(requests[before + i]->roster.roster_id, 1u);
        ASSERT_EQ(requests[before + i]->item_ids.count(), 1u);
        EXPECT_EQ(requests[before + i]->item_ids[0], three[i].item_id);
    }
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST_F(abook_panel_test_t, model_calls_from_a_worker_never_wait_for_the_gui_thread) {
    list_books({book(1, "Team")});
    show_page({"A", "B"}, 2);
    // The GUI thread holds the model while a worker reports changes: the
    // worker neither blocks nor touches widgets; the work runs afterwards.
    model_->begin_update();
    std::thread worker([&] {
        panel_->rosters_changed();
        panel_->items_changed();
        panel_->tags_changed();
        panel_->online_states_changed();
        EXPECT_EQ(panel_->items_per_page(), 10u);
        EXPECT_EQ(panel_->page_index(), 0u);
    });
    worker.join();
    model_->end_update();
    EXPECT_GT(gui_.run(), 0u);
    EXPECT_EQ(panel_->list_view().row_count(), 2u);
}

// The model calls its view holding its listener lock; a thread holding
// the model's lock may be waiting for that one. A call on the GUI thread
// must not wait for the model's lock before it returns: the work reading
// the model runs afterwards.
TEST_F(abook_panel_test_t, a_model_call_on_the_gui_thread_never_waits_for_the_model_lock) {
    list_books({book(1, "Team")});
    show_page({"A", "B"}, 2);
    host_.books.clear();
    std::atomic<bool> held{false};
    std::atomic<bool> returned{false};
    bool returned_while_held = false;
    std::thread holder([&] {
        model_->begin_update();
        held = true;
        // Released once the GUI thread's call returned; the ceiling only
        // ends a call that waits for this lock.
        (void)::test::wait_until([&] { return returned.load(); }, 5000);
        returned_while_held = returned;
        model_->end_update();
    });
    while (!held)
        std::this_thread::yield();
    const struct {
        const char* what;
        std::function<void()> call;
    } calls[] = {
        {"a book renamed", [&] { model_->on_roster_updated(abook::req_update_roster); }},
        {"entries moved", [&] { model_->on_items_moved({}); }},
        {"a message", [&] { model_->on_message(1, base::string_t("m")); }},
    };
    for (const auto& c : calls)
        c.call();
    returned = true;
    holder.join();
    EXPECT_TRUE(returned_while_held);
    // The work runs on the loop afterwards.
    EXPECT_GT(gui_.run(), 0u);
    test::pump();
    EXPECT_EQ(host_.books, (std::vector<std::string>{"Team"}));
    EXPECT_EQ(panel_->list_view().row_count(), 2u);
}

// An account change: nothing set up for the account before stays (tag
// chips, the filter text, an open page, a query waiting for the typing
// to pause), the model's notices still queued for the panel are not run,
// and the books are asked for once.
TEST_F(abook_panel_test_t, a_reset_leaves_nothing_of_the_account_before) {
    list_books({book(1, "Team")});
    show_page({"A", "B"}, 2);
    give_tags({"work", "home"});
    click_tag("work");
    ASSERT_EQ(chips(), (texts_t{"work"}));
    panel_->set_filter_text(base::string_t("ab"));
    ASSERT_TRUE(panel_->query_pending());
    panel_->open_create_book();
    // A notice from the channel's thread, queued for the GUI thread.
    std::thread([&] { panel_->items_changed(); }).join();
    const size_t before = channel_.count();

    panel_->reset();
    EXPECT_EQ(gui_.run(), 0u);
    EXPECT_TRUE(chips().empty());
    EXPECT_TRUE(tag_filter().empty());
    EXPECT_FALSE(panel_->query_pending());
    EXPECT_FALSE(panel_->dialog().is_shown());
    EXPECT_EQ(panel_->list_view().row_count(), 0u);
    EXPECT_TRUE(panel_->tag_tree().nodes().empty());
    ASSERT_FALSE(host_.filter_texts.empty());
    EXPECT_EQ(host_.filter_texts.back(), "");
    EXPECT_EQ(kinds_since(before), (kinds_t{abook::req_get_rosters}));
    // The new account's books: the first page asked without the old
    // filter.
    list_books({book(2, "Other")});
    settle();
    auto request = last_request();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->kind, abook::req_get_roster_items);
    EXPECT_EQ(request->roster.roster_id, 2u);
    EXPECT_TRUE(request->query.filter_text.empty());
    EXPECT_EQ(request->query.tags.count(), 0u);
}

TEST_F(abook_panel_test_t, a_view_switch_carries_the_selection_and_is_stored) {
    list_books({book(1, "Team")});
    show_page({"A", "B", "C"}, 3);
    abook_item_list_t chosen{panel_->list_view().row(0).item(), panel_->list_view().row(2).item()};
    panel_->list_view().select_items(chosen);
    panel_->set_view_type(2);
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(panel_->list_view())));
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(panel_->tile_view())));
    EXPECT_TRUE(panel_->tile_view().small_tiles());
    ASSERT_EQ(panel_->tile_view().tile_count(), 3u);
    const abook_item_list_t selected = panel_->tile_view().selected_items();
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[0].item_id, chosen[0].item_id);
    EXPECT_EQ(selected[1].item_id, chosen[1].item_id);
    base::string_t stored;
    const base::config_store_t& store = config_.store();
    ASSERT_TRUE(store.get_from(base::config_store_t::all_layers,
                               base::string_t("qx.abook.view_type"), stored, nullptr, nullptr));
    EXPECT_STREQ(stored.c_str(), "2");
    test::pump(200);
    test::write_screenshot(window_, "abook_panel_small_tiles");

    // While a page is open the views stay hidden; closing shows the chosen.
    panel_->open_create_book();
    panel_->set_view_type(1);
    EXPECT_FALSE(gtk_widget_get_visible(panel_->main_row()));
    panel_->close_dialog();
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(panel_->list_view())));
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(panel_->tile_view())));
    // A host showing its whole window shows the chosen view alone.
    gtk_widget_show_all(window_);
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(panel_->list_view())));
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(panel_->tile_view())));
    EXPECT_TRUE(gtk_widget_get_visible(panel_->main_row()));
}

TEST_F(abook_panel_test_t, a_tag_click_filters_from_the_first_page) {
    list_books({book(1, "Team")});
    show_page({"A"}, 25);
    panel_->set_page(2);
    const size_t before = channel_.kinds().size();
    panel_->tag_selected(base::string_t("work"), true);
    panel_->tag_selected(base::string_t("home"), false);
    // Both clicks ask once, after the pause.
    EXPECT_EQ(kinds_since(before), kinds_t{});
    ASSERT_TRUE(test::pump_until([&] { return !panel_->query_pending(); }));
    EXPECT_EQ(kinds_since(before), (kinds_t{5}));
    EXPECT_EQ(panel_->current_page(), 0u);
    auto query = last_request();
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->kind, 5u);
    EXPECT_EQ(query->query.offset, 0u);
    std::vector<std::string> tags;
    for (const base::string_t& t : query->query.tags)
        tags.push_back(t.c_str());
    EXPECT_EQ(tags, (std::vector<std::string>{"work", "home"}));
    // A plain click replaces the filter.
    panel_->tag_selected(base::string_t("lab"), true);
    ASSERT_TRUE(test::pump_until([&] { return !panel_->query_pending(); }));
    query = last_request();
    ASSERT_NE(query, nullptr);
    ASSERT_EQ(query->query.tags.count(), 1u);
    EXPECT_STREQ(query->query.tags.begin()->c_str(), "lab");
}

TEST_F(abook_panel_test_t, favourites_toggle_each_entry_acted_on_once) {
    abook::roster_model_t roster(nullptr, store_);
    roster.reload();
    base::ref_ptr_t<abook_panel_t> panel(new abook_panel_t(
        abook_widget_context_t{*app_, nullptr, false}, *model_, client_, gui_, &host_, &roster));
    panel->set_view_type(1);
    model_->set_view_listener(panel.get());
    show_page({"A", "B", "C", "D"}, 4);
    ASSERT_EQ(panel->list_view().row_count(), 4u);
    abook_item_list_t items;
    for (uint32_t i = 0; i < 4; ++i)
        items.push_back(panel->list_view().row(i).item());
    // No favourites without a roster.
    panel_->toggle_favourite(items[0]);
    EXPECT_FALSE(panel_->is_favourite(items[0]));

    // Three selected and a fourth clicked: all four.
    panel->list_view().select_items({items[0], items[1], items[2]});
    panel->toggle_favourite(items[3]);
    for (const auto& item : items)
        EXPECT_TRUE(panel->is_favourite(item)) << item.name.c_str();
    // Clicked among the selected: each of them once, the fourth untouched.
    panel->toggle_favourite(items[1]);
    EXPECT_FALSE(panel->is_favourite(items[0]));
    EXPECT_FALSE(panel->is_favourite(items[1]));
    EXPECT_FALSE(panel->is_favourite(items[2]));
    EXPECT_TRUE(panel->is_favourite(items[3]));
    model_->set_view_listener(panel_.get());
}

TEST_F(abook_panel_test_t, launchers_go_to_the_entries_acted_on) {
    list_books({book(1, "Team")});
    show_page({"A", "B", "C"}, 3);
    ASSERT_EQ(panel_->list_view().row_count(), 3u);
    abook_item_list_t items;
    for (uint32_t i = 0; i < 3; ++i)
        items.push_back(panel_->list_view().row(i).item());
    // Nothing selected: the clicked entry.
    panel_->add_desktop_links(items[2]);
    EXPECT_EQ(host_.launchers, (std::vector<std::string>{"C"}));
    // Two selected, a third clicked: all three, the clicked one first.
    host_.launchers.clear();
    panel_->list_view().select_items({items[0], items[1]});
    panel_->add_desktop_links(items[2]);
    EXPECT_EQ(host_.launchers, (std::vector<std::string>{"C", "A", "B"}));
    // Clicked among the selected: each once.
    host_.launchers.clear();
    panel_->add_desktop_links(items[1]);
    EXPECT_EQ(host_.launchers, (std::vector<std::string>{"A", "B"}));
}

TEST_F(abook_panel_test_t, typing_five_characters_asks_once_with_the_last_text) {
    list_books({book(1, "Team")});
    show_page({"A"}, 1);
    const size_t before = channel_.kinds().size();
    const gint64 start = g_get_monotonic_time();
    for (const char* text : {"2", "22", "222", "2222", "222"})
        panel_->set_filter_text(base::string_t(text));
    EXPECT_EQ(kinds_since(before), kinds_t{});
    ASSERT_TRUE(test::pump_until([&] { return !panel_->query_pending(); }));
    // Not before the pause after the last change.
    EXPECT_GE(g_get_monotonic_time() - start, gint64(abook_panel_t::text_query_delay_ms) * 1000);
    EXPECT_EQ(kinds_since(before), (kinds_t{5}));
    auto query = last_request();
    ASSERT_NE(query, nullptr);
    EXPECT_STREQ(query->query.filter_text.c_str(), "222");
    test::pump(150);
    EXPECT_EQ(kinds_since(before), (kinds_t{5}));
}

TEST_F(abook_panel_test_t, tag_clicks_make_chips_and_the_bar_shows_what_filters) {
    list_books({book(1, "Team")});
    give_tags({"work", "work/clients", "home", "lab"});
    EXPECT_STREQ(panel_->tag_count_text().c_str(), "4");
    EXPECT_FALSE(shown(panel_->filter_bar()));

    // A plain click: one chip; Ctrl+click: appended; a plain click again
    // replaces them all. The model filters in chip order.
    click_tag("work");
    EXPECT_EQ(chips(), (texts_t{"work"}));
    EXPECT_TRUE(shown(panel_->filter_bar()));
    EXPECT_TRUE(shown(panel_->tag_row()));
    EXPECT_FALSE(shown(panel_->text_row()));
    click_tag("home", false);
    EXPECT_EQ(chips(), (texts_t{"work", "home"}));
    EXPECT_EQ(tag_filter(), (texts_t{"work", "home"}));
    panel_->set_filter_text(base::string_t("A & <b>"));
    test::pump(30);
    test::write_screenshot(window_, "abook_panel_chips");
    // Both rows show whole: their hints and the text too.
    for (GtkWidget* row : {panel_->tag_row(), panel_->text_row()}) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(row));
        for (GList* c = children; c != nullptr; c = c->next)
            EXPECT_TRUE(gtk_widget_is_visible(GTK_WIDGET(c->data)));
        g_list_free(children);
    }
    panel_->set_filter_text(base::string_t());
    click_tag("lab");
    EXPECT_EQ(chips(), (texts_t{"lab"}));
    EXPECT_EQ(tag_filter(), (texts_t{"lab"}));
    settle();
    auto query = last_request();
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(texts_of(query->query.tags), (texts_t{"lab"}));

    // A chip's cross: the tag leaves chips, column and filter.
    click_tag("home", false);
    test::xtest_click(widget_gtk(panel_->chips().at(0).remove_button()), 1);
    test::pump(30);
    EXPECT_EQ(chips(), (texts_t{"home"}));
    EXPECT_EQ(tag_filter(), (texts_t{"home"}));
    EXPECT_FALSE(panel_->tag_tree().find(base::string_t("lab"))->is_selected());
    EXPECT_TRUE(panel_->tag_tree().find(base::string_t("home"))->is_selected());

    // A tag the book lost takes its chip along.
    give_tags({"work", "work/clients", "lab"});
    EXPECT_EQ(chips(), texts_t{});
    EXPECT_EQ(tag_filter(), texts_t{});
    EXPECT_STREQ(panel_->tag_count_text().c_str(), "3");
    // No chip and no text: the whole bar goes.
    EXPECT_FALSE(shown(panel_->filter_bar()));

    // With a text the last chip's close leaves the text row alone.
    panel_->set_filter_text(base::string_t("222"));
    EXPECT_TRUE(shown(panel_->filter_bar()));
    EXPECT_TRUE(shown(panel_->text_row()));
    EXPECT_STREQ(panel_->search_label_text().c_str(), "222");
    click_tag("work");
    test::xtest_click(widget_gtk(panel_->chips().at(0).remove_button()), 1);
    test::pump(30);
    EXPECT_EQ(chips(), texts_t{});
    EXPECT_TRUE(shown(panel_->filter_bar()));
    EXPECT_FALSE(shown(panel_->tag_row()));
    EXPECT_TRUE(shown(panel_->text_row()));

    // Typed while a page shows: the label follows, the row waits for the
    // page to close.
    panel_->open_create_book();
    panel_->set_filter_text(base::string_t("333"));
    EXPECT_STREQ(panel_->search_label_text().c_str(), "333");
    EXPECT_FALSE(shown(panel_->text_row()));
    panel_->close_dialog();
    EXPECT_TRUE(shown(panel_->text_row()));
}

TEST_F(abook_panel_test_t, a_tag_chosen_in_a_searched_column_filters_alone) {
    list_books({book(1, "Team")});
    give_tags({"work", "work/clients", "home", "lab"});
    panel_->set_filter_text(base::string_t("abc"));
    click_tag("work");
    click_tag("home", false);
    settle();
    // The column's search narrows from the whole list each time: "o" after
    // "cl" finds home again.
    GtkWidget* home = widget_gtk(*panel_->tag_tree().find(base::string_t("home")));
    for (const auto& [typed, home_shown] :
         {std::pair{"cl", false}, std::pair{"o", true}, std::pair{"cl", false}}) {
        panel_->tag_search().set_text(base::string_t(typed));
        test::pump(30);
        EXPECT_EQ(gtk_widget_get_visible(home), home_shown) << typed;
    }
    EXPECT_TRUE(panel_->tag_tree().has_filter_text());
    test::write_screenshot(window_, "abook_panel_tag_search");
    settle();
    host_.filter_texts.clear();
    const size_t before = channel_.kinds().size();

    click_tag("work/clients", false);
    EXPECT_EQ(chips(), (texts_t{"work/clients"}));
    EXPECT_EQ(tag_filter(), (texts_t{"work/clients"}));
    EXPECT_FALSE(panel_->tag_tree().has_filter_text());
    EXPECT_TRUE(gtk_widget_get_visible(home));
    EXPECT_STREQ(panel_->tag_search().text().c_str(), "cl");
    EXPECT_EQ(host_.filter_texts, (texts_t{""}));
    settle();
    test::pump(150);
    EXPECT_EQ(kinds_since(before), (kinds_t{5}));
    auto query = last_request();
    ASSERT_NE(query, nullptr);
    EXPECT_STREQ(query->query.filter_text.c_str(), "");
    EXPECT_EQ(texts_of(query->query.tags), (texts_t{"work/clients"}));
}

TEST_F(abook_panel_test_t, reset_clears_every_filter_with_one_query_at_once) {
    list_books({book(1, "Team")});
    give_tags({"work", "home"});
    for (bool filters_set : {false, true}) {
        SCOPED_TRACE(filters_set);
        if (filters_set) {
            click_tag("work");
            click_tag("home", false);
            panel_->set_filter_text(base::string_t("x"));
            panel_->tag_search().set_text(base::string_t("o"));
        }
        host_.filter_texts.clear();
        const size_t before = channel_.kinds().size();
        panel_->reset_filters();
        EXPECT_EQ(kinds_since(before), (kinds_t{5}));
        EXPECT_FALSE(panel_->query_pending());
        test::pump(150);
        EXPECT_EQ(kinds_since(before), (kinds_t{5}));
        auto query = last_request();
        ASSERT_NE(query, nullptr);
        EXPECT_STREQ(query->query.filter_text.c_str(), "");
        EXPECT_EQ(texts_of(query->query.tags), texts_t{});
        EXPECT_EQ(chips(), texts_t{});
        EXPECT_TRUE(panel_->tag_tree().selected().empty());
        EXPECT_FALSE(panel_->tag_tree().has_filter_text());
        EXPECT_STREQ(panel_->tag_search().text().c_str(), "");
        EXPECT_EQ(host_.filter_texts, (texts_t{""}));
        EXPECT_FALSE(shown(panel_->filter_bar()));
    }
}

TEST_F(abook_panel_test_t, the_tag_menu_acts_on_the_tag_it_opened_on) {
    list_books({book(7, "Team")});
    give_tags({"work", "work/clients", "home"});
    click_tag("home");
    click_tag("work", true, 3);
    EXPECT_STREQ(panel_->menu_tag().c_str(), "work");
    EXPECT_TRUE(shown(widget_gtk(panel_->tag_menu())));
    gtk_menu_popdown(GTK_MENU(widget_gtk(panel_->tag_menu())));
    // The right button changed no selection.
    EXPECT_EQ(chips(), (texts_t{"home"}));

    // Delete: at once, the tag alone, the current book.
    const size_t before = channel_.kinds().size();
    gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(panel_->tag_menu_item(0))));
    EXPECT_EQ(kinds_since(before), (kinds_t{19}));
    auto request = last_request();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->roster.roster_id, 7u);
    EXPECT_EQ(texts_of(request->tag_names), (texts_t{"work"}));

    // Expand and collapse all, then Rename on its page.
    abook_tag_node_t* work = panel_->tag_tree().find(base::string_t("work"));
    gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(panel_->tag_menu_item(2))));
    EXPECT_TRUE(work->is_expanded());
    gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(panel_->tag_menu_item(3))));
    EXPECT_FALSE(work->is_expanded());
    gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(panel_->tag_menu_item(1))));
    EXPECT_EQ(panel_->dialog().kind(), abook_dialog_kind_t::rename_tag);
    EXPECT_STREQ(panel_->dialog().rename_badge_text().c_str(), "work");
}

TEST_F(abook_panel_test_t, the_tags_page_fills_from_the_model_and_sends_at_once) {
    list_books({book(1, "Team")});
    show_page({"A", "B"}, 2);
    give_tags({"work", "home", "lab"});
    const abook::abook_item_t a = panel_->list_view().row(0).item();

    // Another entry than the model's: the boxes wait for its answer.
    size_t before = channel_.kinds().size();
    panel_->open_manage_tags(a);
    EXPECT_EQ(panel_->dialog().kind(), abook_dialog_kind_t::manage_tags);
    EXPECT_NE(kinds_since(before), kinds_t{});
    EXPECT_EQ(panel_->dialog().own_tags().size(), 0u);
    give_tags({"work", "home", "lab"});
    give_tags({"home"}, a.item_id);
    EXPECT_EQ(texts_of(panel_->dialog().own_tags().texts()), (texts_t{"home"}));
    EXPECT_EQ(texts_of(panel_->dialog().available_tags().texts()), (texts_t{"work", "lab"}));
    test::write_screenshot(window_, "abook_panel_manage_tags");

    // One request per act, for this entry in the current book.
    before = channel_.kinds().size();
    panel_->dialog().new_tag_field().set_text(base::string_t("a/b"));
    panel_->dialog().add_typed_tag();
    EXPECT_EQ(kinds_since(before), (kinds_t{17}));
    auto request = last_request();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->roster.roster_id, 1u);
    ASSERT_EQ(request->item_ids.count(), 1u);
    EXPECT_EQ(request->item_ids[0], a.item_id);
    EXPECT_EQ(texts_of(request->tag_names), (texts_t{"a/b"}));
    test::xtest_click(widget_gtk(panel_->dialog().own_tags().at(0).remove_button()), 1);
    EXPECT_EQ(kinds_since(before), (kinds_t{17, 18}));

    // OK closes and lets go of the entry: opened again, the page asks
    // for its tags afresh and fills with the answer.
    panel_->dialog_ok();
    EXPECT_FALSE(panel_->dialog().is_shown());
    before = channel_.kinds().size();
    panel_->open_manage_tags(a);
    EXPECT_EQ(kinds_since(before), (kinds_t{11, 11}));
    give_tags({"work", "home", "lab"});
    give_tags({"lab"}, a.item_id);
    EXPECT_EQ(texts_of(panel_->dialog().own_tags().texts()), (texts_t{"lab"}));
}

TEST_F(abook_panel_test_t, the_tunnel_entry_edits_the_entrys_rules_in_place) {
    const base::string_t key("qx.session.tcp_tunneling.fwd.local.42");
    abook::abook_item_t item;
    item.client_id = 42;
    item.name = base::string_t("office");
    auto stored_port = [&] {
        const tunnel::tcp_tunnel_rules_t rules(config_.store(), tunnel::tcp_tunnel_rules_t::forward,
                                               42, base::string_t());
        return std::string(rules.count() ? rules.at(0).listen_port_text().c_str() : "");
    };
    // Save writes the edited rules; Cancel leaves the stored ones.
    const struct {
        bool save;
        const char* stored;
    } cases[] = {{false, "8080"}, {true, "8081"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.save ? "save" : "cancel");
        ASSERT_TRUE(config_.store().set_text(7, key, base::string_t("8080@localhost:80,")));
        panel_->setup_tcp_tunnel(item);
        panels::tcp_tunnel_dialog_t* dialog = panel_->tunnel_dialog();
        ASSERT_NE(dialog, nullptr);
        test::pump();
        // In place of the panel's content.
        EXPECT_TRUE(gtk_widget_get_mapped(widget_gtk(*dialog)));
        EXPECT_FALSE(gtk_widget_get_mapped(widget_gtk(panel_->list_view())));
        EXPECT_STREQ(dialog->grid(0).row(1, 0).source_port().text().c_str(), "8080");
        dialog->grid(0).row(1, 0).source_port().set_text(base::string_t("8081"));
        c.save ? dialog->save() : dialog->cancel();
        EXPECT_EQ(stored_port(), c.stored);
        ASSERT_TRUE(test::pump_until([&] { return panel_->tunnel_dialog() == nullptr; }));
        test::pump();
        EXPECT_TRUE(gtk_widget_get_mapped(widget_gtk(panel_->list_view())));
    }
    // A second entry's dialog replaces the open one.
    panel_->setup_tcp_tunnel(item);
    panels::tcp_tunnel_dialog_t* first = panel_->tunnel_dialog();
    item.client_id = 43;
    panel_->setup_tcp_tunnel(item);
    EXPECT_NE(panel_->tunnel_dialog(), first);
    ASSERT_NE(panel_->tunnel_dialog(), nullptr);
    test::pump();
    test::write_screenshot(window_, "abook-panel-tunnel-dialog");
}

}  // namespace
}  // namespace ui
