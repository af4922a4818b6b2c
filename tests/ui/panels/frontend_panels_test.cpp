// The front end's side of the feature panels: the welcome tab after an
// update, the settings tab's way to the notices tab, the status popover of a window without a running session, and
// the session pages' feature companions.
#include "app/frontend/frontend_panels.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "tests/ui/main/helpers/bar_doubles.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/label.h"
#include "ui/main/bar_interfaces.h"
#include "ui/main/main_panel_factory.h"
#include "ui/main/main_window.h"
#include "ui/panels/status_popover.h"
#include "ui/session/session_bar.h"
#include "ui/widget.h"

namespace app {
namespace {

struct recording_switch_t final : ui::main::i_panel_switch_t {
    std::vector<std::string> calls;
    void show_panel(uint32_t kind, uint32_t page) override {
        calls.push_back("show " + std::to_string(kind) + "," + std::to_string(page));
    }
    void close_panel(uint32_t kind) override { calls.push_back("close " + std::to_string(kind)); }
    bool has_session_tab() const override { return false; }
};

std::string stored(base::config_store_t& config) {
    base::string_t text;
    (void)config.get_from(base::config_store_t::all_layers, base::string_t(welcome_version_key),
                          text, nullptr, nullptr);
    return text.c_str();
}

// An update shows the welcome once; the next start with the same version
// does not. A first start only records the version.
TEST(show_welcome_after_update, once_per_update_never_on_a_first_start) {
    struct case_t {
        const char* recorded;  // null: nothing recorded yet
        bool shown;
    };
    const case_t cases[] = {
        {nullptr, false}, {"", false}, {"6.4.1", true}, {"6.4.2", false}, {"7.0.0", true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.recorded ? c.recorded : "(none)");
        test::test_config_t config;
        if (c.recorded) {
            ASSERT_TRUE(config.store().set_text(7, base::string_t(welcome_version_key),
                                                base::string_t(c.recorded)));
        }
        recording_switch_t window;
        EXPECT_EQ(show_welcome_after_update(config.store(), window, base::string_t("6.4.2")),
                  c.shown);
        EXPECT_EQ(window.calls,
                  c.shown ? std::vector<std::string>{"show 3,0"} : std::vector<std::string>());
        EXPECT_EQ(stored(config.store()), "6.4.2");
        // The next start of the same version.
        window.calls.clear();
        EXPECT_FALSE(show_welcome_after_update(config.store(), window, base::string_t("6.4.2")));
        EXPECT_TRUE(window.calls.empty());
    }
}

// The widget named `name` at or below `root` (internal children too).
GtkWidget* find_named(GtkWidget* root, const char* name) {
    if (!root)
        return nullptr;
    if (std::string(gtk_widget_get_name(root)) == name)
        return root;
    if (!GTK_IS_CONTAINER(root))
        return nullptr;
    struct search_t {
        const char* name;
        GtkWidget* found = nullptr;
    } search{name};
    gtk_container_forall(
        GTK_CONTAINER(root),
        +[](GtkWidget* child, gpointer data) {
            auto* s = static_cast<search_t*>(data);
            if (!s->found)
                s->found = find_named(child, s->name);
        },
        &search);
    return search.found;
}

class frontend_settings_tab_test_t : public test::gui_app_test_t {};

// The main window's settings tab opens the page it is asked for; its about
// page carries the link to the open-source notices, which asks the window
// for the notices tab (kind 6), and the notices tab is there to show.
TEST_F(frontend_settings_tab_test_t, the_about_pages_link_opens_the_notices_tab) {
    recording_switch_t window;
    frontend_panel_links_t links;
    links.window = [&window]() -> ui::main::i_panel_switch_t* { return &window; };
    ui::main::main_panel_factory_t panels;
    add_feature_panels(panels, *app_, links);
    const ui::main::main_panel_factory_t::entry_t* entry = panels.find(ui::main::panel_settings);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(panels.has(ui::main::panel_notices));
    std::unique_ptr<ui::widget_t> tab = entry->make();
    ASSERT_NE(tab, nullptr);
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(top), 1000, 700);
    gtk_container_add(GTK_CONTAINER(top), ui::widget_gtk(*tab));
    gtk_widget_show_all(top);
    ASSERT_TRUE(entry->shown);
    entry->shown(12);
    test::pump();
    GtkWidget* link = nullptr;
    EXPECT_TRUE(test::pump_until([&] {
        link = find_named(top, "components_link");
        return link != nullptr;
    }));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(window.calls.empty());
    gtk_button_clicked(GTK_BUTTON(link));
    EXPECT_EQ(window.calls, std::vector<std::string>{"show 6,0"});
    // Shown again without a page, the tab keeps the page the user left.
    entry->shown(0);
    test::pump();
    EXPECT_EQ(find_named(top, "components_link"), link);
    gtk_widget_destroy(top);
    tab.reset();
    test::pump();
}

// The same road in a main window with the connect feature, which hosts
// the settings as a tab: About opens the settings tab at the about page,
// and its link switches the window to the notices tab.
TEST_F(frontend_settings_tab_test_t, in_the_main_window_the_link_switches_to_the_notices_tab) {
    ASSERT_TRUE(config_.store().set_text(
        app::config_layer_user, base::string_t("qx.features.connect"), base::string_t("true")));
    test::bar_log_t log;
    test::recording_frontend_t frontend(log);
    ui::main::main_panel_factory_t panels;
    // Declared first: the window shows it until the window goes.
    ui::label_t page;
    std::unique_ptr<ui::main::main_window_t> window;
    frontend_panel_links_t links;
    links.window = [&window]() -> ui::main::i_panel_switch_t* { return window.get(); };
    add_feature_panels(panels, *app_, links);
    ui::main::main_window_parts_t parts;
    parts.frontend = &frontend;
    parts.panels = &panels;
    parts.start_settings = [&log](uint32_t settings_page) {
        log.push_back("start_settings(" + std::to_string(settings_page) + ")");
        return true;
    };
    window = std::make_unique<ui::main::main_window_t>(*app_, parts);
    ui::label_create(page, base::string_t("New session page"));
    window->set_new_session_page(page);
    window->build({});
    test::pump();
    const auto current = [&] {
        int32_t kind = -1;
        return window->current_panel_kind(kind) ? kind : -1;
    };

    window->show_about();
    EXPECT_TRUE(test::pump_until([&] { return current() == int32_t(ui::main::panel_settings); }));
    GtkWidget* link = nullptr;
    EXPECT_TRUE(test::pump_until([&] {
        link = find_named(window->window(), "components_link");
        return link != nullptr && gtk_widget_get_mapped(link);
    }));
    ASSERT_NE(link, nullptr);
    gtk_button_clicked(GTK_BUTTON(link));
    EXPECT_TRUE(test::pump_until([&] { return current() == int32_t(ui::main::panel_notices); }));
    EXPECT_TRUE(window->tabs().has_page(int32_t(ui::main::panel_settings)));
    // The settings never left the window for a process of their own.
    EXPECT_TRUE(log.empty());
    window.reset();
    test::pump();
}

class frontend_popover_test_t : public test::gui_app_test_t {};

// The bar's click with no session in the active tab: the popover shows
// without a listener (nothing is asked) and its section stays in the
// unavailable form; a later click on a window that went does nothing.
TEST_F(frontend_popover_test_t, without_a_session_the_popover_shows_and_asks_nobody) {
    int asked = 0;
    frontend_status_popover_t popover(
        *app_, nullptr, [] { return nullptr; },
        [&asked]() -> std::shared_ptr<session_guard_t> {
            ++asked;
            return nullptr;
        });
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* anchor = gtk_button_new_with_label("status");
    gtk_container_add(GTK_CONTAINER(window), anchor);
    gtk_widget_show_all(window);
    test::pump();
    popover.show_for_active_session(anchor);
    ASSERT_NE(popover.popover(), nullptr);
    EXPECT_TRUE(test::pump_until([&] { return popover.popover()->is_shown(); }));
    EXPECT_EQ(asked, 1);
    // The session's end takes it down without a pointer or a focus change.
    popover.close_session_popovers();
    EXPECT_TRUE(test::pump_until([&] { return !popover.popover()->is_shown(); }));
    // No window: the click is ignored, nothing shown anew.
    popover.popover()->hide();
    popover.attach_session_to_popover();
    test::pump();
    EXPECT_FALSE(popover.popover()->is_shown());
    gtk_widget_destroy(window);
    test::pump();
}

// A status that is not the front end's own session's.
struct foreign_status_t final : ::session::session_status_t {
    ::session::session_snapshot_t snapshot() const override { return {}; }
    int64_t duration_us() const override { return 0; }
    ::session::session_state_t state() const override { return ::session::session_established; }
    ::session::peer_info_t peer() const override { return {}; }
    uint32_t route() const override { return 1; }
    bool connecting() const override { return false; }
};

// The session pages of this front end get playback controls and the
// tunnel dialog; a VPN panel only for a session of this front end (the
// panel would otherwise drive nothing).
TEST_F(frontend_popover_test_t, the_pages_get_their_feature_companions) {
    ui::session::session_companions_t companions;
    add_session_companions(companions, *app_);
    ASSERT_TRUE(companions.playback_controls);
    std::unique_ptr<ui::session::i_playback_controls_t> controls = companions.playback_controls();
    ASSERT_NE(controls, nullptr);
    EXPECT_NE(controls->widget(), nullptr);
    EXPECT_TRUE(companions.tunnel_dialog && companions.load_tunnels && companions.save_tunnels);
    ASSERT_TRUE(companions.vpn_panel);
    const foreign_status_t foreign;
    EXPECT_EQ(companions.vpn_panel(&foreign), nullptr);
    EXPECT_EQ(companions.vpn_panel(nullptr), nullptr);
}

}  // namespace
}  // namespace app
