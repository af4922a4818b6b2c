// The tunnel dialog over real grids and editors, answered to a recording
// owner: Save's enabling per mode and validity, what Save and Cancel hand
// back, the script widgets with the feature on and off, the warning labels
// of both directions, and the session page's companion around it.
#include "ui/panels/tunnel_dialog.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/session/tunnel_seam.h"
#include "tests/ui/panels/rules_lists.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/session/tunnel_companion.h"

namespace ui::panels {
namespace {

// Every answer as "<accepted> fwd=<stored rules> bwd=<...> script=<on>/<text>/<terminal>".
class recording_owner_t final : public i_tcp_tunnel_dialog_owner_t {
public:
    void tunnel_dialog_done(uint32_t accepted, const tunnel::tcp_tunnel_rules_t& forward,
                            const tunnel::tcp_tunnel_rules_t& backward,
                            const tunnel::tcp_tunnel_script_t& script) override {
        answers.push_back(std::to_string(accepted) + " fwd=" + texts(forward) + " bwd=" +
                          texts(backward) + " script=" + (script.enabled() ? "on" : "off") + "/" +
                          script.script().c_str() + "/" + (script.in_terminal() ? "t" : "-"));
    }
    static std::string texts(const tunnel::tcp_tunnel_rules_t& rules) {
        std::string out;
        for (const tunnel::tcp_tunnel_rule_t& rule : rules.rules())
            out += std::string(rule.stored_text().c_str()) + ",";
        return out;
    }
    std::vector<std::string> answers;
};

// Counts the dismissals; owns the panel like a window would.
class counting_host_t final : public panel_host_t {
public:
    void present(dialog_panel_t* panel) override { shown = panel; }
    void dismiss() override { ++dismissed; }
    base::ref_ptr_t<dialog_panel_t> shown;
    int dismissed = 0;
};

class tunnel_dialog_test_t : public test::gui_app_test_t {
protected:
    void TearDown() override {
        if (window_ != nullptr) {
            gtk_container_remove(GTK_CONTAINER(window_), widget_gtk(*host_.shown));
            gtk_widget_destroy(window_);
        }
        host_.shown.reset();
        test::gui_app_test_t::TearDown();
    }

    void set_script_feature(bool on) {
        ASSERT_TRUE(config_.store().set_text(7, base::string_t("qx.features.tcp_tun_script"),
                                             base::string_t(on ? "true" : "false")));
    }
    tcp_tunnel_dialog_t& open(uint32_t mode, const std::string& forward,
                              const std::string& backward,
                              const tunnel::tcp_tunnel_script_t& script = {},
                              i_tcp_tunnel_dialog_owner_t* owner = nullptr) {
        if (window_ != nullptr) {
            gtk_container_remove(GTK_CONTAINER(window_), widget_gtk(*host_.shown));
            gtk_widget_destroy(window_);
            window_ = nullptr;
        }
        auto* dialog = new tcp_tunnel_dialog_t(*app_, owner != nullptr ? owner : &owner_, mode,
                                               test::rules_of(0, 42, "", forward),
                                               test::rules_of(1, 42, "", backward), script);
        panel_present(dialog, host_);
        return *dialog;
    }
    void show(tcp_tunnel_dialog_t& dialog) {
        window_ = test::show_in_window(widget_gtk(dialog), 1000, 700);
    }

    recording_owner_t owner_;
    counting_host_t host_;
    GtkWidget* window_ = nullptr;
};

TEST_F(tunnel_dialog_test_t, save_is_enabled_by_mode_and_by_both_directions_being_valid) {
    struct case_t {
        uint32_t mode;
        const char* forward;
        const char* backward;
        bool save_enabled;
        const char* heading;
        const char* second;
    };
    const char* const conflict = "8080@localhost:80,8080@localhost:81,";
    const char* const fine = "2222@localhost:22,";
    const case_t cases[] = {
        {0, conflict, fine, true, "TCP tunnels", "Cancel"},
        {1, conflict, fine, false, "Resolve TCP tunnel conflicts", "Proceed without tunnels"},
        {1, fine, conflict, false, "Resolve TCP tunnel conflicts", "Proceed without tunnels"},
        {1, fine, fine, true, "Resolve TCP tunnel conflicts", "Proceed without tunnels"},
        {2, conflict, fine, false, "ERROR", "ERROR"},
        {2, fine, fine, true, "ERROR", "ERROR"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.forward + " / " + c.backward);
        tcp_tunnel_dialog_t& dialog = open(c.mode, c.forward, c.backward);
        EXPECT_EQ(dialog.save_button().is_enabled(), c.save_enabled);
        EXPECT_STREQ(dialog.title_label().text.c_str(), c.heading);
        EXPECT_STREQ(dialog.second_button().text().c_str(), c.second);
    }
}

TEST_F(tunnel_dialog_test_t, resolving_the_conflict_enables_save_and_save_hands_the_edits) {
    tcp_tunnel_dialog_t& dialog =
        open(1, "8080@localhost:80,8080@localhost:81,", "2222@localhost:22,");
    EXPECT_FALSE(dialog.save_button().is_enabled());
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(dialog.duplicates_label())));
    dialog.grid(0).row(1, 1).target_port().set_text(base::string_t("80"));
    EXPECT_TRUE(dialog.save_button().is_enabled());
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(dialog.duplicates_label())));

    dialog.save();
    dialog.save();  // a second click before the host took the panel down
    EXPECT_EQ(owner_.answers,
              (std::vector<std::string>{"1 fwd=8080@localhost:80,8080@localhost:80, "
                                        "bwd=2222@localhost:22, script=off//-"}));
    EXPECT_EQ(host_.dismissed, 1);
}

TEST_F(tunnel_dialog_test_t, cancel_hands_back_the_lists_as_they_were_opened) {
    tcp_tunnel_dialog_t& dialog = open(0, "8080@localhost:80,", "");
    dialog.grid(0).row(1, 0).source_port().set_text(base::string_t("9999"));
    dialog.editor(0).add_row();
    dialog.editor(1).delete_row(1, 0);
    dialog.cancel();
    EXPECT_EQ(owner_.answers,
              (std::vector<std::string>{"0 fwd=8080@localhost:80, bwd= script=off//-"}));
    EXPECT_EQ(host_.dismissed, 1);
}

TEST_F(tunnel_dialog_test_t, without_an_owner_the_buttons_only_close) {
    for (bool save : {true, false}) {
        auto* dialog = new tcp_tunnel_dialog_t(*app_, nullptr, 0, test::rules_of(0, 42, "", ""),
                                               test::rules_of(1, 42, "", ""), {});
        panel_present(dialog, host_);
        host_.dismissed = 0;
        save ? dialog->save() : dialog->cancel();
        EXPECT_EQ(host_.dismissed, 1);
    }
}

TEST_F(tunnel_dialog_test_t, the_script_feature_off_builds_no_script_widgets_and_keeps_settings) {
    set_script_feature(false);
    const tunnel::tcp_tunnel_script_t script(42, base::string_t(), true, base::string_t("echo up"),
                                             true);
    tcp_tunnel_dialog_t& dialog = open(0, "", "", script);
    EXPECT_FALSE(dialog.script_feature());
    EXPECT_EQ(dialog.script_check(), nullptr);
    EXPECT_EQ(dialog.script_view(), nullptr);
    dialog.save();
    // Empty lists are shown with a blank rule each, which Save hands on
    // (storing skips blank rules).
    EXPECT_EQ(
        owner_.answers,
        (std::vector<std::string>{"1 fwd=@localhost:, bwd=@localhost:, script=on/echo up/t"}));
}

TEST_F(tunnel_dialog_test_t, script_widgets_follow_the_enable_check_and_save_reads_them) {
    set_script_feature(true);
    const tunnel::tcp_tunnel_script_t script(42, base::string_t(), false,
                                             base::string_t("ssh -N\ntrue"), false);
    tcp_tunnel_dialog_t& dialog = open(0, "", "", script);
    show(dialog);
    ASSERT_NE(dialog.script_check(), nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(dialog.script_view()));
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(*dialog.terminal_check())));

    test::xtest_click(widget_gtk(*dialog.script_check()), 1);
    EXPECT_TRUE(dialog.script_check()->checked());
    EXPECT_TRUE(gtk_widget_get_mapped(dialog.script_view()));
    EXPECT_TRUE(gtk_widget_get_mapped(widget_gtk(*dialog.terminal_check())));
    dialog.terminal_check()->set_checked(true);
    test::pump(20);
    test::expect_golden_screenshot(window_, QX_UI_PANELS_GOLDEN_DIR, "tunnel_dialog_script");
    dialog.save();
    EXPECT_EQ(
        owner_.answers,
        (std::vector<std::string>{"1 fwd=@localhost:, bwd=@localhost:, script=on/ssh -N\ntrue/t"}));

    test::xtest_click(widget_gtk(*dialog.script_check()), 1);
    EXPECT_FALSE(gtk_widget_get_visible(dialog.script_view()));
}

TEST_F(tunnel_dialog_test_t, a_warning_stays_while_either_direction_reports_it) {
    tcp_tunnel_dialog_t& dialog = open(0, "8080@localhost:80,", "9090@localhost:90,");
    GtkWidget* empty = widget_gtk(dialog.empty_ports_label());
    EXPECT_FALSE(gtk_widget_get_visible(empty));
    dialog.grid(0).row(1, 0).target_port().set_text(base::string_t());
    dialog.grid(1).row(1, 0).target_port().set_text(base::string_t());
    EXPECT_TRUE(gtk_widget_get_visible(empty));
    EXPECT_EQ(dialog.empty_port_bits(), 3u);
    dialog.grid(0).row(1, 0).target_port().set_text(base::string_t("80"));
    EXPECT_EQ(dialog.empty_port_bits(), 2u);
    EXPECT_TRUE(gtk_widget_get_visible(empty));
    dialog.grid(1).row(1, 0).target_port().set_text(base::string_t("90"));
    EXPECT_FALSE(gtk_widget_get_visible(empty));
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(dialog.duplicates_label())));
}

TEST_F(tunnel_dialog_test_t, looks_like_a_dialog_with_both_grids) {
    set_script_feature(true);
    tcp_tunnel_dialog_t& dialog = open(
        1, "8080@localhost:80,8080@web:81,", "5900@localhost:5901,",
        tunnel::tcp_tunnel_script_t(42, base::string_t(), true, base::string_t("echo"), false));
    show(dialog);
    test::pump(50);
    test::expect_golden_screenshot(window_, QX_UI_PANELS_GOLDEN_DIR, "tunnel_dialog_resolve");
    // The card is painted in its blue frame colour somewhere on the left.
    cairo_surface_t* shot = test::render(widget_gtk(dialog));
    bool blue = false;
    for (int y = 0; y < cairo_image_surface_get_height(shot) && !blue; y += 4)
        for (int x = 0; x < cairo_image_surface_get_width(shot) && !blue; x += 4)
            blue = test::pixel(shot, x, y) == 0x5C85CCu;
    cairo_surface_destroy(shot);
    EXPECT_TRUE(blue);
}

// The session page's companion: the page's set in, the answer out as a
// set of the page's types, the store written only through save_tunnels.
class recording_listener_t final : public session::i_tcp_tunnel_dialog_listener_t {
public:
    void finished(uint32_t answer, const ::session::tcp_tunnel_set_t& rules) override {
        answers.push_back(answer);
        last = rules;
    }
    std::vector<uint32_t> answers;
    ::session::tcp_tunnel_set_t last;
};

TEST_F(tunnel_dialog_test_t, the_page_companion_loads_edits_and_stores_a_peer_s_rules) {
    ASSERT_TRUE(config_.store().set_text(7, base::string_t("qx.session.tcp_tunneling.fwd.local.42"),
                                         base::string_t("8080@localhost:80,")));
    session::session_companions_t companions;
    session::add_tunnel_dialog_companion(companions, *app_);
    ASSERT_TRUE(companions.tunnel_dialog && companions.load_tunnels && companions.save_tunnels);

    const ::session::tcp_tunnel_set_t stored = companions.load_tunnels(42, base::string_t());
    recording_listener_t listener;
    dialog_panel_t* panel = companions.tunnel_dialog(listener, 0, stored);
    ASSERT_NE(panel, nullptr);
    panel_present(panel, host_);
    auto& dialog = static_cast<tcp_tunnel_dialog_t&>(*panel);
    dialog.grid(0).row(1, 0).source_port().set_text(base::string_t("8081"));
    dialog.save();
    ASSERT_EQ(listener.answers, std::vector<uint32_t>{1});
    ASSERT_TRUE(listener.last.forward && listener.last.backward && listener.last.script);
    EXPECT_STREQ(listener.last.forward->at(0).stored_text().c_str(), "8081@localhost:80");
    // Nothing is stored before the page decides to.
    EXPECT_STREQ(
        companions.load_tunnels(42, base::string_t()).forward->at(0).listen_port_text().c_str(),
        "8080");
    companions.save_tunnels(listener.last);
    EXPECT_STREQ(
        companions.load_tunnels(42, base::string_t()).forward->at(0).listen_port_text().c_str(),
        "8081");

    // A set without lists still opens a dialog with one blank rule a side.
    recording_listener_t second;
    host_.shown.reset();
    dialog_panel_t* empty = companions.tunnel_dialog(second, 1, ::session::tcp_tunnel_set_t());
    panel_present(empty, host_);
    static_cast<tcp_tunnel_dialog_t&>(*empty).cancel();
    ASSERT_EQ(second.answers, std::vector<uint32_t>{0});
    EXPECT_EQ(second.last.forward->count(), 0u);
}

}  // namespace
}  // namespace ui::panels
