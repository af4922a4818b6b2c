// The welcome page: its title from the version, which action sections the
// settings and the host allow, the alias prompt following the stored alias
// and the installation, and the buttons reaching the host.
#include "ui/panels/welcome_panel.h"

#include <gtk/gtk.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui::panels {
namespace {

TEST(welcome_title_text, major_and_minor_only) {
    base::version_t version;
    version.major = 6;
    version.minor = 4;
    version.patch = 2;
    EXPECT_STREQ(welcome_title_text(base::string_t("Welcome to Quenlix"), version).c_str(),
                 "Welcome to Quenlix 6.4");
}

TEST(alias_prompt_wanted, installed_copies_without_a_registered_alias) {
    struct case_t {
        const char* alias;
        bool installed;
        bool wanted;
    };
    const case_t cases[] = {
        {"", true, true},   {"office", true, true}, {"office@qx", true, false},
        {"@", true, false}, {"", false, false},     {"office@qx", false, false},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(alias_prompt_wanted(base::string_t(c.alias), c.installed), c.wanted)
            << c.alias << " " << c.installed;
}

class welcome_panel_test_t : public test::gui_app_test_t {
protected:
    void TearDown() override {
        panel_.reset();
        if (window_)
            gtk_widget_destroy(window_);
        test::gui_app_test_t::TearDown();
    }
    void set(const char* key, const char* value) {
        ASSERT_TRUE(config_.store().set_text(7, base::string_t(key), base::string_t(value)));
    }
    welcome_panel_t& make(bool installed, bool with_actions = true) {
        welcome_actions_t actions;
        if (with_actions) {
            actions.register_alias = [this] { calls_.push_back("alias"); };
            actions.get_started = [this] { calls_.push_back("start"); };
            actions.set_password = [this] { calls_.push_back("password"); };
        }
        panel_ = new welcome_panel_t(*app_, actions, installed);
        return *panel_;
    }

    base::ref_ptr_t<welcome_panel_t> panel_;
    GtkWidget* window_ = nullptr;
    std::vector<std::string> calls_;
};

TEST_F(welcome_panel_test_t, sections_follow_the_settings_and_the_host) {
    struct case_t {
        const char* name;
        const char* accept;
        const char* security;
        bool with_actions;
        bool alias_packed;
        bool password_packed;
    };
    const case_t cases[] = {
        {"all", "1", "1", true, true, true},
        {"no accepting", "0", "1", true, false, true},
        {"no security settings", "1", "0", true, true, false},
        {"start only", "0", "0", true, false, false},
        {"no main window", "1", "1", false, false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        set("qx.features.accept", c.accept);
        set("qx.ui.cfg_enable_security", c.security);
        welcome_panel_t& panel = make(true, c.with_actions);
        EXPECT_EQ(panel.alias_section_packed(), c.alias_packed);
        EXPECT_EQ(panel.password_section_packed(), c.password_packed);
        EXPECT_NE(gtk_widget_get_parent(widget_gtk(panel.start_button())), nullptr);
        panel_.reset();
    }
}

TEST_F(welcome_panel_test_t, the_alias_prompt_follows_the_alias_without_a_rebuild) {
    set("qx.features.accept", "1");
    set("qx.vexnet.alias", "");
    // A portable copy never asks.
    EXPECT_FALSE(make(false).alias_prompt_shown());
    EXPECT_TRUE(make(true).alias_prompt_shown());
    window_ = test::show_in_window(widget_gtk(*panel_), 1200, 900);
    // The host's show-all does not bring a hidden prompt back.
    set("qx.vexnet.alias", "office@qx");
    EXPECT_FALSE(panel_->alias_prompt_shown());
    gtk_widget_show_all(window_);
    EXPECT_FALSE(panel_->alias_prompt_shown());
    // A change from another thread arrives through the GUI thread.
    std::thread writer([this] { set("qx.vexnet.alias", "office"); });
    writer.join();
    EXPECT_TRUE(test::pump_until([this] { return panel_->alias_prompt_shown(); }));
}

TEST_F(welcome_panel_test_t, buttons_reach_the_host_and_the_page_is_photographed) {
    set("qx.features.accept", "1");
    set("qx.ui.cfg_enable_security", "1");
    set("qx.vexnet.alias", "");
    welcome_panel_t& panel = make(true);
    window_ = test::show_in_window(widget_gtk(panel), 1400, 1000);
    EXPECT_EQ(
        std::string(gtk_label_get_text(label_gtk(panel.title()))).rfind("Welcome to Quenlix ", 0),
        0u);
    for (push_button_t* button :
         {&panel.alias_button(), &panel.start_button(), &panel.password_button()}) {
        test::xtest_click(widget_gtk(*button), 1);
        test::pump();
    }
    EXPECT_EQ(calls_, (std::vector<std::string>{"alias", "start", "password"}));
    test::expect_golden_screenshot(window_, QX_UI_PANELS_GOLDEN_DIR, "welcome_panel");
}

}  // namespace
}  // namespace ui::panels
