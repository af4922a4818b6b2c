#include "ui/main/connect_panel.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "frontend/abook/discovery_link.h"
#include "tests/support/trace_capture.h"
#include "tests/ui/main/helpers/bar_doubles.h"
#include "tests/ui/message_table.h"
#include "tests/ui/ui_fixture.h"
#include "ui/abook/item_tile.h"
#include "ui/account/online_status_watch.h"
#include "ui/front_text.h"
#include "ui/gui_app.h"
#include "ui/main/connect_sources.h"
#include "ui/message_tile.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace ui::main {
namespace {

abook::abook_item_t entry(uint32_t client_id) {
    abook::abook_item_t item;
    item.client_id = client_id;
    item.name = ("Client " + std::to_string(client_id)).c_str();
    return item;
}

// Favourites and recent sessions as the test sets them.
struct list_roster_t : test::fake_roster_t {
    using fake_roster_t::fake_roster_t;
    std::vector<abook::abook_item_t> favourite_items;
    std::vector<abook::abook_item_t> favourites() const override { return favourite_items; }
};

struct fake_discovery_t : discovery_source_t {
    uint32_t running_state = 255;
    std::vector<abook::abook_item_t> list;
    uint32_t state() const override { return running_state; }
    std::vector<abook::abook_item_t> peers() const override { return list; }
};

struct recording_online_t : online_status_source_t {
    std::vector<std::vector<uint32_t>> asked;
    void watch_clients(const std::vector<uint32_t>& ids) override { asked.push_back(ids); }
};

class connect_panel_test_t : public test::gui_app_test_t {
protected:
    void TearDown() override {
        if (window_) {
            gtk_container_remove(GTK_CONTAINER(window_), panel_->widget());
            gtk_widget_destroy(window_);
        }
        window_ = nullptr;
        page_.reset();
        panel_.reset();
        test::pump();
        gui_app_test_t::TearDown();
    }

    void set(const char* key, const char* value) {
        ASSERT_TRUE(config_.store().set_text(app::config_layer_user, base::string_t(key),
                                             base::string_t(value)))
            << key;
    }

    connect_panel_t& make(bool shown = false) {
        connect_page_parts_t page_parts;
        page_parts.frontend = &doubles_.frontend;
        page_parts.panels = &doubles_.panels;
        page_parts.roster = &roster_;
        page_ = std::make_unique<connect_page_t>(page_parts);
        connect_panel_parts_t parts;
        parts.actions = page_.get();
        parts.frontend = &doubles_.frontend;
        parts.panels = &doubles_.panels;
        parts.roster = &roster_;
        parts.discovery = &discovery_;
        parts.online = &online_;
        if (identity_from_settings_) {
            // As the front end reads it.
            gui_app_t* gui = app_.get();
            parts.identity = [gui] { return own_identity_of(gui->config()); };
        } else {
            parts.identity = [this] { return identity_; };
        }
        parts.own_version = own_version_;
        parts.telemetry_consent = consent_;
        parts.messages = messages_;
        panel_ = std::make_unique<connect_panel_t>(*app_, parts);
        if (shown) {
            window_ = test::show_in_window(panel_->widget(), 900, 700);
            test::pump();
        }
        return *panel_;
    }

    test::bar_doubles_t doubles_;
    list_roster_t roster_{doubles_.log};
    fake_discovery_t discovery_;
    recording_online_t online_;
    own_identity_t identity_{123456789, ""};
    bool identity_from_settings_ = false;
    uint64_t own_version_ = 0x000600040002ull;  // 6.4.2
    uint32_t consent_ = 0;
    message_source_t* messages_ = nullptr;
    std::unique_ptr<connect_page_t> page_;
    std::unique_ptr<connect_panel_t> panel_;
    GtkWidget* window_ = nullptr;
};

using section_t = connect_panel_t::section_id_t;

TEST_F(connect_panel_test_t, defaults_place_every_tile_then_the_sections_with_entries) {
    roster_.favourite_items = {entry(1)};
    roster_.add(2);
    connect_panel_t& panel = make();
    EXPECT_EQ(panel.page_order(), (std::vector<std::string>{
                                      "share_tile", "connect_tile", "install_tile", "password_tile",
                                      "whats_new_tile", "telemetry_tile", "favourites", "recent"}));
    // An empty favourites list: the recent sessions follow the tiles.
    roster_.favourite_items.clear();
    panel.refresh_sections(0);
    EXPECT_EQ(panel.page_order().back(), "recent");
    EXPECT_EQ(panel.page_order().size(), 7u);
}

TEST_F(connect_panel_test_t, tiles_follow_their_switches_and_unbuilt_tiles_never_appear) {
    set("qx.features.accept", "false");
    consent_ = 1;
    connect_panel_t& panel = make();
    EXPECT_FALSE(panel.tile_placed(connect_panel_t::tile_share));
    EXPECT_FALSE(panel.tile_placed(connect_panel_t::tile_telemetry));
    set("qx.features.accept", "true");
    panel.refresh_sections(0);
    EXPECT_FALSE(panel.tile_placed(connect_panel_t::tile_share));

    set("qx.features.connect", "false");
    roster_.favourite_items = {entry(1)};
    panel.refresh_sections(0);
    EXPECT_EQ(panel.page_order(),
              (std::vector<std::string>{"install_tile", "password_tile", "whats_new_tile"}));
}

TEST_F(connect_panel_test_t, install_tile_compares_the_published_version_unless_the_relay_refused) {
    struct case_t {
        const char* label;
        const char* published;
        const char* relay_state;
        const char* fatal;
        const char* link;  // "" when the label is shown
    };
    const case_t cases[] = {
        {"newer published", "25770131456", "1", "0.0", "6.5.0"},  // 0x0006_0005_0000
        {"nothing published", "0", "1", "0.0", ""},
        {"relay online, old refusal", "25770131456", "1", "1.2", "6.5.0"},
        {"relay refused this version", "25770131456", "0", "1.2", ""},
        {"same version", "25770000386", "1", "0.0", ""},  // 6.4.2
    };
    connect_panel_t& panel = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        set("qx.vexnet.relay.state", c.relay_state);
        set("qx.vexnet.relay.fatal_result", c.fatal);
        set("qx.vexnet.cur_version", c.published);
        test::pump();
        const bool link_shown = gtk_widget_get_parent(panel.install_link()) != nullptr;
        EXPECT_EQ(link_shown, *c.link != 0);
        if (link_shown) {
            EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(panel.install_link())), c.link);
        } else {
            EXPECT_NE(gtk_widget_get_parent(panel.install_label()), nullptr);
        }
    }
}

TEST_F(connect_panel_test_t, malformed_settings_are_logged_and_the_defaults_used) {
    test::trace_capture_t trace;
    set("qx.vexnet.cur_version", "abc");
    set("qx.vexnet.relay.fatal_result", "1.x");
    set("qx.features.accept", "maybe");
    set("qx.ui.alias_or_id", "");
    connect_panel_t& panel = make();
    // Built whole: the share tile by its default, the install label.
    EXPECT_TRUE(panel.tile_placed(connect_panel_t::tile_share));
    EXPECT_EQ(gtk_widget_get_parent(panel.install_link()), nullptr);
    EXPECT_GE(trace.count("qx.vexnet.cur_version"), 1u);
    EXPECT_GE(trace.count("qx.features.accept"), 1u);
    // A change handler meeting a bad value returns normally.
    set("qx.vexnet.cur_version", "99999999999999999999999");
    set("qx.vexnet.relay.state", "x");
    test::pump();
    EXPECT_EQ(gtk_widget_get_parent(panel.install_link()), nullptr);
}

TEST_F(connect_panel_test_t, sections_build_five_tiles_all_of_them_or_three_rows) {
    for (uint32_t id = 1; id <= 12; ++id)
        roster_.favourite_items.push_back(entry(id));
    connect_panel_t& panel = make(true);
    EXPECT_EQ(panel.section_tile_count(section_t::section_favourites), 5u);
    panel.toggle_show_all(section_t::section_favourites);
    EXPECT_EQ(panel.section_tile_count(section_t::section_favourites), 12u);
    panel.toggle_show_all(section_t::section_favourites);
    panel.set_view_mode(section_t::section_favourites, 1);
    EXPECT_EQ(panel.section_tile_count(section_t::section_favourites), 0u);
    EXPECT_EQ(panel.section_row_count(section_t::section_favourites), 3u);
    panel.set_view_mode(section_t::section_favourites, 7);
    EXPECT_EQ(panel.section_row_count(section_t::section_favourites), 0u);
    panel.set_view_mode(section_t::section_favourites, 0);
    test::pump();
    test::write_screenshot(window_, "connect_panel_favourites");
}

TEST_F(connect_panel_test_t, unchanged_lists_rebuild_nothing_and_selection_survives_a_rebuild) {
    roster_.favourite_items = {entry(1), entry(2), entry(3)};
    connect_panel_t& panel = make();
    ASSERT_EQ(online_.asked.size(), 1u);
    EXPECT_EQ(online_.asked[0], (std::vector<uint32_t>{1, 2, 3}));
    panel.refresh_sections(0);
    EXPECT_EQ(online_.asked.size(), 1u);

    ASSERT_TRUE(panel.selected_items().empty());
    panel.section_item(section_t::section_favourites, 1)->set_selected(true, true);
    panel.set_view_mode(section_t::section_favourites, 1);
    ASSERT_EQ(panel.section_row_count(section_t::section_favourites), 3u);
    const auto selected = panel.selected_items();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].client_id, 2u);
    EXPECT_FALSE(panel.section_item(section_t::section_favourites, 0)->is_selected());
    EXPECT_TRUE(panel.section_item(section_t::section_favourites, 1)->is_selected());
}

// A tile's context menu is made when it is first opened; after a refresh
// that replaces the entries, the new tile's menu opens with the same
// entries and acts on its own entry.
TEST_F(connect_panel_test_t, tile_menus_open_with_their_entries_after_a_refresh) {
    roster_.favourite_items = {entry(1001), entry(1002), entry(1003)};
    connect_panel_t& panel = make(true);
    auto tile_at = [&](uint32_t index) {
        auto* tile = dynamic_cast<abook_item_tile_t*>(
            panel.section_item(section_t::section_favourites, index));
        EXPECT_NE(tile, nullptr);
        return tile;
    };
    // Opens the menu through its button; the entries in screen order.
    auto open_menu = [&](abook_item_tile_t& tile) {
        // Clicked once the button has its place: the section may still
        // move while the window takes its size.
        GtkWidget* button = widget_gtk(tile.menu_button());
        EXPECT_TRUE(test::wait_placed(button, window_));
        test::xtest_click(button, 1);
        GtkWidget* menu = widget_gtk(tile.menu());
        EXPECT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(menu); }));
        std::vector<item_menu_entry_t> shown;
        for (item_menu_entry_t e : tile.menu().order())
            if (tile.menu().is_visible(e))
                shown.push_back(e);
        return shown;
    };
    abook_item_tile_t* before = tile_at(1);
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(before->has_menu());
    const std::vector<item_menu_entry_t> first = open_menu(*before);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), item_menu_entry_t::connect);
    gtk_menu_popdown(GTK_MENU(widget_gtk(before->menu())));
    test::pump();

    roster_.favourite_items = {entry(2001), entry(2002), entry(2003)};
    panel.refresh_sections(0);
    test::pump();
    abook_item_tile_t* after = tile_at(1);
    ASSERT_NE(after, nullptr);
    ASSERT_EQ(after->client_id(), 2002u);
    EXPECT_FALSE(after->has_menu());
    EXPECT_EQ(open_menu(*after), first);
    GtkWidget* connect = widget_gtk(after->menu().item(item_menu_entry_t::connect));
    gtk_menu_item_activate(GTK_MENU_ITEM(connect));
    gtk_menu_popdown(GTK_MENU(widget_gtk(after->menu())));
    test::pump();
    // Opened for the new entry (here or in a new front end), not the old.
    ASSERT_FALSE(doubles_.log.empty());
    EXPECT_NE(doubles_.log.back().find("(2002,"), std::string::npos) << doubles_.log.back();
}

TEST_F(connect_panel_test_t, an_online_state_reaches_the_client_in_every_section) {
    roster_.favourite_items = {entry(7), entry(8)};
    roster_.items = {entry(7)};
    connect_panel_t& panel = make();
    panel.set_view_mode(section_t::section_favourites, 1);
    panel.set_view_mode(section_t::section_recent, 1);
    panel.on_online_states({{7, 2}, {8, 1}});
    EXPECT_EQ(panel.shown_states(7), (std::vector<uint8_t>{2, 2}));
    EXPECT_EQ(panel.shown_states(8), (std::vector<uint8_t>{1}));
    // New items take the stored states when they are built.
    panel.set_view_mode(section_t::section_recent, 0);
    panel.set_view_mode(section_t::section_recent, 1);
    EXPECT_EQ(panel.shown_states(7), (std::vector<uint8_t>{2, 2}));
}

TEST_F(connect_panel_test_t, discovered_section_waits_for_a_running_discovery) {
    discovery_.list = {entry(44)};
    connect_panel_t& panel = make();
    EXPECT_EQ(panel.page_order().back(), "telemetry_tile");
    panel.on_discovery_state(0);
    EXPECT_EQ(panel.page_order().back(), "discovered");
    set("qx.features.discovery", "false");
    panel.on_discovery_changed();
    EXPECT_EQ(panel.page_order().back(), "telemetry_tile");
}

// Each tile's body: its border in the tile group's colour (from the
// settings; a text that is no colour is logged and gives the page grey)
// around its body colour, at its own width and 150 pixels high.
TEST_F(connect_panel_test_t, tile_bodies_draw_their_group_colours_at_their_sizes) {
    struct row_t {
        const char* id_group;  // null: the built-in colour
        connect_panel_t::tile_t tile;
        int width;
        uint32_t border, body;
    };
    const row_t rows[] = {
        {nullptr, connect_panel_t::tile_share, 434, 0xfb4137, 0xfafafa},
        {nullptr, connect_panel_t::tile_connect, 434, 0xfcc236, 0xffffff},
        {nullptr, connect_panel_t::tile_install, 212, 0xcbccc9, 0xffffff},
        {nullptr, connect_panel_t::tile_password, 212, 0xfb4137, 0xfb4137},
        {nullptr, connect_panel_t::tile_whats_new, 212, 0x2f74e9, 0x2f74e9},
        {nullptr, connect_panel_t::tile_telemetry, 434, 0xb4b4b4, 0xdddddd},
        {"#102030", connect_panel_t::tile_share, 434, 0x102030, 0xfafafa},
        {"nope", connect_panel_t::tile_share, 434, 0xf0f0f0, 0xfafafa},
        {"nope", connect_panel_t::tile_password, 212, 0xf0f0f0, 0xf0f0f0},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(std::to_string(int(row.tile)) + " " + (row.id_group ? row.id_group : "-"));
        test::trace_capture_t trace;
        if (row.id_group)
            set("qx.ui.id_group.color", row.id_group);
        connect_panel_t& panel = make(true);
        GtkWidget* tile = panel.tile_widget(row.tile);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(gtk_widget_get_allocated_width(tile), row.width);
        EXPECT_EQ(gtk_widget_get_allocated_height(tile), 150);
        cairo_surface_t* drawn = test::render(tile);
        EXPECT_EQ(test::pixel(drawn, row.width / 2, 0), row.border);
        EXPECT_EQ(test::pixel(drawn, row.width - 4, 4), row.body);
        cairo_surface_destroy(drawn);
        EXPECT_EQ(trace.count("is no colour") > 0, row.id_group && row.id_group[0] == 'n');
        if (row.tile == connect_panel_t::tile_telemetry)
            test::write_screenshot(window_, "connect_panel_tiles");
        gtk_container_remove(GTK_CONTAINER(window_), panel_->widget());
        gtk_widget_destroy(window_);
        window_ = nullptr;
        panel_.reset();
        page_.reset();
    }
}

GtkWidget* named_inside(GtkWidget* root, const char* name) {
    if (strcmp(gtk_widget_get_name(root), name) == 0)
        return root;
    if (!GTK_IS_CONTAINER(root))
        return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next)
        found = named_inside(GTK_WIDGET(c->data), name);
    g_list_free(children);
    return found;
}

// The what's-new tile's link, clicked as a user does, opens the welcome
// tab; the tile keeps its height for it.
TEST_F(connect_panel_test_t, the_whats_new_link_opens_the_welcome_tab) {
    connect_panel_t& panel = make(true);
    GtkWidget* tile = panel.tile_widget(connect_panel_t::tile_whats_new);
    GtkWidget* link = named_inside(tile, "whats_new_link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(gtk_widget_get_allocated_height(tile), 150);
    test::xtest_click(link, 1);
    EXPECT_TRUE(test::pump_until([&] {
        return !doubles_.log.empty() && doubles_.log.back() == "show_panel(3,0)";
    })) << ::testing::PrintToString(doubles_.log);
}

// The consent tile, clicked as a user does: its link opens the privacy
// settings and its close button hides it; either way it is gone for good.
TEST_F(connect_panel_test_t, the_consent_tile_leads_to_the_privacy_page_or_closes_for_good) {
    for (const char* control : {"telemetry_link", "telemetry_close"}) {
        SCOPED_TRACE(control);
        set("qx.ui.show_tile.telemetry", "true");
        doubles_.log.clear();
        connect_panel_t& panel = make(true);
        ASSERT_TRUE(panel.tile_placed(connect_panel_t::tile_telemetry));
        GtkWidget* tile = panel.tile_widget(connect_panel_t::tile_telemetry);
        GtkWidget* button = named_inside(tile, control);
        ASSERT_NE(button, nullptr);
        test::xtest_click(button, 1);
        ASSERT_TRUE(
            test::pump_until([&] { return !panel.tile_placed(connect_panel_t::tile_telemetry); }));
        EXPECT_FALSE(setting_flag(config_.store(), "qx.ui.show_tile.telemetry", true));
        const bool to_settings = std::string(control) == "telemetry_link";
        EXPECT_EQ(std::find(doubles_.log.begin(), doubles_.log.end(), "show_panel(5,4)") !=
                      doubles_.log.end(),
                  to_settings)
            << ::testing::PrintToString(doubles_.log);
    }
}

TEST(own_address_text, alias_only_with_at_sign_and_unless_the_id_is_asked_for) {
    struct case_t {
        uint32_t id;
        const char* alias;
        bool alias_or_id;
        const char* shown;
    };
    const case_t cases[] = {
        {123456789, "", false, "123 456 789"},
        {987654, "", false, "987654"},
        {5, "bob@qx", false, "bob@qx"},
        {5, "bob@qx", true, "5"},
        {5, "bob", false, "5"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(own_address_text({c.id, c.alias}, c.alias_or_id).c_str(), c.shown) << c.alias;
}

TEST_F(connect_panel_test_t, own_address_field_shows_the_alias_then_the_id_after_the_toggle) {
    identity_ = {123456789, "bob@qx"};
    connect_panel_t& panel = make();
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(panel.own_address_field())), "bob@qx");
    panel.toggle_alias_or_id();
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(panel.own_address_field())), "123 456 789");
}

TEST_F(connect_panel_test_t, share_tile_follows_the_recorded_client_id_and_alias) {
    struct step_t {
        const char* id;  // null: left as it is
        const char* alias;
        const char* shown;
    };
    // Before the relay gave an ID, then as the service records it; a
    // malformed value is logged and shows no stale or wrapped number.
    const step_t steps[] = {
        {nullptr, nullptr, "0"},        {"123456789", nullptr, "123 456 789"},
        {"4294967296", nullptr, "0"},   {"12x", nullptr, "0"},
        {"987654", "bob@qx", "bob@qx"}, {"987654", "bob", "987654"},
    };
    test::trace_capture_t trace;
    identity_from_settings_ = true;
    connect_panel_t& panel = make();
    for (const step_t& step : steps) {
        SCOPED_TRACE(step.id ? step.id : "(unset)");
        if (step.alias)
            set("qx.vexnet.alias", step.alias);
        if (step.id)
            set("qx.vexnet.id", step.id);
        test::pump();
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(panel.own_address_field())), step.shown);
    }
    EXPECT_GE(trace.count("qx.vexnet.id"), 2u);
}

TEST_F(connect_panel_test_t, control_c_copies_the_shown_address_and_control_shift_c_does_not) {
    connect_panel_t& panel = make(true);
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, "before", -1);
    test::focus_widget(panel.own_address_field());
    ASSERT_TRUE(gtk_widget_has_focus(panel.own_address_field()));
    // Keys as a user types them: the modifiers held while "c" goes down.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    auto press = [&](guint state) {
        std::vector<KeyCode> held;
        if (state & GDK_CONTROL_MASK)
            held.push_back(XKeysymToKeycode(display, XK_Control_L));
        if (state & GDK_SHIFT_MASK)
            held.push_back(XKeysymToKeycode(display, XK_Shift_L));
        for (KeyCode k : held)
            XTestFakeKeyEvent(display, k, True, CurrentTime);
        const KeyCode c = XKeysymToKeycode(display, XK_c);
        XTestFakeKeyEvent(display, c, True, CurrentTime);
        XTestFakeKeyEvent(display, c, False, CurrentTime);
        for (KeyCode k : held)
            XTestFakeKeyEvent(display, k, False, CurrentTime);
        XSync(display, False);
        test::pump(50);
    };
    press(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    EXPECT_STREQ(text, "before");
    g_free(text);
    press(GDK_CONTROL_MASK);
    text = gtk_clipboard_wait_for_text(clipboard);
    EXPECT_STREQ(text, "123 456 789");
    g_free(text);
    XCloseDisplay(display);
}

TEST_F(connect_panel_test_t, email_invitation_uri_decodes_back_to_subject_and_body) {
    identity_ = {42, "a&b?c #d@qx"};
    std::vector<std::string> opened;
    app_->set_uri_launcher([&](const base::string_t& uri) {
        opened.push_back(uri.c_str());
        return true;
    });
    connect_panel_t& panel = make();
    panel.invite_by_email();
    ASSERT_EQ(opened.size(), 1u);
    const std::string uri = opened[0];
    ASSERT_EQ(uri.rfind("mailto:?subject=", 0), 0u) << uri;
    const size_t amp = uri.find("&body=");
    ASSERT_NE(amp, std::string::npos);
    // Only the separators are bare.
    EXPECT_EQ(uri.find_first_of("&?# \n", amp + 1), std::string::npos) << uri;
    gchar* subject = g_uri_unescape_string(uri.substr(16, amp - 16).c_str(), nullptr);
    gchar* body = g_uri_unescape_string(uri.substr(amp + 6).c_str(), nullptr);
    EXPECT_STREQ(subject, translate(*app_, "qx.connect.share.invitation.subject").c_str());
    ASSERT_NE(body, nullptr);
    EXPECT_NE(std::string(body).find("a&b?c #d@qx"), std::string::npos) << body;
    g_free(subject);
    g_free(body);
}

// Which alias entries the own-address field's menu offers: none in a
// portable copy; an installed copy without alias may choose one, one with
// an alias may switch between it and the ID. The menu's own watch of the
// alias never brings back an entry the panel hid.
TEST_F(connect_panel_test_t, share_menu_alias_entries_follow_the_copy_and_its_alias) {
    struct row_t {
        bool installed;
        const char* alias;
        const char* alias_or_id;
        bool choose;
        const char* toggle;  // the toggle entry's text key; null: hidden
    };
    const row_t rows[] = {
        {false, "", "false", false, nullptr},
        {false, "bob@qx", "false", false, nullptr},
        {true, "", "false", true, nullptr},
        {true, "bob@qx", "false", false, "qx.connect.share.show_id"},
        {true, "bob@qx", "true", false, "qx.connect.share.show_alias"},
        {true, "bob", "false", false, "qx.connect.share.show_id"},
    };
    const bool was_installed = installation_flag_get();
    for (const row_t& row : rows) {
        SCOPED_TRACE(std::string(row.installed ? "installed, " : "portable, ") + "alias \"" +
                     row.alias + "\", alias_or_id " + row.alias_or_id);
        installation_flag_set(row.installed);
        set("qx.vexnet.alias", row.alias);
        set("qx.ui.alias_or_id", row.alias_or_id);
        connect_panel_t& panel = make();
        test::pump();
        share_menu_t* menu = panel.share_menu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(bool(gtk_widget_get_visible(widget_gtk(menu->item(share_menu_t::choose_alias)))),
                  row.choose);
        const bool toggle =
            gtk_widget_get_visible(widget_gtk(menu->item(share_menu_t::alias_toggle)));
        EXPECT_EQ(toggle, row.toggle != nullptr);
        if (row.toggle) {
            EXPECT_EQ(menu->item(share_menu_t::alias_toggle).text(), translate(*app_, row.toggle));
        }
        panel_.reset();
        page_.reset();
    }
    installation_flag_set(was_installed);
}

TEST_F(connect_panel_test_t, share_menu_opens_on_the_right_button_and_each_entry_acts) {
    identity_ = {123456789, "bob@qx"};
    std::vector<std::string> opened;
    app_->set_uri_launcher([&](const base::string_t& uri) {
        opened.push_back(uri.c_str());
        return true;
    });
    connect_panel_t& panel = make(true);
    share_menu_t* menu = panel.share_menu();
    ASSERT_NE(menu, nullptr);
    GtkWidget* shown = widget_gtk(*menu);
    // The left button only focuses the field; the right one opens the
    // share menu, never the entry's own.
    test::xtest_click(panel.own_address_field(), 1);
    EXPECT_TRUE(gtk_widget_has_focus(panel.own_address_field()));
    EXPECT_FALSE(gtk_widget_get_mapped(shown));
    test::xtest_click(panel.own_address_field(), 3);
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(shown); }));
    test::write_screenshot(gtk_widget_get_toplevel(shown), "share_menu");
    gtk_menu_popdown(GTK_MENU(shown));
    test::pump();

    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    const auto clipboard_text = [&] {
        gchar* text = gtk_clipboard_wait_for_text(clipboard);
        const std::string out = text ? text : "";
        g_free(text);
        return out;
    };
    const std::string invitation = invitation_text(*app_, base::string_t("bob@qx")).c_str();
    struct row_t {
        share_menu_t::item_t item;
        std::function<void()> check;
    };
    const row_t rows[] = {
        {share_menu_t::copy_address, [&] { EXPECT_EQ(clipboard_text(), "bob@qx"); }},
        {share_menu_t::copy_invitation,
         [&] {
             EXPECT_EQ(clipboard_text(), invitation);
             EXPECT_NE(invitation.find("bob@qx"), std::string::npos) << invitation;
         }},
        {share_menu_t::email,
         [&] {
             ASSERT_EQ(opened.size(), 1u);
             EXPECT_EQ(opened[0].rfind("mailto:?subject=", 0), 0u) << opened[0];
         }},
        {share_menu_t::choose_alias, [&] { EXPECT_EQ(doubles_.log.back(), "show_panel(4,0)"); }},
        {share_menu_t::picture, [&] { EXPECT_EQ(doubles_.log.back(), "show_panel(5,4)"); }},
        {share_menu_t::alias_toggle,
         [&] {
             EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(panel.own_address_field())), "123 456 789");
         }},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(int(row.item));
        gtk_clipboard_set_text(clipboard, "before", -1);
        gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(menu->item(row.item))));
        test::pump();
        row.check();
    }
}

TEST(invitation_mailto, every_reserved_byte_is_encoded) {
    EXPECT_STREQ(invitation_mailto("a b", "x&y=1?\n%").c_str(),
                 "mailto:?subject=a%20b&body=x%26y%3D1%3F%0A%25");
}

TEST_F(connect_panel_test_t, three_selected_and_clicked_open_here_and_in_new_front_ends) {
    roster_.favourite_items = {entry(1), entry(2), entry(3)};
    connect_panel_t& panel = make();
    // The panel feeds the page its selection.
    connect_page_parts_t parts;
    parts.frontend = &doubles_.frontend;
    parts.panels = &doubles_.panels;
    parts.panel = &panel;
    test::bar_log_t& log = doubles_.log;
    struct bar_t : i_connect_target_t {
        test::bar_log_t& log;
        explicit bar_t(test::bar_log_t& l) : log(l) {}
        void set_entry_text(const base::string_t& t) override {
            log.push_back("entry(" + std::string(t.c_str()) + ")");
        }
        void connect(bool) override { log.push_back("bar_connect"); }
        void connect_vpn() override {}
        void set_vpn_available(bool) override {}
    } bar(log);
    parts.bar = &bar;
    connect_page_t page(parts);
    for (uint32_t i = 0; i < 3; ++i)
        panel.section_item(section_t::section_favourites, i)->set_selected(true, false);
    log.clear();
    page.connect_item(entry(2));
    EXPECT_EQ(log,
              (std::vector<std::string>{"entry(2)", "bar_connect", "launch(1,0)", "launch(3,0)"}));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(panel.address_entry())), "2");

    doubles_.panels.session_tab = true;
    log.clear();
    page.connect_item(entry(2));
    EXPECT_EQ(log, (std::vector<std::string>{"launch(1,0)", "launch(3,0)", "launch(2,0)"}));
}

}  // namespace
}  // namespace ui::main

namespace ui::main {
namespace {

// The adapters over the front end's discovery link and online watch, with
// the real link and watch.
TEST_F(connect_panel_test_t, discovery_link_and_online_watch_reach_the_panel) {
    abook::discovery_link_t link(
        app_->executor(), [](const prot::packet_t&) {}, nullptr);
    discovery_link_source_t discovered(link);
    // With the remote online switch off the watch answers at once: state 3.
    account::online_status_watch_t watch(config_.store(), [](const prot::packet_t&) {});
    online_watch_source_t online(watch);

    connect_page_parts_t page_parts;
    page_parts.frontend = &doubles_.frontend;
    page_ = std::make_unique<connect_page_t>(page_parts);
    connect_panel_parts_t parts;
    parts.actions = page_.get();
    parts.frontend = &doubles_.frontend;
    parts.discovery = &discovered;
    parts.online = &online;
    panel_ = std::make_unique<connect_panel_t>(*app_, parts);
    discovered.attach(panel_.get());
    online.attach(panel_.get());
    panel_->set_view_mode(section_t::section_discovered, 1);

    abook::abook_entry_t peer;
    peer.item.client_id = 31337;
    peer.item.name = "lab";
    // Running clears the list and asks for it again; the answer follows.
    link.on_state(0);
    link.on_peer_list({peer});
    ASSERT_TRUE(test::pump_until([&] { return panel_->page_order().back() == "discovered"; }));
    EXPECT_EQ(panel_->section_row_count(section_t::section_discovered), 1u);
    ASSERT_TRUE(test::pump_until([&] { return !panel_->shown_states(31337).empty(); }));
    EXPECT_EQ(panel_->shown_states(31337), std::vector<uint8_t>{3});

    // In tiles, each discovered client's compact tile holds its record;
    // a new picture or name of the same client builds its tile anew.
    panel_->set_view_mode(section_t::section_discovered, 0);
    const auto tile = [&]() -> abook_item_tile_t* {
        return dynamic_cast<abook_item_tile_t*>(
            panel_->section_item(section_t::section_discovered, 0));
    };
    ASSERT_TRUE(test::pump_until([&] { return tile() != nullptr; }));
    EXPECT_STREQ(tile()->entry().peer.item.name.c_str(), "lab");
    peer.item.name = "lab2";
    peer.text1 = "bench";
    const uint8_t png[] = {0x89, 'P', 'N', 'G'};
    peer.data = base::shared_buffer_t::from_bytes(png, sizeof png);
    link.on_peer(peer);
    ASSERT_TRUE(test::pump_until(
        [&] { return tile() != nullptr && tile()->entry().peer.item.name.equals("lab2"); }));
    EXPECT_STREQ(tile()->entry().peer.text1.c_str(), "bench");
    EXPECT_EQ(tile()->entry().peer.data.size(), sizeof png);
    // The same record again changes nothing: the tile's widget keeps a
    // mark a new one would not have.
    g_object_set_data(G_OBJECT(widget_gtk(*tile())), "kept", tile());
    link.on_peer(peer);
    test::pump(50);
    ASSERT_NE(tile(), nullptr);
    EXPECT_NE(g_object_get_data(G_OBJECT(widget_gtk(*tile())), "kept"), nullptr);

    discovered.attach(nullptr);
    online.attach(nullptr);
}

}  // namespace
}  // namespace ui::main

namespace ui::main {
namespace {

// A message table that keeps its global observers, so a test can speak
// for the message store.
class observed_table_t : public test::message_table_t {
public:
    std::vector<channel_observer_t*> observers;
    int added = 0, removed = 0;
    void add_observer(channel_observer_t* observer) override {
        observers.push_back(observer);
        ++added;
    }
    void remove_observer(channel_observer_t* observer) override {
        std::erase(observers, observer);
        ++removed;
    }
};

inapp_message_t shown_message(uint32_t channel, const char* title) {
    inapp_message_t m;
    m.id = base::string_t(title);
    m.channel = channel;
    m.title = base::string_t(title);
    m.text = base::string_t("text");
    m.extra_color = 0xff202020;
    m.title_color = m.text_color = 0xffffffff;
    m.expiry = ~uint64_t(0) - 1;  // far ahead
    return m;
}

TEST_F(connect_panel_test_t, message_tiles_follow_the_message_source) {
    observed_table_t table;
    table.put(20, shown_message(20, "twenty"));
    table.put(0, shown_message(0, "zero"));
    inapp_message_t partial = shown_message(10, "partial");
    partial.extra_color = 0;  // incomplete: never placed
    table.put(10, partial);
    messages_ = &table;
    connect_panel_t& panel = make(true);
    const std::vector<std::string> tiles{"share_tile",    "connect_tile",   "install_tile",
                                         "password_tile", "whats_new_tile", "telemetry_tile"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> out = tiles;
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    };
    // In the channels' page order, whatever order they arrived in.
    EXPECT_EQ(panel.page_order(), with({"message_tile_0", "message_tile_20"}));
    EXPECT_EQ(table.added, 1);
    panel.refresh_sections(0);
    EXPECT_EQ(table.added, 1);  // listened to once
    ASSERT_EQ(table.observers.size(), 1u);
    channel_observer_t* store = table.observers[0];
    EXPECT_EQ(gtk_widget_get_allocated_width(widget_gtk(*panel.message_tile(20))), 434);

    // A channel without a tile is ignored; one with a tile shows, also
    // when the report comes from another thread.
    store->on_message(shown_message(5, "five"));
    std::thread([&] { store->on_message(shown_message(21, "twenty-one")); }).join();
    EXPECT_EQ(panel.page_order(), with({"message_tile_0", "message_tile_20"}));
    ASSERT_TRUE(test::pump_until([&] { return panel.page_order().size() == tiles.size() + 3; }));
    EXPECT_EQ(panel.page_order(), with({"message_tile_0", "message_tile_20", "message_tile_21"}));
    EXPECT_EQ(panel.message_tile(5), nullptr);
    test::pump(50);
    test::write_screenshot(window_, "connect_panel_messages");

    // Gone, or closed by the user: the tile leaves the page.
    store->on_channel_disabled(0);
    EXPECT_EQ(panel.page_order(), with({"message_tile_20", "message_tile_21"}));
    panel.message_tile(20)->set_closable(true);
    GtkWidget* twenty = widget_gtk(*panel.message_tile(20));
    panel.message_tile(20)->on_release(gtk_widget_get_allocated_width(twenty) - 12, 12);
    EXPECT_EQ(panel.page_order(), with({"message_tile_21"}));
    EXPECT_FALSE(table.is_ready(20));  // dismissed

    // Switched off: no message tiles at all.
    set("qx.features.motd", "false");
    panel.refresh_sections(0);
    EXPECT_EQ(panel.page_order(), tiles);
    gtk_container_remove(GTK_CONTAINER(window_), panel.widget());
    gtk_widget_destroy(window_);
    window_ = nullptr;
    panel_.reset();
    EXPECT_EQ(table.removed, 1);
    EXPECT_TRUE(table.observers.empty());
}

TEST_F(connect_panel_test_t, message_tiles_stay_off_with_the_feature_off) {
    observed_table_t table;
    table.put(0, shown_message(0, "zero"));
    messages_ = &table;
    set("qx.features.motd", "false");
    connect_panel_t& panel = make();
    EXPECT_EQ(panel.page_order().size(), 6u);
    EXPECT_EQ(table.added, 0);
}

}  // namespace
}  // namespace ui::main
