// The entry context menu: which entries the switches, the option bytes and
// the context let in, their order, and the favourite pair.
#include "ui/abook/item_menu.h"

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

class item_menu_test_t : public test::gui_app_test_t {
protected:
    void set(const char* key, const char* value) {
        ASSERT_TRUE(config_.store().set_text(app::config_layer_user, base::string_t(key),
                                             base::string_t(value)));
    }
    test::recording_waker_t waker_;
};

TEST_F(item_menu_test_t, feature_switches_are_read_through_every_layer) {
    item_features_t defaults = item_features_t::read(config_.store());
    EXPECT_TRUE(defaults.connect);
    EXPECT_FALSE(defaults.woq);
    EXPECT_TRUE(defaults.vpn && defaults.tcp_tun && defaults.address_book && defaults.file_manager);
    set("qx.features.connect", "f");
    set("qx.features.woq", "1");
    set("qx.features.vpn", "false");
    set("qx.features.tcp_tun", "not a flag");  // keeps the default
    const item_features_t f = item_features_t::read(config_.store());
    EXPECT_FALSE(f.connect);
    EXPECT_TRUE(f.woq);
    EXPECT_FALSE(f.vpn);
    EXPECT_TRUE(f.tcp_tun);
}

TEST_F(item_menu_test_t, entries_follow_switches_options_and_context) {
    struct case_t {
        const char* name;
        item_features_t features;
        bool waker;
        bool vpn_available;
        bool in_book;
        bool session;
        std::vector<e> expected;
    };
    item_features_t all;
    all.woq = true;
    item_features_t no_connect = all;
    no_connect.connect = false;
    item_features_t defaults;
    item_features_t no_book = all;
    no_book.address_book = false;
    item_features_t no_files = all;
    no_files.file_manager = false;
    no_files.tcp_tun = false;
    const case_t cases[] = {
        {"everything on, in the book",
         all,
         true,
         true,
         true,
         false,
         {e::connect, e::browse_files, e::vpn, e::tcp_tunnel, e::copy, e::favourite_add,
          e::favourite_remove, e::manage_tags, e::move, e::add_to_desktop, e::wake, e::rename,
          e::remove}},
        {"connect off hides connect, files, VPN, tunnel and power on",
         no_connect,
         true,
         true,
         true,
         false,
         {e::copy, e::favourite_add, e::favourite_remove, e::manage_tags, e::move,
          e::add_to_desktop, e::rename, e::remove}},
        {"defaults: no power on, VPN unavailable",
         defaults,
         true,
         false,
         true,
         false,
         {e::connect, e::browse_files, e::tcp_tunnel, e::copy, e::favourite_add,
          e::favourite_remove, e::manage_tags, e::move, e::add_to_desktop, e::rename, e::remove}},
        {"no waker: no power on",
         no_files,
         false,
         true,
         true,
         false,
         {e::connect, e::vpn, e::copy, e::favourite_add, e::favourite_remove, e::manage_tags,
          e::move, e::add_to_desktop, e::rename, e::remove}},
        {"outside the book: add only",
         all,
         true,
         true,
         false,
         false,
         {e::connect, e::browse_files, e::vpn, e::tcp_tunnel, e::copy, e::favourite_add,
          e::favourite_remove, e::add_to_address_book, e::add_to_desktop, e::wake, e::rename,
          e::remove}},
        {"outside the book, address book off",
         no_book,
         true,
         true,
         false,
         false,
         {e::connect, e::browse_files, e::vpn, e::tcp_tunnel, e::copy, e::favourite_add,
          e::favourite_remove, e::add_to_desktop, e::wake, e::rename, e::remove}},
        {"discovered peer: no rename, no remove",
         defaults,
         false,
         false,
         false,
         true,
         {e::connect, e::browse_files, e::tcp_tunnel, e::copy, e::favourite_add,
          e::favourite_remove, e::add_to_address_book, e::add_to_desktop}},
    };
    for (const case_t& c : cases) {
        for (item_form_t form : {item_form_t::row, item_form_t::tile}) {
            const abook_widget_context_t context{*app_, c.waker ? &waker_ : nullptr,
                                                 c.vpn_available};
            base::ref_ptr_t<abook_item_menu_t> menu(new abook_item_menu_t());
            menu->build(context, c.features, c.in_book, c.session, form,
                        abook_item_menu_t::entry_handler_t());
            EXPECT_EQ(menu->order(), c.expected) << c.name;
            // What is appended is what the GtkMenu holds, and only that.
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget_gtk(*menu)));
            EXPECT_EQ(g_list_length(children), c.expected.size()) << c.name;
            g_list_free(children);
        }
    }
}

TEST_F(item_menu_test_t, exactly_one_favourite_entry_shows_and_activation_reports_it) {
    const abook_widget_context_t context{*app_, &waker_, false};
    item_features_t features;
    features.woq = true;
    std::vector<e> activated;
    base::ref_ptr_t<abook_item_menu_t> menu(new abook_item_menu_t());
    menu->build(context, features, true, false, item_form_t::tile,
                abook_item_menu_t::entry_handler_t([&](e entry) { activated.push_back(entry); }));
    menu->prepare(true);
    EXPECT_FALSE(menu->is_visible(e::favourite_add));
    EXPECT_TRUE(menu->is_visible(e::favourite_remove));
    menu->prepare(false);
    EXPECT_TRUE(menu->is_visible(e::favourite_add));
    EXPECT_FALSE(menu->is_visible(e::favourite_remove));

    menu->set_wake_visible(false);
    EXPECT_FALSE(menu->is_visible(e::wake));
    menu->set_wake_visible(true);
    EXPECT_TRUE(menu->is_visible(e::wake));

    EXPECT_STREQ(menu->item(e::move).text().c_str(), "Move to Address Book...");
    gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(menu->item(e::copy))));
    gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(menu->item(e::wake))));
    EXPECT_EQ(activated, (std::vector<e>{e::copy, e::wake}));
}

}  // namespace
}  // namespace ui
