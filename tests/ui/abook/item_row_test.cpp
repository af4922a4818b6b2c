// The list row of an address-book entry on a private Xvfb, driven through
// XTest: its columns, looks, selection, menu, rename and wake.
#include "ui/abook/item_row.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "app/config/config_store.h"
#include "tests/ui/abook/doubles.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui {
namespace {

using e = item_menu_entry_t;

abook::abook_item_t make_item(const char* name, uint32_t id, const char* alias, const char* host) {
    abook::abook_item_t item;
    item.name = base::string_t(name);
    item.client_id = id;
    item.alias = base::string_t(alias);
    item.host = base::string_t(host);
    return item;
}

std::string label_text(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

class item_row_test_t : public test::gui_app_test_t {
protected:
    void TearDown() override {
        rows_.clear();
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
    abook_item_row_t& add(const abook::abook_item_t& item, item_options_t options = 1,
                          uint8_t state = 0) {
        abook::abook_view_entry_t entry = abook::abook_view_entry_t::from_item(item, false);
        entry.online_state = state;
        rows_.push_back(base::ref_ptr_t<abook_item_row_t>(
            new abook_item_row_t(group_, context(), host_, entry, options)));
        return *rows_.back().get();
    }
    // Every row so far, stacked in one shown window.
    void show_rows(int width = 640) {
        GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        for (auto& row : rows_)
            gtk_box_pack_start(GTK_BOX(list), widget_gtk(*row), FALSE, FALSE, 0);
        window_ = test::show_in_window(list, width, -1);
    }
    uint32_t content_pixel(abook_item_row_t& row) {
        // Inside the content box, left of the state icon.
        cairo_surface_t* s = test::render(row.content_box());
        const uint32_t p = test::pixel(s, 3, 3);
        cairo_surface_destroy(s);
        return p;
    }
    std::vector<bool> selection() const {
        std::vector<bool> out;
        for (auto& row : rows_)
            out.push_back(row->is_selected());
        return out;
    }
    void close_menu(abook_item_row_t& row) {
        GtkWidget* menu = widget_gtk(row.menu());
        test::pump_until([&] { return gtk_widget_get_mapped(menu); });
        gtk_menu_popdown(GTK_MENU(menu));
        test::pump();
    }

    selection_group_t group_;
    test::recording_host_t host_;
    test::recording_waker_t waker_;
    std::vector<base::ref_ptr_t<abook_item_row_t>> rows_;
    GtkWidget* window_ = nullptr;
};

TEST_F(item_row_test_t, columns_show_name_or_address_alias_or_host_and_the_id) {
    abook_item_row_t& unnamed = add(make_item("", 123456789, "", "example.lan"));
    abook_item_row_t& named = add(make_item("Office", 0, "desk-7", "10.0.0.2"));
    show_rows();
    EXPECT_EQ(label_text(widget_gtk(unnamed.name_label())), "123 456 789");
    EXPECT_EQ(label_text(unnamed.alias_label()), "example.lan");
    EXPECT_EQ(label_text(unnamed.id_label()), "123456789");
    EXPECT_EQ(label_text(widget_gtk(named.name_label())), "Office");
    EXPECT_EQ(label_text(named.alias_label()), "desk-7");
    EXPECT_EQ(label_text(named.id_label()), "");
    gchar* tip = gtk_widget_get_tooltip_text(widget_gtk(unnamed));
    EXPECT_STREQ(tip, "Quenlix alias: \nQuenlix ID: 123456789");
    g_free(tip);
    test::write_screenshot(window_, "abook-rows");
}

TEST_F(item_row_test_t, buttons_and_colours_of_both_looks) {
    abook_item_row_t& standard = add(make_item("A", 1000001, "", ""));
    abook_item_row_t& plain = add(make_item("B", 1000002, "", ""), item_options_t::small_or_plain);
    show_rows();
    EXPECT_NE(standard.connect_button(), nullptr);
    EXPECT_NE(standard.browse_button(), nullptr);
    EXPECT_NE(gtk_widget_get_parent(standard.menu_button_box()), nullptr);
    // The plain look keeps only the browse-files button.
    EXPECT_EQ(plain.connect_button(), nullptr);
    EXPECT_NE(plain.browse_button(), nullptr);
    EXPECT_EQ(gtk_widget_get_parent(plain.menu_button_box()), nullptr);

    for (abook_item_row_t* row : {&standard, &plain})
        EXPECT_EQ(content_pixel(*row), 0xF0F0F0u);
    plain.set_selected(true, true);
    test::pump();
    EXPECT_EQ(content_pixel(plain), 0xCCD0C4u);
    standard.set_selected(true, true);
    test::pump();
    EXPECT_FALSE(plain.is_selected());
    EXPECT_EQ(content_pixel(plain), 0xF0F0F0u);
}

TEST_F(item_row_test_t, without_connect_or_files_the_buttons_go) {
    set("qx.features.file_manager", "false");
    abook_item_row_t& no_files = add(make_item("A", 1000001, "", ""));
    set("qx.features.file_manager", "true");
    set("qx.features.connect", "false");
    abook_item_row_t& no_connect = add(make_item("B", 1000002, "", ""));
    EXPECT_NE(no_files.connect_button(), nullptr);
    EXPECT_EQ(no_files.browse_button(), nullptr);
    EXPECT_EQ(no_connect.connect_button(), nullptr);
    EXPECT_EQ(no_connect.browse_button(), nullptr);
    EXPECT_FALSE(no_connect.menu().has(e::connect));
}

TEST_F(item_row_test_t, clicks_select_and_right_clicks_keep_a_multi_selection) {
    for (uint32_t i = 0; i < 3; ++i)
        add(make_item("", 1000000 + i, "", ""));
    show_rows();
    GtkWidget* first = rows_[0]->content_box();
    GtkWidget* second = rows_[1]->content_box();
    GtkWidget* third = rows_[2]->content_box();
    test::xtest_click(first, 1);
    EXPECT_EQ(selection(), (std::vector<bool>{true, false, false}));
    test::xtest_click(second, 1);
    EXPECT_EQ(selection(), (std::vector<bool>{false, true, false}));
    // Control with button 1 adds without touching the others.
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.button = 1;
    release->button.state = GDK_CONTROL_MASK;
    rows_[0]->on_button_release(release);
    gdk_event_free(release);
    EXPECT_EQ(selection(), (std::vector<bool>{true, true, false}));

    // Right click inside the selection keeps it and opens the menu.
    test::xtest_click(first, 3);
    EXPECT_EQ(selection(), (std::vector<bool>{true, true, false}));
    close_menu(*rows_[0]);
    // Right click on an unselected row selects it alone.
    test::xtest_click(third, 3);
    EXPECT_EQ(selection(), (std::vector<bool>{false, false, true}));
    close_menu(*rows_[2]);
    // Another button deselects.
    test::xtest_click(third, 2);
    EXPECT_EQ(selection(), (std::vector<bool>{false, false, false}));
}

TEST_F(item_row_test_t, double_click_activates_with_the_connect_address) {
    abook_item_row_t& row = add(make_item("", 123456789, "", ""));
    show_rows();
    std::vector<std::string> selected, activated;
    row.on_select(abook_item_row_t::address_handler_t(
        [&](const base::string_t& a) { selected.push_back(a.c_str()); }));
    row.on_activate(abook_item_row_t::address_handler_t(
        [&](const base::string_t& a) { activated.push_back(a.c_str()); }));
    // A loaded machine must not split the double click in two.
    test::double_click_time_t slow(5000);
    test::xtest_click(row.content_box(), 1);
    test::xtest_click(row.content_box(), 1);
    EXPECT_EQ(activated, (std::vector<std::string>{"123456789"}));
    EXPECT_FALSE(selected.empty());
    EXPECT_EQ(selected.front(), "123456789");
}

TEST_F(item_row_test_t, a_row_built_selected_clears_the_others) {
    add(make_item("a", 1000001, "", ""));
    rows_[0]->set_selected(true, true);
    add(make_item("b", 1000002, "", ""),
        item_options_t::in_address_book | item_options_t::selected);
    EXPECT_EQ(selection(), (std::vector<bool>{false, true}));
    EXPECT_EQ(group_.selected_count(), 1u);
}

TEST_F(item_row_test_t, menu_and_buttons_reach_the_host_with_the_item) {
    abook_item_row_t& row = add(make_item("", 1000001, "pc-1", ""));
    show_rows();
    auto activate = [&](e entry) {
        gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(row.menu().item(entry))));
    };
    for (e entry : {e::connect, e::browse_files, e::tcp_tunnel, e::copy, e::favourite_add,
                    e::manage_tags, e::move, e::add_to_desktop, e::remove})
        activate(entry);
    test::xtest_click(widget_gtk(*row.connect_button()), 1);
    EXPECT_EQ(host_.calls,
              (std::vector<std::string>{"connect pc-1", "browse pc-1", "tunnel pc-1", "copy pc-1",
                                        "favourite pc-1", "tags pc-1", "move pc-1", "desktop pc-1",
                                        "remove pc-1", "connect pc-1"}));
    EXPECT_FALSE(row.connect_button()->is_selected());
}

TEST_F(item_row_test_t, menu_button_opens_the_menu_with_the_favourite_state) {
    abook_item_row_t& row = add(make_item("", 1000001, "pc-1", ""));
    show_rows();
    host_.favourite = true;
    test::xtest_click(widget_gtk(*row.menu_button()), 1);
    EXPECT_TRUE(row.is_selected());
    EXPECT_TRUE(row.menu().is_visible(e::favourite_remove));
    EXPECT_FALSE(row.menu().is_visible(e::favourite_add));
    close_menu(row);
}

TEST_F(item_row_test_t, rename_in_place) {
    abook_item_row_t& row = add(make_item("Old", 1000001, "pc-1", ""));
    show_rows();
    GtkWidget* field = row.rename_field();
    auto begin = [&] {
        row.begin_rename();
        test::focus_widget(field);
        ASSERT_TRUE(row.is_renaming());
        ASSERT_EQ(gtk_widget_get_parent(widget_gtk(row.name_label())), nullptr);
    };

    // The same text calls nothing.
    begin();
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), "Old");
    test::xtest_key(GDK_KEY_Return);
    EXPECT_FALSE(row.is_renaming());
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_NE(gtk_widget_get_parent(widget_gtk(row.name_label())), nullptr);

    // Escape after typing keeps the old name.
    begin();
    test::xtest_key(GDK_KEY_x);
    test::xtest_key(GDK_KEY_Escape);
    EXPECT_FALSE(row.is_renaming());
    EXPECT_EQ(label_text(widget_gtk(row.name_label())), "Old");
    EXPECT_TRUE(host_.calls.empty());

    // Pasted separators are dropped; the new name reaches the host.
    begin();
    gtk_editable_delete_text(GTK_EDITABLE(field), 0, -1);
    int position = 0;
    gtk_editable_insert_text(GTK_EDITABLE(field), "a,b;c", -1, &position);
    test::xtest_key(GDK_KEY_Return);
    EXPECT_EQ(label_text(widget_gtk(row.name_label())), "abc");
    EXPECT_STREQ(row.item().name.c_str(), "abc");
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"rename pc-1 abc"}));

    // Leaving the field abandons the rename.
    begin();
    gtk_entry_set_text(GTK_ENTRY(field), "zzz");
    GtkWidget* other = gtk_entry_new();
    gtk_box_pack_start(GTK_BOX(widget_gtk(row)), other, FALSE, FALSE, 0);
    gtk_widget_show(other);
    test::focus_widget(other);
    EXPECT_FALSE(row.is_renaming());
    EXPECT_STREQ(row.item().name.c_str(), "abc");
}

TEST_F(item_row_test_t, power_on_sends_one_wake_per_row) {
    set("qx.features.woq", "true");
    abook_item_row_t& row = add(make_item("", 1000001, "", ""));
    ASSERT_TRUE(row.menu().has(e::wake));
    for (int i = 0; i < 2; ++i)
        gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(row.menu().item(e::wake))));
    EXPECT_EQ(waker_.calls, (std::vector<std::string>{"wake 1000001"}));
    // The row form keeps the entry while the client is online.
    row.set_online_state(2);
    EXPECT_TRUE(row.menu().is_visible(e::wake));
}

TEST_F(item_row_test_t, online_state_shows_from_the_start_and_ignores_unknown_values) {
    abook_item_row_t& online = add(make_item("", 1000001, "", ""), 1, 2);
    abook_item_row_t& plain = *rows_
                                   .emplace_back(abook_item_row_t::from_item(
                                       group_, context(), host_, make_item("", 1000002, "", ""), 0))
                                   .get();
    // The icon asks for its tooltip when the pointer rests on it.
    auto tooltip = [](abook_item_row_t& row) {
        EXPECT_TRUE(gtk_widget_get_has_tooltip(row.state_image()));
        return std::string(row.state_tooltip().c_str());
    };
    EXPECT_EQ(tooltip(online), "Online");
    EXPECT_EQ(tooltip(plain), "Not monitored");
    const struct {
        uint8_t state;
        const char* tooltip;
    } steps[] = {{1, "Offline"}, {7, "Offline"}, {0, "Unknown"}, {3, "Not monitored"}};
    for (const auto& s : steps) {
        online.set_online_state(s.state);
        EXPECT_EQ(tooltip(online), s.tooltip) << int(s.state);
    }
}

TEST_F(item_row_test_t, pictures_from_peer_bytes_or_the_default_over_the_gradient) {
    // A discovered peer's PNG is shown; other bytes leave the box empty.
    GdkPixbuf* red = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 80, 80);
    gdk_pixbuf_fill(red, 0xff0000ff);
    gchar* png = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(red, &png, &size, "png", nullptr, nullptr));
    g_object_unref(red);
    abook::abook_view_entry_t with_png =
        abook::abook_view_entry_t::from_item(make_item("", 1000001, "", ""), false);
    with_png.peer.data = base::shared_buffer_t::from_bytes(png, uint32_t(size));
    g_free(png);
    abook::abook_view_entry_t with_text = with_png;
    with_text.peer.data = base::shared_buffer_t::from_bytes("not a picture", 13);
    for (const auto* entry : {&with_png, &with_text})
        rows_.push_back(base::ref_ptr_t<abook_item_row_t>(
            new abook_item_row_t(group_, context(), host_, *entry, item_options_t::session_entry)));
    add(make_item("", 5, "", ""));
    add(make_item("", 123456789, "", ""));
    show_rows();

    auto picture_pixel = [](abook_item_row_t& row, int x, int y) {
        cairo_surface_t* s = test::render(row.picture_box());
        const uint32_t p = test::pixel(s, x, y);
        cairo_surface_destroy(s);
        return p;
    };
    EXPECT_TRUE(rows_[0]->picture_loaded());
    EXPECT_EQ(picture_pixel(*rows_[0], 10, 10), 0xFF0000u);
    EXPECT_TRUE(rows_[1]->picture_loaded());
    // No thumbnail: the default picture over the client's gradient, flat
    // grey for a small ID (every channel equal), coloured for another.
    auto grey = [](uint32_t p) { return (p & 0xFF) == (p >> 8 & 0xFF) && (p & 0xFF) == p >> 16; };
    EXPECT_FALSE(rows_[2]->picture_loaded());
    EXPECT_TRUE(grey(picture_pixel(*rows_[2], 1, 1)));
    EXPECT_TRUE(grey(picture_pixel(*rows_[2], 48, 34)));
    EXPECT_FALSE(grey(picture_pixel(*rows_[3], 1, 1)));
    test::write_screenshot(window_, "abook-row-pictures");
}

}  // namespace
}  // namespace ui
