// The front end's side of the feature panels: the welcome tab after an
// update, the status popover of a window without a running session, and
// the session pages' feature companions.
#include "app/frontend_panels.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/main/bar_interfaces.h"
#include "ui/panels/status_popover.h"
#include "ui/session/session_bar.h"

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
