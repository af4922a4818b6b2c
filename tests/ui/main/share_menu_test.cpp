// The own-ID share menu: which alias entries show for an installed or a
// portable copy and an alias with or without an at sign, and the commands
// its entries send to the connect panel.
#include "ui/main/share_menu.h"

#include <gtk/gtk.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "tests/ui/ui_fixture.h"
#include "ui/front_text.h"
#include "ui/gui_app.h"

namespace ui::main {
namespace {

struct recording_listener_t : i_share_menu_listener_t {
    void copy_address() override { calls.push_back("copy_address"); }
    void copy_invitation() override { calls.push_back("copy_invitation"); }
    void invite_by_email() override { calls.push_back("invite_by_email"); }
    void choose_alias() override { calls.push_back("choose_alias"); }
    void change_user_picture() override { calls.push_back("change_user_picture"); }
    void toggle_alias_or_id() override { calls.push_back("toggle_alias_or_id"); }
    std::vector<std::string> calls;
};

class share_menu_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        gui_app_test_t::SetUp();
        was_installed_ = installation_flag_get();
    }
    void TearDown() override {
        installation_flag_set(was_installed_);
        gui_app_test_t::TearDown();
    }
    void set_alias(const char* alias) {
        ASSERT_TRUE(config_.store().set_text(
            app::config_layer_user, base::string_t("qx.vexnet.alias"), base::string_t(alias)));
    }
    bool shown(share_menu_t& menu, share_menu_t::item_t which) {
        return gtk_widget_get_visible(widget_gtk(menu.item(which)));
    }

    recording_listener_t listener_;
    bool was_installed_ = false;
};

TEST_F(share_menu_test_t, portable_copy_never_shows_the_alias_entries) {
    installation_flag_set(false);
    set_alias("");
    share_menu_t menu(*app_, &listener_);
    menu.build();
    EXPECT_FALSE(shown(menu, share_menu_t::choose_alias));
    EXPECT_FALSE(shown(menu, share_menu_t::alias_toggle));
    menu.set_choose_alias_visible(true);
    set_alias("other");
    EXPECT_FALSE(shown(menu, share_menu_t::choose_alias));
    EXPECT_TRUE(shown(menu, share_menu_t::copy_address));
}

TEST_F(share_menu_test_t, installed_copy_offers_an_alias_until_one_is_registered) {
    installation_flag_set(true);
    set_alias("name@qx");
    share_menu_t menu(*app_, &listener_);
    menu.build();
    EXPECT_FALSE(shown(menu, share_menu_t::choose_alias));
    // The toggle is hidden right after building, whatever the alias.
    EXPECT_FALSE(shown(menu, share_menu_t::alias_toggle));
    EXPECT_EQ(menu.item(share_menu_t::alias_toggle).text(), "Copy invitation text");

    // An alias without an at sign counts as none; the change is watched.
    set_alias("name");
    EXPECT_TRUE(shown(menu, share_menu_t::choose_alias));
    menu.set_choose_alias_visible(false);
    EXPECT_FALSE(shown(menu, share_menu_t::choose_alias));
    // A notification from another thread arrives through the GUI thread
    // and keeps what the owner asked for: hidden until it asks again.
    std::thread other([&] { menu.refresh(); });
    other.join();
    test::pump(50);
    EXPECT_FALSE(shown(menu, share_menu_t::choose_alias));
    menu.set_choose_alias_visible(true);
    EXPECT_TRUE(shown(menu, share_menu_t::choose_alias));
    // Registered meanwhile: the watch hides it whatever the owner asked.
    set_alias("name@qx");
    ASSERT_TRUE(test::pump_until([&] { return !shown(menu, share_menu_t::choose_alias); }));

    menu.set_alias_toggle_visible(true);
    menu.set_alias_toggle_text(base::string_t("Show ID"));
    EXPECT_TRUE(shown(menu, share_menu_t::alias_toggle));
    EXPECT_EQ(menu.item(share_menu_t::alias_toggle).text(), "Show ID");
}

TEST_F(share_menu_test_t, entries_send_their_commands) {
    share_menu_t menu(*app_, &listener_);
    menu.build();
    for (auto which :
         {share_menu_t::copy_address, share_menu_t::copy_invitation, share_menu_t::email,
          share_menu_t::choose_alias, share_menu_t::alias_toggle, share_menu_t::picture})
        gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(menu.item(which))));
    EXPECT_EQ(listener_.calls, (std::vector<std::string>{
                                   "copy_address", "copy_invitation", "invite_by_email",
                                   "choose_alias", "toggle_alias_or_id", "change_user_picture"}));
    // Without a listener nothing happens.
    share_menu_t bare(*app_, nullptr);
    bare.build();
    gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(bare.item(share_menu_t::copy_address))));
}

}  // namespace
}  // namespace ui::main
