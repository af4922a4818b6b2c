// The VPN panel over a recording stand-in of its session: the first look,
// byte counts in binary units, the state table with its error texts, the
// settings rows of both configurations, addresses that do not parse, the
// feature reports, and reports from another thread.
#include "ui/panels/vpn_panel.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/session/vpn_companion.h"

namespace ui::panels {
namespace {

using ::session::vpn_address_t;

class recording_session_t final : public ::session::i_vpn_control_t {
public:
    bool vpn_auto_config() override { return automatic; }
    void set_vpn_auto_config(bool on) override {
        automatic = on;
        calls.push_back(std::string("auto ") + (on ? "on" : "off"));
    }
    vexnet::ip_address_t vpn_address(vpn_address_t which) override { return addresses[which]; }
    void set_vpn_address(vpn_address_t which, const vexnet::ip_address_t& address) override {
        addresses[which] = address;
        calls.push_back("set " + std::to_string(which) + " " + address.to_string().c_str());
    }
    void start_vpn() override { calls.push_back("start"); }
    void stop_vpn() override { calls.push_back("stop"); }
    void add_feature_listener(::session::i_permission_listener_t* l) override {
        listener = l;
        calls.push_back("listen");
    }
    void remove_feature_listener(::session::i_permission_listener_t* l) override {
        if (l == listener)
            listener = nullptr;
        calls.push_back("unlisten");
    }

    bool automatic = false;
    vexnet::ip_address_t addresses[4] = {
        vexnet::ip_address_t::v4(10, 0, 0, 1), vexnet::ip_address_t::v4(10, 0, 0, 2),
        vexnet::ip_address_t::v4(10, 0, 0, 3), vexnet::ip_address_t::v4(255, 255, 255, 0)};
    ::session::i_permission_listener_t* listener = nullptr;
    std::vector<std::string> calls;
};

bool shown(widget_t& widget) { return gtk_widget_get_visible(widget_gtk(widget)); }

class vpn_panel_test_t : public test::gui_app_test_t {
protected:
    void TearDown() override {
        if (window_ != nullptr) {
            gtk_container_remove(GTK_CONTAINER(window_), widget_gtk(*panel_));
            gtk_widget_destroy(window_);
        }
        panel_.reset();
        test::gui_app_test_t::TearDown();
    }
    vpn_panel_t& make() {
        panel_ = new vpn_panel_t(*app_, session_);
        session_.calls.clear();
        return *panel_;
    }
    void show() { window_ = test::show_in_window(widget_gtk(*panel_), 700, 500); }
    std::string text(label_t& label) { return label.text.c_str(); }

    recording_session_t session_;
    base::ref_ptr_t<vpn_panel_t> panel_;
    GtkWidget* window_ = nullptr;
};

TEST_F(vpn_panel_test_t, a_new_panel_is_offline_with_nothing_counted) {
    vpn_panel_t& panel = make();
    EXPECT_EQ(text(panel.status_label()), "Status: offline");
    EXPECT_EQ(text(panel.received_label()), "Received: 0.00 B");
    EXPECT_EQ(text(panel.sent_label()), "Sent: 0.00 B");
    EXPECT_EQ(text(panel.client_label()), "Local IP: 0.0.0.0");
    EXPECT_EQ(text(panel.server_label()), "Remote IP: 0.0.0.0");
    EXPECT_TRUE(panel.start_button().is_enabled());
    EXPECT_FALSE(panel.stop_button().is_enabled());
    EXPECT_TRUE(shown(panel.settings_box()));
    EXPECT_FALSE(shown(panel.status_box()));
    EXPECT_FALSE(shown(panel.message_box()));
    EXPECT_EQ(session_.listener, &panel);

    panel.update_traffic(1000, 1023);
    panel.update_traffic(24, 1);
    EXPECT_EQ(text(panel.received_label()), "Received: 1.00 KiB");
    EXPECT_EQ(text(panel.sent_label()), "Sent: 1.00 KiB");
    panel_.reset();
    EXPECT_EQ(session_.listener, nullptr);
}

TEST_F(vpn_panel_test_t, each_state_sets_its_text_view_and_buttons) {
    struct case_t {
        uint32_t state, code;
        bool local;
        const char* status;
        uint32_t view;
        bool start, stop;
    };
    const case_t cases[] = {
        {1, 0, false, "Status: connecting...", 1, false, true},
        {2, 0, false, "Status: connected", 1, false, true},
        {3, 3, true, "Status: error: this device has no TUN support", 0, true, false},
        {3, 3, false, "Status: error: the remote device has no TUN support", 0, true, false},
        {3, 7, true, "Status: error: preparing the VPN failed on this device", 0, true, false},
        {3, 9, false, "Status: error: IPv4 and IPv6 addresses cannot be mixed", 0, true, false},
        {3, 0, false, "Status: error: ", 0, true, false},
        {3, 10, false, "Status: error: ", 0, true, false},
        // An unknown state leaves view and buttons as the row before.
        {7, 0, false, "Status: ", 0, true, false},
        {0, 0, false, "Status: offline", 0, true, false},
    };
    vpn_panel_t& panel = make();
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.code));
        panel.update_status(c.state, c.code, c.local);
        EXPECT_EQ(text(panel.status_label()), c.status);
        EXPECT_EQ(panel.view(), c.view);
        EXPECT_EQ(shown(panel.status_box()), c.view == 1);
        EXPECT_EQ(shown(panel.settings_box()), c.view == 0);
        EXPECT_EQ(panel.start_button().is_enabled(), c.start);
        EXPECT_EQ(panel.stop_button().is_enabled(), c.stop);
    }
}

TEST_F(vpn_panel_test_t, going_offline_clears_the_counts_and_addresses) {
    vpn_panel_t& panel = make();
    panel.update_status(2, 0, false);
    panel.update_traffic(5000, 7000);
    panel.update_addresses(vexnet::ip_address_t::v4(192, 168, 7, 1),
                           vexnet::ip_address_t::v4(192, 168, 7, 2));
    EXPECT_EQ(text(panel.client_label()), "Local IP: 192.168.7.2");
    EXPECT_EQ(text(panel.server_label()), "Remote IP: 192.168.7.1");
    panel.update_status(0, 0, false);
    EXPECT_EQ(text(panel.received_label()), "Received: 0.00 B");
    EXPECT_EQ(text(panel.client_label()), "Local IP: 0.0.0.0");
}

TEST_F(vpn_panel_test_t, automatic_configuration_shows_only_the_start_and_subnet_rows) {
    session_.automatic = true;
    vpn_panel_t& panel = make();
    show();
    const auto rows = [&] {
        std::string out;
        for (uint32_t which = 0; which < 4; ++which)
            out += shown(panel.row(which)) ? "sCSn"[which] : '.';
        return out;
    };
    EXPECT_EQ(rows(), "s..n");
    for (uint32_t which = 0; which < 4; ++which)
        EXPECT_NE(gtk_widget_get_parent(widget_gtk(panel.caption(which))), nullptr) << which;
    EXPECT_TRUE(panel.auto_check().checked());
    EXPECT_STREQ(panel.entry(::session::vpn_start_ip).text().c_str(), "10.0.0.1");
    EXPECT_STREQ(panel.entry(::session::vpn_netmask).text().c_str(), "255.255.255.0");

    test::xtest_click(widget_gtk(panel.auto_check()), 1);
    EXPECT_EQ(session_.calls, (std::vector<std::string>{"auto off"}));
    EXPECT_EQ(rows(), ".CSn");
    EXPECT_STREQ(panel.entry(::session::vpn_client_ip).text().c_str(), "10.0.0.2");
    EXPECT_STREQ(panel.entry(::session::vpn_server_ip).text().c_str(), "10.0.0.3");
    test::expect_golden_screenshot(window_, QX_UI_PANELS_GOLDEN_DIR, "vpn_panel_manual");
}

TEST_F(vpn_panel_test_t, an_address_that_does_not_parse_brings_back_the_last_one) {
    vpn_panel_t& panel = make();
    show();
    entry_t& client = panel.entry(::session::vpn_client_ip);
    entry_t& server = panel.entry(::session::vpn_server_ip);
    struct case_t {
        const char* typed;
        bool by_return;  // else by leaving the entry
        const char* shown;
        std::vector<std::string> calls;
    };
    const case_t cases[] = {
        {"10.0.0.300", true, "10.0.0.2", {}},
        {"10.0.0.x", false, "10.0.0.2", {}},
        {"", true, "10.0.0.2", {}},
        {"10.9.8.7", true, "10.9.8.7", {"set 1 10.9.8.7"}},
        {"fd00::5", false, "fd00::5", {"set 1 fd00:0:0:0:0:0:0:5"}},
        {"not an address", true, "fd00:0:0:0:0:0:0:5", {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.typed);
        session_.calls.clear();
        test::focus_widget(client.field());
        client.set_text(base::string_t(c.typed));
        if (c.by_return)
            test::xtest_key(GDK_KEY_Return);
        else
            test::focus_widget(server.field());
        test::pump(10);
        EXPECT_STREQ(client.text().c_str(), c.shown);
        // Focus moves may commit the server entry too; it holds a valid
        // address and stores it unchanged.
        std::vector<std::string> client_calls;
        for (const std::string& call : session_.calls)
            if (call.rfind("set 1 ", 0) == 0)
                client_calls.push_back(call);
        EXPECT_EQ(client_calls, c.calls);
    }
}

TEST_F(vpn_panel_test_t, feature_reports_replace_the_panel_with_a_message) {
    constexpr uint32_t allowed = vpn_panel_t::allowed_bit, supported = vpn_panel_t::supported_bit;
    struct case_t {
        uint32_t feature, bits;
        const char* message;  // "" while the settings show
    };
    const case_t cases[] = {
        {10, supported, "The remote side does not allow VPN connections in this session."},
        {10, allowed, "The remote side does not support VPN connections."},
        {10, 0, "The remote side does not support VPN connections."},
        {9, allowed | supported, "The remote side does not support VPN connections."},
        {10, allowed | supported, ""},
        {14, 0, ""},
    };
    vpn_panel_t& panel = make();
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.feature) + "/" + std::to_string(c.bits));
        panel.permission_changed(c.feature, c.bits);
        const bool message = *c.message != 0;
        EXPECT_EQ(shown(panel.message_box()), message);
        EXPECT_EQ(shown(panel.settings_box()), !message);
        EXPECT_EQ(bool(gtk_widget_is_visible(widget_gtk(panel.start_button()))), !message);
        if (message) {
            EXPECT_EQ(text(panel.message_label()), c.message);
        }
    }
}

TEST_F(vpn_panel_test_t, start_stores_the_shown_addresses_before_starting) {
    vpn_panel_t& panel = make();
    panel.entry(::session::vpn_client_ip).set_text(base::string_t("10.1.1.1"));
    panel.entry(::session::vpn_server_ip).set_text(base::string_t("bad"));
    panel.start();
    EXPECT_EQ(session_.calls,
              (std::vector<std::string>{"set 1 10.1.1.1", "set 3 255.255.255.0", "start"}));
    EXPECT_STREQ(panel.entry(::session::vpn_server_ip).text().c_str(), "10.0.0.3");
    panel.stop();
    EXPECT_EQ(session_.calls.back(), "stop");
}

TEST_F(vpn_panel_test_t, reports_from_the_session_s_threads_reach_the_gui_thread) {
    vpn_panel_t& panel = make();
    std::thread session_thread([&] {
        panel.update_status(2, 0, false);
        for (int i = 0; i < 1000; ++i)
            panel.update_traffic(1, 2);
        panel.permission_changed(10, vpn_panel_t::supported_bit);
    });
    session_thread.join();
    EXPECT_TRUE(test::pump_until([&] { return shown(panel.message_box()); }));
    EXPECT_EQ(text(panel.status_label()), "Status: connected");
    EXPECT_EQ(text(panel.received_label()), "Received: 1.95 KiB");
    EXPECT_EQ(text(panel.sent_label()), "Sent: 1000.00 B");
}

// A session whose registration tells the new listener the current state
// at once while it holds its own lock, as the front end's guarded session
// does; a call into it while that lock is held on the same thread would
// deadlock there, so here it is counted.
class locking_session_t final : public ::session::i_vpn_control_t {
public:
    explicit locking_session_t(uint32_t told) : told_(told) {}
    bool vpn_auto_config() override { return enter(), false; }
    void set_vpn_auto_config(bool) override { enter(); }
    vexnet::ip_address_t vpn_address(vpn_address_t) override {
        enter();
        return vexnet::ip_address_t::v4(10, 0, 0, 1);
    }
    void set_vpn_address(vpn_address_t, const vexnet::ip_address_t&) override { enter(); }
    void start_vpn() override { enter(); }
    void stop_vpn() override { enter(); }
    void add_feature_listener(::session::i_permission_listener_t* l) override {
        enter();
        held_ = true;
        l->permission_changed(vpn_panel_t::vpn_feature, told_);
        held_ = false;
    }
    void remove_feature_listener(::session::i_permission_listener_t*) override { enter(); }

    int reentered = 0;

private:
    void enter() { reentered += held_ ? 1 : 0; }
    uint32_t told_;
    bool held_ = false;
};

// The state told during the registration is applied after it: the panel
// never calls back into a session that is still telling it.
TEST_F(vpn_panel_test_t, the_state_told_while_registering_is_applied_after_it) {
    constexpr uint32_t allowed = vpn_panel_t::allowed_bit, supported = vpn_panel_t::supported_bit;
    struct case_t {
        uint32_t told;
        bool message;
    };
    for (const case_t& c : {case_t{allowed | supported, false}, case_t{supported, true}}) {
        SCOPED_TRACE(c.told);
        locking_session_t session(c.told);
        base::ref_ptr_t<vpn_panel_t> panel(new vpn_panel_t(*app_, session));
        EXPECT_EQ(session.reentered, 0);
        EXPECT_TRUE(test::pump_until([&] { return panel->allowed() == !c.message; }));
        EXPECT_EQ(shown(panel->message_box()), c.message);
        EXPECT_EQ(shown(panel->settings_box()), !c.message);
        panel.reset();
    }
}

// The service's VPN reports as the page forwards them: its states
// (stopped, connecting, running, ended by an error) become the panel's (a
// stop with an error code is an error too, with the side the flag names), this side's address is the panel's local one, and the
// session's control stays with the companion until the panel has gone.
TEST_F(vpn_panel_test_t, the_pages_companion_shows_the_services_reports_in_the_panels_terms) {
    struct case_t {
        uint32_t state, code;
        const char* flag;
        const char* status;
    };
    const case_t cases[] = {
        {2, 1, "0", "Status: connected"},
        {1, 0, "0", "Status: connecting..."},
        {0, 0, "0", "Status: offline"},
        {3, 7, "0", "Status: error: preparing the VPN failed on the remote device"},
        {3, 3, "1", "Status: error: this device has no TUN support"},
        {0, 3, "1", "Status: error: this device has no TUN support"},
        {1, 3, "0", "Status: error: the remote device has no TUN support"},
        {9, 0, "0", "Status: offline"},
    };
    auto control = std::make_shared<recording_session_t>();
    std::unique_ptr<ui::session::i_vpn_panel_t> companion =
        ui::session::make_vpn_companion(*app_, control);
    ASSERT_NE(companion, nullptr);
    EXPECT_EQ(control.use_count(), 2);
    vpn_panel_t* panel = ui::session::vpn_panel_of(*companion);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(widget_gtk(*panel), companion->widget());
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.code));
        companion->set_state(c.state, c.code, base::string_t(c.flag));
        EXPECT_EQ(text(panel->status_label()), c.status);
    }

    companion->set_state(2, 0, base::string_t("0"));
    companion->set_addresses(base::string_t("10.9.0.3"), base::string_t("10.9.0.2"));
    EXPECT_EQ(text(panel->client_label()), "Local IP: 10.9.0.3");
    EXPECT_EQ(text(panel->server_label()), "Remote IP: 10.9.0.2");
    companion->set_traffic(1024, 1023);
    EXPECT_EQ(text(panel->sent_label()), "Sent: 1.00 KiB");
    EXPECT_EQ(text(panel->received_label()), "Received: 1023.00 B");

    EXPECT_EQ(control->listener, panel);
    companion.reset();
    EXPECT_EQ(control->listener, nullptr);
    EXPECT_EQ(control.use_count(), 1);
    EXPECT_EQ(ui::session::make_vpn_companion(*app_, nullptr), nullptr);
}

}  // namespace
}  // namespace ui::panels
