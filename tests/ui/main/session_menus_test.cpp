// The keyboard and display menus and their check and radio entries, over
// a recording active-session interface whose answers each case sets;
// popped up under a button in a window on the test's Xvfb.
#include "ui/main/session_menus.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "tests/ui/main/helpers/bar_doubles.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/main/menu_items.h"

namespace ui::main {
namespace {

// The visible entries' texts ("-" for a separator), in menu order.
std::vector<std::string> shown(const session_menu_t& menu) {
    std::vector<std::string> out;
    for (menu_item_t* item : menu.entries()) {
        GtkWidget* w = widget_gtk(*item);
        if (!gtk_widget_get_visible(w))
            continue;
        out.push_back(GTK_IS_SEPARATOR_MENU_ITEM(w) ? "-" : item->text().c_str());
    }
    return out;
}

bool sensitive(menu_item_t* item) { return gtk_widget_get_sensitive(widget_gtk(*item)); }
bool visible(menu_item_t* item) { return gtk_widget_get_visible(widget_gtk(*item)); }

class session_menus_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        gui_app_test_t::SetUp();
        if (IsSkipped())
            return;
        anchor_ = gtk_button_new_with_label("menu");
        window_ = test::show_in_window(anchor_, 200, 40);
    }
    void TearDown() override {
        keyboard_.reset();
        display_.reset();
        actions_.reset();
        permissions_.reset();
        application_.reset();
        if (window_)
            gtk_widget_destroy(window_);
        test::pump();
        gui_app_test_t::TearDown();
    }

    template <typename M>
    M& built(std::unique_ptr<M>& menu) {
        menu = std::make_unique<M>(*app_, &doubles_.session);
        menu->build();
        return *menu;
    }
    void set(const char* key, const char* value) {
        ASSERT_TRUE(config_.store().set_text(app::config_layer_user, base::string_t(key),
                                             base::string_t(value)));
    }

    keyboard_menu_t& keyboard() {
        keyboard_ = std::make_unique<keyboard_menu_t>(*app_, &doubles_.session);
        keyboard_->build();
        return *keyboard_;
    }
    display_menu_t& display() {
        display_ = std::make_unique<display_menu_t>(*app_, &doubles_.session);
        display_->build();
        return *display_;
    }
    // Pops up and waits until the menu is on the screen.
    void open(session_menu_t& menu) {
        menu.popup(anchor_);
        ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(menu.menu_widget()); }));
    }
    void close(session_menu_t& menu) {
        gtk_menu_popdown(GTK_MENU(menu.menu_widget()));
        test::pump();
    }
    void activate(menu_item_t* item) { gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(*item))); }
    // A button event on the entry as GTK gives it to the entry's window.
    void button(menu_item_t* item, GdkEventType type) {
        GtkWidget* w = widget_gtk(*item);
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
        event->button.button = 1;
        gdk_event_set_device(
            event, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(w))));
        gtk_widget_event(w, event);
        gdk_event_free(event);
    }

    test::bar_doubles_t doubles_;
    GtkWidget* anchor_ = nullptr;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<keyboard_menu_t> keyboard_;
    std::unique_ptr<display_menu_t> display_;
    std::unique_ptr<actions_menu_t> actions_;
    std::unique_ptr<permissions_menu_t> permissions_;
    std::unique_ptr<application_menu_t> application_;
};

TEST_F(session_menus_test_t, keyboard_menu_shows_special_keys_only_for_android) {
    struct row_t {
        uint32_t os_kind;
        std::vector<std::string> entries;
    } rows[] = {
        {2, {"Auto", "Remote", "Local"}},
        {6,
         {"Auto", "Remote", "Local", "-", "Back", "Home", "Apps", "Menu", "Power", "Volume Down",
          "Volume Up", "OK"}},
    };
    keyboard_menu_t& menu = keyboard();
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.os_kind);
        doubles_.session.os_kind = row.os_kind;
        open(menu);
        EXPECT_EQ(shown(menu), row.entries);
        close(menu);
    }
}

TEST_F(session_menus_test_t, special_keys_go_down_on_press_and_up_on_release) {
    doubles_.session.os_kind = 6;
    keyboard_menu_t& menu = keyboard();
    open(menu);
    menu_item_t* volume_up = menu.key_entries()[6];
    button(volume_up, GDK_BUTTON_PRESS);
    button(volume_up, GDK_BUTTON_RELEASE);
    EXPECT_EQ(doubles_.log, (test::bar_log_t{"send_key(119,1)", "send_key(119,0)"}));
    // The release came already: closing sends nothing more.
    close(menu);
    EXPECT_EQ(doubles_.log.size(), 2u);
}

TEST_F(session_menus_test_t, closing_the_menu_with_a_key_held_releases_it) {
    doubles_.session.os_kind = 6;
    keyboard_menu_t& menu = keyboard();
    open(menu);
    button(menu.key_entries()[0], GDK_BUTTON_PRESS);
    // Escape closes the menu before any release on the entry.
    test::xtest_key(GDK_KEY_Escape);
    ASSERT_TRUE(test::pump_until([&] { return !gtk_widget_get_mapped(menu.menu_widget()); }));
    EXPECT_EQ(doubles_.log, (test::bar_log_t{"send_key(115,1)", "send_key(115,0)"}));
}

TEST_F(session_menus_test_t, keyboard_mode_radio_follows_and_sets_the_mode) {
    keyboard_menu_t& menu = keyboard();
    doubles_.session.keyboard = 2;
    open(menu);
    EXPECT_TRUE(menu.mode_entry(2)->is_selected());
    EXPECT_FALSE(menu.mode_entry(0)->is_selected());
    activate(menu.mode_entry(1));
    EXPECT_EQ(doubles_.log, (test::bar_log_t{"set_keyboard_mode(1)"}));
    EXPECT_TRUE(menu.mode_entry(1)->is_selected());
    EXPECT_FALSE(menu.mode_entry(2)->is_selected());
    close(menu);
    // The session kept mode 0 (a peer without the keyboard capabilities):
    // the next popup shows "Auto".
    doubles_.session.keyboard = 0;
    open(menu);
    EXPECT_TRUE(menu.mode_entry(0)->is_selected());
    EXPECT_FALSE(menu.mode_entry(1)->is_selected());
}

TEST_F(session_menus_test_t, no_session_interface_no_popup) {
    keyboard_menu_t menu(*app_, nullptr);
    menu.build();
    menu.popup(anchor_);
    test::pump();
    EXPECT_FALSE(gtk_widget_get_mapped(menu.menu_widget()));
}

TEST_F(session_menus_test_t, display_menu_in_playback_keeps_view_and_cursor_entries) {
    display_menu_t& menu = display();
    doubles_.session.playback = true;
    open(menu);
    EXPECT_EQ(shown(menu),
              (std::vector<std::string>{"Full-screen", "Original", "Stretch", "Shrink", "-",
                                        "Disable show remote cursor", "Show remote cursor",
                                        "Show remote cursor on movement"}));
    close(menu);
    doubles_.session.playback = false;
    doubles_.session.adaptive_available = true;
    open(menu);
    EXPECT_EQ(shown(menu).size(), 18u);
}

TEST_F(session_menus_test_t, display_radio_groups_read_their_values) {
    display_menu_t& menu = display();
    struct row_t {
        uint32_t view, quality;
        int view_entry, quality_entry;
    } rows[] = {
        {0, 0, 0, 0},
        {3, 2, 2, 2},  // any other view value shows "Shrink"
        {1, 3, 1, 2},  // an unknown preset leaves the group as it was
        {2, 1, 2, 1},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.view);
        doubles_.session.view = row.view;
        doubles_.session.quality = row.quality;
        open(menu);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(menu.views[i]->is_selected(), i == row.view_entry) << i;
            EXPECT_EQ(menu.qualities[i]->is_selected(), i == row.quality_entry) << i;
        }
        close(menu);
    }
}

TEST_F(session_menus_test_t, display_entries_call_the_session) {
    display_menu_t& menu = display();
    open(menu);
    struct row_t {
        menu_item_t* entry;
        const char* call;
    } rows[] = {
        {menu.qualities[2], "set_quality_preset(2)"},  // "Speed"
        {menu.qualities[1], "set_quality_preset(1)"},  // "Balanced"
        {menu.views[0], "set_view_mode(0)"},
        {menu.cursors[2], "set_remote_cursor_mode(2)"},
        {menu.night, "set_night_mode(1)"},  // unchecked: checks it
        {menu.fullscreen, "toggle_fullscreen(0)"},
        {menu.adapt, "adapt_resolution"},
        {menu.follow_cursor, "set_follow_remote_cursor(1)"},
    };
    for (const row_t& row : rows) {
        doubles_.log.clear();
        activate(row.entry);
        EXPECT_EQ(doubles_.log, (test::bar_log_t{row.call}));
    }
    EXPECT_TRUE(menu.night->is_checked());
    // Activating the selected radio entry again sets the value again.
    doubles_.log.clear();
    activate(menu.qualities[1]);
    EXPECT_EQ(doubles_.log, (test::bar_log_t{"set_quality_preset(1)"}));
}

TEST_F(session_menus_test_t, unavailable_features_grey_or_hide_their_entries) {
    display_menu_t& menu = display();
    doubles_.session.lossless_can = false;
    doubles_.session.adaptive_available = false;
    doubles_.session.lossless_on = true;
    open(menu);
    EXPECT_FALSE(visible(menu.adaptive));
    EXPECT_FALSE(sensitive(menu.adaptive));
    EXPECT_TRUE(visible(menu.lossless));
    EXPECT_FALSE(sensitive(menu.lossless));
    EXPECT_TRUE(menu.lossless->is_checked());
    EXPECT_FALSE(sensitive(menu.follow_focus));
    close(menu);

    menu.set_restricted(true);
    doubles_.session.lossless_can = true;
    open(menu);
    EXPECT_FALSE(sensitive(menu.fullscreen));
    EXPECT_FALSE(sensitive(menu.adapt));
    EXPECT_TRUE(sensitive(menu.lossless));
    close(menu);
    menu.set_restricted(false);
    EXPECT_TRUE(sensitive(menu.fullscreen));
}

// ---- actions, permissions and application menus ----

constexpr uint32_t allowed = service::feature_state_t::allowed_bit;
constexpr uint32_t enabled = service::feature_state_t::enabled_bit;
constexpr uint32_t supported = service::feature_state_t::supported_bit;

TEST_F(session_menus_test_t, actions_menu_in_playback_offers_only_the_screenshot) {
    actions_menu_t& menu = built(actions_);
    doubles_.session.playback = true;
    open(menu);
    EXPECT_EQ(shown(menu), (std::vector<std::string>{"Take screenshot"}));
    EXPECT_TRUE(sensitive(menu.screenshot));
    activate(menu.screenshot);
    EXPECT_EQ(doubles_.log, (test::bar_log_t{"take_screenshot"}));
}

TEST_F(session_menus_test_t, actions_menu_sensitivity_follows_the_session) {
    actions_menu_t& menu = built(actions_);
    // No active session: every appended entry greyed.
    open(menu);
    EXPECT_EQ(shown(menu).size(), 7u);
    for (menu_item_t* item : menu.entries())
        EXPECT_FALSE(sensitive(item)) << item->text().c_str();
    close(menu);

    doubles_.session.sas = test::feature_bits(allowed | supported);
    doubles_.session.input = test::feature_bits(supported);  // not allowed
    doubles_.session.switch_can = true;
    doubles_.session.screenshot_can = true;
    open(menu);
    EXPECT_FALSE(sensitive(menu.ctrl_alt_del));
    EXPECT_TRUE(sensitive(menu.switch_sides));
    EXPECT_TRUE(sensitive(menu.screenshot));
    close(menu);
    doubles_.session.input = test::feature_bits(allowed | supported);
    set("qx.features.accept", "false");  // read at every popup
    open(menu);
    EXPECT_TRUE(sensitive(menu.ctrl_alt_del));
    EXPECT_FALSE(sensitive(menu.switch_sides));
    activate(menu.ctrl_alt_del);
    EXPECT_EQ(doubles_.log, (test::bar_log_t{"send_ctrl_alt_del"}));
}

TEST_F(session_menus_test_t, actions_menu_leaves_out_switched_off_features_for_good) {
    set("qx.features.tcp_tun", "false");
    actions_menu_t& menu = built(actions_);
    set("qx.features.tcp_tun", "true");
    doubles_.session.tunnel_can = true;
    doubles_.session.tcp_tunnel = test::feature_bits(allowed | supported);
    open(menu);
    EXPECT_EQ(menu.tunnel, nullptr);
    EXPECT_EQ(shown(menu), (std::vector<std::string>{"Request elevation", "Switch sides",
                                                     "Send Ctrl + Alt + Del", "Take screenshot",
                                                     "Restart remote device", "VPN"}));
}

TEST_F(session_menus_test_t, permissions_menu_without_a_session_shows_the_defaults) {
    // The double's defaults are those of a main window without a session:
    // supported-only states, audio 0, every flag false.
    permissions_menu_t& menu = built(permissions_);
    open(menu);
    for (check_menu_item_t* item : {menu.input, menu.block_input, menu.sound, menu.lock_desk}) {
        EXPECT_FALSE(sensitive(item)) << item->text().c_str();
        EXPECT_FALSE(item->is_checked()) << item->text().c_str();
    }
    EXPECT_FALSE(menu.clipboard->is_checked());
    EXPECT_FALSE(visible(menu.clipboard_files));
    EXPECT_TRUE(sensitive(menu.privacy));
    EXPECT_FALSE(menu.privacy->is_checked());
    EXPECT_TRUE(sensitive(menu.hotkeys));
    EXPECT_FALSE(menu.hotkeys->is_checked());
    EXPECT_EQ(menu.hotkeys->text(), "Transmit hotkeys");
    // Never shown without the peer's split clipboard, popup after popup.
    close(menu);
    open(menu);
    EXPECT_FALSE(visible(menu.clipboard_files));
}

TEST_F(session_menus_test_t, permission_texts_name_why_a_feature_is_off) {
    doubles_.session.audio = test::feature_bits(allowed);              // not supported
    doubles_.session.input = test::feature_bits(supported | enabled);  // not allowed
    permissions_menu_t& menu = built(permissions_);
    open(menu);
    EXPECT_EQ(menu.sound->text(), "Hear remote sound (unsupported)");
    EXPECT_TRUE(sensitive(menu.sound));
    EXPECT_EQ(menu.input->text(), "Control remote device (not allowed)");
    EXPECT_FALSE(sensitive(menu.input));
    EXPECT_TRUE(menu.input->is_checked());
}

TEST_F(session_menus_test_t, clipboard_entry_drives_the_clipboard_files_entry) {
    doubles_.session.split = true;
    doubles_.session.clipboard = test::feature_bits(allowed | supported | enabled);
    doubles_.session.clipboard_files = test::feature_bits(allowed | supported | enabled);
    permissions_menu_t& menu = built(permissions_);
    open(menu);
    ASSERT_TRUE(visible(menu.clipboard_files));
    EXPECT_EQ(menu.clipboard_files->text(), "\tSynchronize clipboard files");
    EXPECT_TRUE(menu.clipboard_files->is_checked());

    doubles_.session.clipboard_files = test::feature_bits(allowed | supported);
    activate(menu.clipboard);  // off
    EXPECT_EQ(doubles_.log, (test::bar_log_t{"set_clipboard(0)", "set_clipboard_files(0)"}));
    EXPECT_FALSE(sensitive(menu.clipboard_files));
    EXPECT_FALSE(menu.clipboard_files->is_checked());

    doubles_.log.clear();
    menu.clipboard_files->set_checked(true);
    activate(menu.clipboard);  // on: with the files entry's state
    EXPECT_EQ(doubles_.log, (test::bar_log_t{"set_clipboard(1)", "set_clipboard_files(1)"}));
    EXPECT_TRUE(sensitive(menu.clipboard_files));
}

TEST_F(session_menus_test_t, application_menu_entries_follow_the_switches) {
    struct row_t {
        const char* cfg_enabled;
        const char* unattended;
        const char* address_book;
        const char* connect;
        std::vector<std::string> entries;
    } rows[] = {
        {"true",
         "true",
         "true",
         "true",
         {"Settings", "Set password", "Address Book", "Session Recordings", "Help", "About Quenlix",
          "-", "Exit"}},
        {"false",
         "true",
         "true",
         "true",
         {"Address Book", "Session Recordings", "Help", "About Quenlix", "-", "Exit"}},
        {"true",
         "false",
         "false",
         "true",
         {"Settings", "Session Recordings", "Help", "About Quenlix", "-", "Exit"}},
        {"true",
         "false",
         "true",
         "false",
         {"Settings", "Session Recordings", "Help", "About Quenlix", "-", "Exit"}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(std::string(row.cfg_enabled) + row.unattended + row.address_book +
                     row.connect);
        set("qx.ui.cfg_enabled", row.cfg_enabled);
        set("qx.features.unattended", row.unattended);
        set("qx.features.address_book", row.address_book);
        set("qx.features.connect", row.connect);
        application_menu_t& menu = built(application_);
        open(menu);
        EXPECT_EQ(shown(menu), row.entries);
        close(menu);
    }
    // Without an active-session interface it still pops up.
    application_menu_t bare(*app_, nullptr);
    bare.build();
    open(bare);
    close(bare);
}

TEST_F(session_menus_test_t, application_menu_entries_call_the_main_window) {
    application_menu_t& menu = built(application_);
    open(menu);
    std::vector<std::string> calls;
    for (menu_item_t* item : menu.entries()) {
        const std::string text = item->text().c_str();
        if (text == "Help" || GTK_IS_SEPARATOR_MENU_ITEM(widget_gtk(*item)))
            continue;
        doubles_.log.clear();
        activate(item);
        calls.insert(calls.end(), doubles_.log.begin(), doubles_.log.end());
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"show_settings_page(1)", "set_password",
                                               "show_address_book", "show_session_recordings",
                                               "show_about", "quit"}));
}

// ---- the entries themselves ----

TEST_F(session_menus_test_t, check_entry_flips_on_activate_and_detaches_on_null) {
    check_menu_item_t item;
    item.populate(base::string_t("Sound"), app_.get(), 0);
    GtkWidget* w = widget_gtk(item);
    g_object_ref_sink(w);
    gtk_menu_item_activate(GTK_MENU_ITEM(w));
    EXPECT_TRUE(item.is_checked());
    gtk_menu_item_activate(GTK_MENU_ITEM(w));
    EXPECT_FALSE(item.is_checked());
    EXPECT_EQ(item.text(), "Sound");

    item.attach_item(nullptr, app_.get(), 0);
    EXPECT_EQ(widget_gtk(item), nullptr);
    // The old item no longer reaches the wrapper.
    gtk_menu_item_activate(GTK_MENU_ITEM(w));
    EXPECT_FALSE(item.is_checked());
    gtk_widget_destroy(w);
    g_object_unref(w);
}

TEST_F(session_menus_test_t, check_entry_gated_text_names_the_reason) {
    struct row_t {
        bool allowed, supported;
        const char* text;
    } rows[] = {
        {true, true, "Sound"},
        {true, false, "Sound (unsupported)"},
        {false, true, "Sound (not allowed)"},
        {false, false, "Sound (not allowed)"},
    };
    check_menu_item_t item;
    item.populate(base::string_t("x"), app_.get(), 0);
    for (const row_t& row : rows) {
        item.set_text_gated(base::string_t("Sound"), app_.get(), row.allowed, row.supported);
        EXPECT_EQ(item.text(), row.text);
    }
    item.set_text_gated(base::string_t("Sound"), nullptr, false, false);
    EXPECT_EQ(item.text(), "Sound");
    item.attach_item(nullptr, nullptr, 0);
}

TEST_F(session_menus_test_t, radio_entries_of_one_group_exclude_each_other) {
    base::locked_ref_ptr_t<toggle_group_t> group(new toggle_group_t());
    std::vector<std::unique_ptr<radio_menu_item_t>> items;
    for (const char* text : {"a", "b", "c"}) {
        items.push_back(std::make_unique<radio_menu_item_t>(nullptr));
        items.back()->attach_with_group(gtk_menu_item_new_with_label(text), group, app_.get(), 0);
    }
    // The first entry of an empty group starts selected.
    EXPECT_TRUE(items[0]->is_selected());
    gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(*items[2])));
    EXPECT_FALSE(items[0]->is_selected());
    EXPECT_TRUE(items[2]->is_selected());
    // An entry that goes leaves the group.
    items.erase(items.begin() + 2);
    items[1]->set_selected(true);
    EXPECT_FALSE(items[0]->is_selected());
    EXPECT_EQ(items[1]->text(), "b");
}

}  // namespace
}  // namespace ui::main

namespace ui::main {
namespace {

// Every plain entry of the session menus shows a 32 x 32 picture of its
// own: no two entries share one.
TEST_F(session_menus_test_t, every_plain_entry_has_its_own_picture) {
    doubles_.session.os_kind = 6;  // the Android keys too
    std::vector<session_menu_t*> menus = {&keyboard(), &display(), &built(actions_),
                                          &built(application_)};
    std::vector<std::pair<std::string, std::string>> pictures;  // text, pixels
    for (session_menu_t* menu : menus)
        for (menu_item_t* item : menu->entries()) {
            auto* plain = dynamic_cast<image_menu_item_t*>(item);
            if (!plain)
                continue;
            SCOPED_TRACE(plain->text().c_str());
            GdkPixbuf* pixbuf = gtk_image_get_pixbuf(GTK_IMAGE(widget_gtk(plain->image())));
            ASSERT_TRUE(pixbuf);
            EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
            EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
            const auto* bytes = gdk_pixbuf_read_pixels(pixbuf);
            pictures.emplace_back(plain->text().c_str(),
                                  std::string(reinterpret_cast<const char*>(bytes),
                                              gdk_pixbuf_get_byte_length(pixbuf)));
        }
    ASSERT_GT(pictures.size(), 20u);
    for (size_t i = 0; i < pictures.size(); ++i)
        for (size_t j = i + 1; j < pictures.size(); ++j)
            EXPECT_NE(pictures[i].second, pictures[j].second)
                << pictures[i].first << " and " << pictures[j].first;
}

}  // namespace
}  // namespace ui::main
