// The list and tile views of one page: fills that skip or rebuild, the
// selection kept by target, states in place, the paging bar, clicks on the
// empty area and connecting on a double click.
#include "ui/abook/item_views.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/ui/abook/doubles.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui {
namespace {

abook::abook_item_t make_item(uint32_t id, const char* alias = "") {
    abook::abook_item_t item;
    item.client_id = id;
    item.alias = base::string_t(alias);
    item.name = base::string_t(base::string_t::format("pc %u", id));
    return item;
}

abook::abook_view_entry_t entry_of(const abook::abook_item_t& item, uint8_t state = 0) {
    abook::abook_view_entry_t entry = abook::abook_view_entry_t::from_item(item, false);
    entry.online_state = state;
    return entry;
}

struct page_t {
    abook_item_list_t items;
    abook_entry_list_t entries;
};

// Items 1000001... with one entry each, in the same order.
page_t page(uint32_t count, uint8_t state = 0) {
    page_t p;
    for (uint32_t i = 0; i < count; ++i) {
        p.items.push_back(make_item(1000001 + i));
        p.entries.push_back(entry_of(p.items.back(), state));
    }
    return p;
}

class item_views_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped())
            return;
        list_ = base::ref_ptr_t<abook_list_view_t>(new abook_list_view_t(context(), &host_));
        tiles_ = base::ref_ptr_t<abook_tile_view_t>(new abook_tile_view_t(context(), &host_));
    }
    void TearDown() override {
        if (window_ != nullptr)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        list_ = base::ref_ptr_t<abook_list_view_t>();
        tiles_ = base::ref_ptr_t<abook_tile_view_t>();
        test::pump();
        test::gui_app_test_t::TearDown();
    }
    abook_widget_context_t context() { return abook_widget_context_t{*app_, nullptr, false}; }
    void show(abook_view_base_t& view, int width = 700, int height = 500) {
        window_ = test::show_in_window(widget_gtk(view), width, height);
    }
    std::vector<abook_view_base_t*> views() { return {list_.get(), tiles_.get()}; }
    static std::vector<void*> widgets(abook_view_base_t& view) {
        std::vector<void*> out;
        for (uint32_t i = 0; i < view.widget_count(); ++i)
            out.push_back(&view.member(i));
        return out;
    }
    static std::vector<bool> selection(abook_view_base_t& view) {
        std::vector<bool> out;
        for (uint32_t i = 0; i < view.widget_count(); ++i)
            out.push_back(view.member(i).is_selected());
        return out;
    }

    test::recording_host_t host_;
    base::ref_ptr_t<abook_list_view_t> list_;
    base::ref_ptr_t<abook_tile_view_t> tiles_;
    GtkWidget* window_ = nullptr;
};

TEST_F(item_views_test_t, equal_fills_keep_the_widgets_and_changes_keep_the_selection) {
    for (abook_view_base_t* view : views()) {
        const page_t p = page(5);
        view->set_items(p.items, p.entries);
        ASSERT_EQ(view->widget_count(), 5u);
        for (uint32_t i : {0u, 2u, 4u})
            view->member(i).set_selected(true, false);
        const std::vector<void*> before = widgets(*view);
        view->set_items(p.items, p.entries);
        EXPECT_EQ(widgets(*view), before);

        // One changed entry rebuilds everything; all three selected
        // entries stay selected.
        page_t changed = p;
        changed.entries[3].aux_text_1 = base::string_t("new");
        view->set_items(changed.items, changed.entries);
        EXPECT_NE(widgets(*view)[0], before[0]);
        EXPECT_EQ(selection(*view), (std::vector<bool>{true, false, true, false, true}));
        EXPECT_EQ(view->selected_items().size(), 3u);
    }
}

TEST_F(item_views_test_t, widgets_follow_entries_that_match_items) {
    for (abook_view_base_t* view : views()) {
        page_t p;
        // One entry naming the target of two items; one item no entry names.
        abook::abook_item_t twin_a = make_item(2000001), twin_b = make_item(2000001);
        twin_b.name = base::string_t("other name");
        p.items = {make_item(3000001), twin_a, twin_b};
        p.entries = {entry_of(twin_a)};
        view->set_items(p.items, p.entries);
        EXPECT_EQ(view->widget_count(), 2u);
        EXPECT_STREQ(view->member_item(1).name.c_str(), "other name");
    }
}

TEST_F(item_views_test_t, list_rows_show_their_state_at_once_and_follow_updates) {
    page_t p = page(3, 2);
    p.entries[1].online_state = 1;
    list_->set_items(p.items, p.entries);
    EXPECT_EQ(std::string(list_->row(0).state_tooltip().c_str()), "Online");
    EXPECT_EQ(std::string(list_->row(1).state_tooltip().c_str()), "Offline");
    abook_entry_list_t update = {p.entries[2]};
    update[0].online_state = 1;
    abook_item_row_t* first = &list_->row(0);
    list_->update_entries(update);
    EXPECT_EQ(&list_->row(0), first);
    EXPECT_EQ(std::string(list_->row(2).state_tooltip().c_str()), "Offline");
    EXPECT_EQ(std::string(list_->row(0).state_tooltip().c_str()), "Online");
}

TEST_F(item_views_test_t, tile_states_change_in_place_while_a_rename_is_open) {
    show(*tiles_);
    const page_t p = page(3, 1);
    tiles_->set_items(p.items, p.entries);
    abook_item_tile_t& tile = tiles_->tile(1);
    tile.begin_rename();
    gtk_entry_set_text(GTK_ENTRY(tile.rename_field()), "typing");
    const std::vector<void*> before = widgets(*tiles_);

    abook_entry_list_t states = p.entries;
    states[1].online_state = 2;
    tiles_->update_entries(states);
    EXPECT_EQ(widgets(*tiles_), before);
    EXPECT_TRUE(tile.is_renaming());
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(tile.rename_field())), "typing");

    // Another target rebuilds.
    abook_entry_list_t other = states;
    other[2] = entry_of(make_item(4000001));
    tiles_->update_entries(other);
    EXPECT_NE(widgets(*tiles_)[0], before[0]);

    // A new tile size rebuilds at the next fill even with equal lists.
    const std::vector<void*> big = widgets(*tiles_);
    tiles_->set_small_tiles(true);
    tiles_->set_items(p.items, other);
    EXPECT_NE(widgets(*tiles_)[0], big[0]);
    EXPECT_TRUE(tiles_->tile(0).is_small());
}

TEST_F(item_views_test_t, state_updates_reach_every_widget_past_entries_without_one) {
    for (abook_view_base_t* view : views()) {
        // Entries 0 and 2 name no item of the page; 1 and 3 have a widget.
        page_t p = page(4, 1);
        const abook::abook_item_t shown[] = {p.items[1], p.items[3]};
        p.items = {shown[0], shown[1]};
        view->set_items(p.items, p.entries);
        ASSERT_EQ(view->widget_count(), 2u);
        const std::vector<void*> before = widgets(*view);
        abook_entry_list_t online = p.entries;
        for (auto& e : online)
            e.online_state = 2;
        view->update_entries(online);
        EXPECT_EQ(widgets(*view), before);
        for (uint32_t i = 0; i < 2; ++i)
            EXPECT_EQ(view == list_.get() ? list_->row(i).online_state()
                                          : tiles_->tile(i).picture().online_state(),
                      2)
                << i;
    }
}

TEST_F(item_views_test_t, paging_bar_buttons_and_spacers) {
    show(*list_);
    const struct {
        uint32_t state;
        bool previous, next;
    } steps[] = {
        {0, false, true}, {1, true, true}, {2, true, false}, {3, false, false}, {7, false, false}};
    for (const auto& s : steps) {
        list_->set_paging_state(s.state);
        test::pump();
        EXPECT_EQ(gtk_widget_get_visible(widget_gtk(list_->previous_button())), s.previous)
            << s.state;
        EXPECT_EQ(gtk_widget_get_visible(list_->previous_spacer()), !s.previous) << s.state;
        EXPECT_EQ(gtk_widget_get_visible(widget_gtk(list_->next_button())), s.next) << s.state;
        EXPECT_EQ(gtk_widget_get_visible(list_->next_spacer()), !s.next) << s.state;
        EXPECT_EQ(gtk_widget_get_allocated_height(list_->paging_bar()), 30) << s.state;
    }
    list_->set_paging_state(1);
    test::pump();
    test::xtest_click(widget_gtk(list_->next_button()), 1);
    test::xtest_click(widget_gtk(list_->previous_button()), 1);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"next", "previous"}));
}

TEST_F(item_views_test_t, clicks_on_the_empty_area) {
    show(*list_);
    const page_t p = page(2);
    list_->set_items(p.items, p.entries);
    test::pump();
    GtkWidget* viewport = list_->viewport();
    const int below = gtk_widget_get_allocated_height(viewport) - 10;
    for (int button : {3, 1}) {
        list_->row(0).set_selected(true, false);
        list_->row(1).set_selected(true, false);
        test::xtest_move(viewport, 100, below);
        test::xtest_button(button, true);
        test::xtest_button(button, false);
        const bool kept = button == 3;
        EXPECT_EQ(selection(*list_), (std::vector<bool>{kept, kept})) << button;
    }
}

TEST_F(item_views_test_t, double_click_connects_to_the_address_alone) {
    show(*tiles_);
    abook::abook_item_t named = make_item(123456789);
    named.host = base::string_t("ignored.host");
    tiles_->set_items({named}, {entry_of(named)});
    test::pump();
    test::double_click_time_t slow(5000);
    GtkWidget* picture = widget_gtk(tiles_->tile(0).picture());
    test::xtest_move(picture, 40, 60);
    for (int i = 0; i < 2; ++i) {
        test::xtest_button(1, true);
        test::xtest_button(1, false);
    }
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"connect 123456789"}));
    EXPECT_TRUE(tiles_->tile(0).is_selected());
    test::write_screenshot(window_, "abook-tile-view");
}

TEST_F(item_views_test_t, screenshots_of_both_views) {
    page_t p = page(6, 2);
    p.entries[2].online_state = 1;
    list_->set_items(p.items, p.entries);
    list_->set_paging_state(1);
    show(*list_, 700, 400);
    test::write_screenshot(window_, "abook-list-view");
    gtk_widget_destroy(window_);
    window_ = nullptr;
    tiles_->set_small_tiles(true);
    tiles_->set_items(p.items, p.entries);
    show(*tiles_, 700, 400);
    test::write_screenshot(window_, "abook-small-tile-view");
}

// Whether the pixel of the arrow's picture at (x, y) is drawn.
bool arrow_drawn_at(GtkWidget* arrow, int x, int y) {
    GdkPixbuf* p = gtk_image_get_pixbuf(GTK_IMAGE(arrow));
    if (p == nullptr || !gdk_pixbuf_get_has_alpha(p))
        return false;
    const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) +
                       x * gdk_pixbuf_get_n_channels(p);
    return px[3] > 128;
}

std::vector<int32_t> shown_arrows(abook_list_view_t& view) {
    std::vector<int32_t> out;
    for (int32_t key : abook_list_view_t::sort_column_keys)
        if (gtk_widget_get_visible(view.sort_arrow(key)))
            out.push_back(key);
    return out;
}

TEST_F(item_views_test_t, header_clicks_sort_and_flip_the_shared_direction) {
    show(*list_);
    list_->set_items(page(2).items, page(2).entries);
    test::pump();
    EXPECT_TRUE(shown_arrows(*list_).empty());
    EXPECT_EQ(list_->sort_state().key, 0);
    EXPECT_EQ(list_->sort_state().order, 0);
    EXPECT_EQ(list_->sort_column(3), nullptr);

    const struct {
        const char* what;
        int32_t key;  // the column pressed
        int button;
        int how;  // 0 click, 1 release outside, 2 press outside
        const char* call;
    } steps[] = {
        {"first click on name", 0, 1, 0, "sort 0 1"},
        {"another column flips again", 1, 1, 0, "sort 1 0"},
        {"press in, release out", 2, 1, 1, nullptr},
        {"press out, release in", 2, 1, 2, nullptr},
        {"right click", 4, 3, 0, "sort 4 1"},
        {"middle click", 2, 2, 0, "sort 2 0"},
    };
    int32_t key = 0, order = 0;
    for (const auto& s : steps) {
        host_.calls.clear();
        GtkWidget* column = list_->sort_column(s.key);
        if (s.how == 2) {
            test::xtest_move(list_->header(), 10, 5);  // the blank start of the header
            test::xtest_button(s.button, true);
            test::xtest_move(column, 5, 5);
            test::xtest_button(s.button, false);
        } else {
            test::xtest_click(column, s.button, s.how == 1);
        }
        if (s.call != nullptr) {
            key = s.key;
            order = 1 - order;
            EXPECT_EQ(host_.calls, (std::vector<std::string>{s.call})) << s.what;
        } else {
            EXPECT_TRUE(host_.calls.empty()) << s.what;
        }
        EXPECT_EQ(list_->sort_state().key, key) << s.what;
        EXPECT_EQ(list_->sort_state().order, order) << s.what;
        EXPECT_EQ(shown_arrows(*list_), (std::vector<int32_t>{key})) << s.what;
    }
    test::write_screenshot(window_, "abook-list-header");
}

TEST_F(item_views_test_t, a_shown_arrow_leaves_the_header_and_rows_where_they_were) {
    show(*list_);
    list_->set_items(page(3).items, page(3).entries);
    test::pump();
    const int header = gtk_widget_get_allocated_height(list_->header());
    int x = 0, first_row = 0;
    ASSERT_TRUE(
        gtk_widget_translate_coordinates(widget_gtk(list_->row(0)), window_, 0, 0, &x, &first_row));
    for (int32_t key : abook_list_view_t::sort_column_keys) {
        SCOPED_TRACE(key);
        test::xtest_click(list_->sort_column(key), 1, false);
        test::pump();
        ASSERT_EQ(shown_arrows(*list_), (std::vector<int32_t>{key}));
        EXPECT_EQ(gtk_widget_get_allocated_height(list_->header()), header);
        int y = 0;
        ASSERT_TRUE(
            gtk_widget_translate_coordinates(widget_gtk(list_->row(0)), window_, 0, 0, &x, &y));
        EXPECT_EQ(y, first_row);
    }
}

TEST_F(item_views_test_t, the_arrow_turns_round_for_ascending) {
    show(*list_);
    // The stored picture points down: wide at its top, narrow at its foot.
    list_->sort_descending();
    GtkWidget* arrow = list_->sort_arrow(0);
    EXPECT_TRUE(arrow_drawn_at(arrow, 11, 13));
    EXPECT_FALSE(arrow_drawn_at(arrow, 11, 19));
    list_->sort_ascending();
    EXPECT_FALSE(arrow_drawn_at(arrow, 11, 13));
    EXPECT_TRUE(arrow_drawn_at(arrow, 11, 19));
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"sort 0 1", "sort 0 0"}));

    // Without a host the header still keeps its state.
    base::ref_ptr_t<abook_list_view_t> alone(new abook_list_view_t(context(), nullptr));
    alone->sort_descending();
    EXPECT_EQ(alone->sort_state().order, 1);
    EXPECT_TRUE(gtk_widget_get_visible(alone->sort_arrow(0)));
}

}  // namespace
}  // namespace ui
