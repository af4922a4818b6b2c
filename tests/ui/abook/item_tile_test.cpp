// Entry tiles and their picture parts on a private Xvfb, driven through
// XTest: star, selection, double click, wake, online states, rename and the
// compact picture of a discovered peer.
#include "ui/abook/item_tile.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/config/config_store.h"
#include "tests/ui/abook/doubles.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui {
namespace {

using e = item_menu_entry_t;

abook::abook_item_t make_item(const char* name, uint32_t id, const char* alias = "") {
    abook::abook_item_t item;
    item.name = base::string_t(name);
    item.client_id = id;
    item.alias = base::string_t(alias);
    return item;
}

std::vector<uint8_t> png_of(int w, int h, uint32_t rgba) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(p, rgba);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(p, &buffer, &size, "png", nullptr, nullptr));
    std::vector<uint8_t> bytes(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(p);
    return bytes;
}

class item_tile_test_t : public test::gui_app_test_t {
protected:
    void TearDown() override {
        tiles_.clear();
        if (window_ != nullptr)
            gtk_widget_destroy(window_);
        window_ = nullptr;
        test::pump();
        test::gui_app_test_t::TearDown();
    }
    void set(const char* key, const char* value) {
        ASSERT_TRUE(config_.store().set_text(app::config_layer_user, base::string_t(key),
                                             base::string_t(value)));
    }
    abook_widget_context_t context() { return abook_widget_context_t{*app_, &waker_, false}; }
    abook_item_tile_t& add(const abook::abook_item_t& item, item_options_t options = 0) {
        tiles_.push_back(abook_item_tile_t::from_item(group_, item, context(), host_, options));
        return *tiles_.back().get();
    }
    abook_item_tile_t& add_entry(const abook::abook_view_entry_t& entry, item_options_t options) {
        tiles_.push_back(base::ref_ptr_t<abook_item_tile_t>(
            new abook_item_tile_t(group_, entry, context(), host_, options)));
        return *tiles_.back().get();
    }
    void show_tiles() {
        GtkWidget* flow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        for (auto& tile : tiles_)
            gtk_box_pack_start(GTK_BOX(flow), widget_gtk(*tile), FALSE, FALSE, 0);
        window_ = test::show_in_window(flow);
    }
    uint32_t picture_pixel(abook_item_tile_t& tile, int x, int y) {
        cairo_surface_t* s = test::render(widget_gtk(tile.picture()));
        const uint32_t p = test::pixel(s, x, y);
        cairo_surface_destroy(s);
        return p;
    }
    void close_menu(abook_item_tile_t& tile) {
        GtkWidget* menu = widget_gtk(tile.menu());
        test::pump_until([&] { return gtk_widget_get_mapped(menu); });
        gtk_menu_popdown(GTK_MENU(menu));
        test::pump();
    }

    selection_group_t group_;
    test::recording_host_t host_;
    test::recording_waker_t waker_;
    std::vector<base::ref_ptr_t<abook_item_tile_t>> tiles_;
    GtkWidget* window_ = nullptr;
};

TEST_F(item_tile_test_t, star_covers_its_corner_and_toggles_only_on_press_and_release_there) {
    abook_item_tile_t& tile = add(make_item("Star", 1000001, "star-1"));
    show_tiles();
    GtkWidget* picture = widget_gtk(tile.picture());
    const int w = gtk_widget_get_allocated_width(picture);
    const struct {
        int x, y;
        bool hit;
    } points[] = {{w - 20, 4, true},  {w - 4, 20, true},  {w - 12, 12, true}, {w - 21, 10, false},
                  {w - 3, 10, false}, {w - 12, 3, false}, {w - 12, 21, false}};
    for (const auto& p : points)
        EXPECT_EQ(tile.picture().hit_star(p.x, p.y, w), p.hit) << p.x << "," << p.y;

    test::xtest_move(picture, w - 12, 12);
    test::xtest_button(1, true);
    test::xtest_button(1, false);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"favourite star-1"}));
    // A press on the star released elsewhere: no toggle, the tile gets
    // the release and is selected.
    EXPECT_FALSE(tile.is_selected());
    test::xtest_move(picture, w - 12, 12);
    test::xtest_button(1, true);
    test::xtest_move(picture, 40, 60);
    test::xtest_button(1, false);
    EXPECT_EQ(host_.calls.size(), 1u);
    EXPECT_FALSE(tile.picture().star_pressed());
    EXPECT_TRUE(tile.is_selected());
    // A press outside released on the star does not toggle either.
    test::xtest_move(picture, 40, 60);
    test::xtest_button(1, true);
    test::xtest_move(picture, w - 12, 12);
    test::xtest_button(1, false);
    EXPECT_EQ(host_.calls.size(), 1u);
}

TEST_F(item_tile_test_t, tiles_in_the_book_or_small_have_no_star) {
    abook_item_tile_t& in_book = add(make_item("", 1000001), item_options_t::in_address_book);
    abook_item_tile_t& small = add(make_item("", 1000002), item_options_t::small_or_plain);
    show_tiles();
    for (abook_item_tile_t* tile : {&in_book, &small}) {
        GtkWidget* picture = widget_gtk(tile->picture());
        const int w = gtk_widget_get_allocated_width(picture);
        test::xtest_move(picture, w - 12, 12);
        test::xtest_button(1, true);
        test::xtest_button(1, false);
    }
    EXPECT_TRUE(host_.calls.empty());
    int w = 0, h = 0;
    gtk_widget_get_size_request(widget_gtk(small.picture()), &w, &h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 40);
}

TEST_F(item_tile_test_t, double_click_selects_then_activates_once) {
    abook_item_tile_t& tile = add(make_item("", 123456789));
    show_tiles();
    std::vector<std::string> activated;
    tile.on_activate(abook_item_tile_t::address_handler_t(
        [&](const base::string_t& a) { activated.push_back(a.c_str()); }));
    // A loaded machine must not split the double click in two.
    test::double_click_time_t slow(5000);
    GtkWidget* picture = widget_gtk(tile.picture());
    test::xtest_move(picture, 40, 60);
    test::xtest_button(1, true);
    test::xtest_button(1, false);
    EXPECT_TRUE(tile.is_selected());
    EXPECT_TRUE(activated.empty());
    test::xtest_button(1, true);
    test::xtest_button(1, false);
    EXPECT_EQ(activated, (std::vector<std::string>{"123456789"}));
}

TEST_F(item_tile_test_t, right_click_and_menu_button_follow_the_selection_rule) {
    for (uint32_t i = 0; i < 3; ++i)
        add(make_item("", 1000000 + i));
    show_tiles();
    tiles_[0]->set_selected(true, true);
    tiles_[1]->set_selected(true, false);
    test::xtest_click(widget_gtk(tiles_[1]->picture()), 3);
    close_menu(*tiles_[1]);
    EXPECT_TRUE(tiles_[0]->is_selected() && tiles_[1]->is_selected());
    test::xtest_click(widget_gtk(tiles_[2]->menu_button()), 1);
    close_menu(*tiles_[2]);
    EXPECT_FALSE(tiles_[0]->is_selected() || tiles_[1]->is_selected());
    EXPECT_TRUE(tiles_[2]->is_selected());
    EXPECT_TRUE(tiles_[2]->menu_button().is_selected());
    // Built selected: the group's others are cleared.
    abook_item_tile_t& last = add(make_item("", 1000009), item_options_t::selected);
    EXPECT_FALSE(tiles_[2]->is_selected());
    EXPECT_TRUE(last.is_selected());
    EXPECT_FALSE(tiles_[2]->menu_button().is_selected());
}

TEST_F(item_tile_test_t, wake_lasts_until_the_client_comes_online) {
    set("qx.features.woq", "true");
    abook_item_tile_t& tile = add(make_item("", 1000001));
    ASSERT_TRUE(tile.menu().has(e::wake));
    auto power_on = [&] {
        gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(tile.menu().item(e::wake))));
    };
    power_on();
    power_on();
    EXPECT_EQ(waker_.calls, (std::vector<std::string>{"wake 1000001"}));
    EXPECT_TRUE(tile.picture().is_waking());
    tile.set_online_state(2);
    EXPECT_EQ(waker_.calls, (std::vector<std::string>{"wake 1000001", "stop 1000001"}));
    EXPECT_FALSE(tile.picture().is_waking());
    EXPECT_FALSE(tile.menu().is_visible(e::wake));
    tile.set_online_state(3);  // not monitored: unchanged
    EXPECT_FALSE(tile.menu().is_visible(e::wake));
    tile.set_online_state(1);
    EXPECT_TRUE(tile.menu().is_visible(e::wake));
    power_on();
    EXPECT_EQ(waker_.calls.size(), 3u);
    EXPECT_EQ(waker_.calls.back(), "wake 1000001");
}

TEST_F(item_tile_test_t, state_icon_keeps_not_monitored_until_another_state) {
    abook_item_tile_t& tile = add(make_item("", 5), item_options_t::in_address_book);
    show_tiles();
    // The icon's middle: the gradient shows through the not-monitored
    // ring, the online disc is green.
    const uint32_t unmonitored = picture_pixel(tile, 12, 12);
    EXPECT_EQ(unmonitored, 0x909090u);
    tile.set_online_state(0);
    EXPECT_EQ(picture_pixel(tile, 12, 12), unmonitored);
    tile.set_online_state(2);
    EXPECT_EQ(picture_pixel(tile, 12, 12), 0x3CB34Au);
    tile.set_online_state(1);
    const uint32_t offline = picture_pixel(tile, 12, 12);
    EXPECT_NE(offline, 0x3CB34Au);
    EXPECT_NE(offline, unmonitored);
}

TEST_F(item_tile_test_t, rename_in_both_sizes) {
    abook_item_tile_t& big = add(make_item("", 1000001));
    abook_item_tile_t& small = add(make_item("Small", 1000002), item_options_t::small_or_plain);
    show_tiles();

    big.begin_rename();
    GtkWidget* field = big.rename_field();
    test::focus_widget(field);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), "");
    GtkWidget* row = gtk_widget_get_parent(field);
    GList* children = gtk_container_get_children(GTK_CONTAINER(row));
    EXPECT_EQ(children->data, field);  // first, where the name box was
    g_list_free(children);
    int position = 0;
    gtk_editable_insert_text(GTK_EDITABLE(field), "a,b;c", -1, &position);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), "abc");
    test::xtest_key(GDK_KEY_Escape);
    EXPECT_FALSE(big.is_renaming());
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(big.name_label())), "1 000 001");
    children = gtk_container_get_children(GTK_CONTAINER(row));
    EXPECT_EQ(children->data, big.name_box());
    g_list_free(children);

    small.begin_rename();
    field = small.rename_field();
    test::focus_widget(field);
    children = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(field)));
    EXPECT_EQ(g_list_nth_data(children, 1), field);  // after the picture
    g_list_free(children);
    gtk_entry_set_text(GTK_ENTRY(field), "");
    test::xtest_key(GDK_KEY_Return);
    // An empty name is a change: the label falls back to the address.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(small.name_label())), "1 000 002");
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"rename 1000002 "}));
    test::write_screenshot(window_, "abook-tiles-renamed");
}

TEST_F(item_tile_test_t, compact_tiles_show_the_peer_and_only_its_png) {
    const std::vector<uint8_t> red = png_of(56, 56, 0xff0000ff);
    std::vector<uint8_t> huge = red;
    huge.resize(2 * 1024 * 1024, 0);
    auto peer_entry = [](const std::vector<uint8_t>& picture) {
        abook::abook_view_entry_t entry =
            abook::abook_view_entry_t::from_item(make_item("", 1000001), false);
        entry.peer.item.name = base::string_t("alice<b>");
        entry.peer.text1 = base::string_t("workstation-42");
        entry.peer.word1 = 2;
        entry.peer.data =
            base::shared_buffer_t::from_bytes(picture.data(), uint32_t(picture.size()));
        return entry;
    };
    abook_item_tile_t& shown = add_entry(peer_entry(red), item_options_t::session_entry);
    abook_item_tile_t& too_big = add_entry(peer_entry(huge), item_options_t::session_entry);
    abook_item_tile_t& small =
        add_entry(peer_entry(red), item_options_t::session_entry | item_options_t::small_or_plain);
    show_tiles();
    auto& compact = static_cast<compact_tile_t&>(shown.picture());
    EXPECT_TRUE(compact.has_peer_picture());
    EXPECT_FALSE(static_cast<compact_tile_t&>(too_big.picture()).has_peer_picture());
    // Names from the network are plain text.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(compact.user_label())), "alice<b>");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(compact.computer_label())), "workstation-42");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(compact.system_label())), "Linux");
    EXPECT_EQ(compact.icon_left(), 14);
    auto& small_part = static_cast<compact_tile_t&>(small.picture());
    EXPECT_EQ(small_part.icon_left(), 2);
    EXPECT_FALSE(gtk_widget_get_visible(small_part.user_label()));
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(widget_gtk(small_part))), small_part.image());
    EXPECT_FALSE(shown.menu().has(e::rename));
    EXPECT_FALSE(shown.menu().has(e::remove));
    test::write_screenshot(window_, "abook-compact-tiles");
}

TEST_F(item_tile_test_t, screenshot_of_big_and_small_tiles) {
    add(make_item("Office", 123456789, "office-pc"));
    add(make_item("", 987654321), item_options_t::in_address_book).set_online_state(2);
    add(make_item("Laptop", 555000111), item_options_t::small_or_plain).set_online_state(1);
    show_tiles();
    tiles_[0]->set_selected(true, true);
    test::pump();
    test::write_screenshot(window_, "abook-tiles");
}

}  // namespace
}  // namespace ui
