// The connection page over real layer files: what Apply writes to which
// file (ports, proxy mode, credentials), that the password goes to
// service.conf and survives an Apply that did not touch it, when the
// service is told of a proxy change, and the read-only page.
#include "ui/settings/connection_page.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/settings/settings_fixture.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/settings_panel.h"

namespace settings {
namespace {

class connection_page_test_t : public settings_page_test_t {
protected:
    connection_page_t& open_page(bool read_only = false) {
        open_store();
        proxy_notices_ = 0;
        app_->set_proxy_notifier([this] { ++proxy_notices_; });
        host_.read_only_value = read_only;
        make_panel();
        return show_page<connection_page_t>(page_connection);
    }
    GtkWidget* w(const char* name) {
        GtkWidget* widget = dynamic_cast<connection_page_t&>(*page_).widget(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    std::string entry(const char* name) { return gtk_entry_get_text(GTK_ENTRY(w(name))); }
    void type(const char* name, const char* text) { gtk_entry_set_text(GTK_ENTRY(w(name)), text); }
    bool checked(const char* name) {
        return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w(name)));
    }
    void set_check(const char* name, bool on) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w(name)), on);
    }
    bool sensitive(const char* name) { return gtk_widget_get_sensitive(w(name)); }
    void apply() { gtk_button_clicked(GTK_BUTTON(w("apply"))); }

    int proxy_notices_ = 0;
};

TEST_F(connection_page_test_t, local_port_entry_table) {
    struct case_t {
        const char* stored;  // in system.conf
        const char* typed;
        const char* shown;   // before Apply
        const char* result;  // stored after Apply
    };
    const case_t cases[] = {
        {"0", "7070", "7070", "0"},         {"0", "8080", "7070", "8080"},
        {"0", "#1F90", "7070", "8080"},     {"8080", "70000", "8080", "8080"},
        {"8080", "abc", "8080", "8080"},    {"8080", "", "8080", "0"},
        {"9000", "65535", "9000", "65535"}, {"9000", "99999999999999999999999", "9000", "9000"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.typed);
        preset("system.conf", std::string("qx.vexnet.listen_port=") + c.stored + "\n");
        open_page();
        EXPECT_EQ(entry("local_port"), c.shown);
        type("local_port", c.typed);
        apply();
        EXPECT_EQ(value("qx.vexnet.listen_port"), c.result);
        EXPECT_EQ(proxy_notices_, 0);
        TearDown();
        SetUp();
    }
}

TEST_F(connection_page_test_t, unparsable_port_leaves_system_conf_bytes_alone) {
    preset("system.conf", "qx.vexnet.listen_port=8080\nqx.vexnet.proxy.mode=1\n");
    open_page();
    const std::string before = read_file("system.conf");
    type("local_port", "80a");
    apply();
    EXPECT_EQ(read_file("system.conf"), before);
}

TEST_F(connection_page_test_t, manual_proxy_rows) {
    struct case_t {
        const char* addr;
        const char* port;
        const char* want_addr;
        const char* want_port;
    };
    const case_t cases[] = {
        {"proxy.example", "3128", "proxy.example", "3128"},
        {"", "3128", "old.proxy", "8000"},                // no address: both kept
        {"proxy.example", "70000", "old.proxy", "8000"},  // bad port: both kept
        {"proxy.example", "", "old.proxy", "8000"},
        {"proxy.example", "#c38", "proxy.example", "3128"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.addr) + ":" + c.port);
        preset(
            "system.conf",
            "qx.vexnet.proxy.mode=0\nqx.vexnet.proxy.addr=old.proxy\nqx.vexnet.proxy.port=8000\n");
        open_page();
        EXPECT_TRUE(checked("proxy_none"));
        EXPECT_FALSE(sensitive("proxy_addr"));
        set_check("proxy_manual", true);
        EXPECT_TRUE(sensitive("proxy_addr"));
        EXPECT_EQ(entry("proxy_addr"), "old.proxy");
        EXPECT_EQ(entry("proxy_port"), "8000");
        type("proxy_addr", c.addr);
        type("proxy_port", c.port);
        apply();
        EXPECT_EQ(value("qx.vexnet.proxy.addr"), c.want_addr);
        EXPECT_EQ(value("qx.vexnet.proxy.port"), c.want_port);
        // The chosen row stands even when its address was refused.
        EXPECT_EQ(value("qx.vexnet.proxy.mode"), "2");
        EXPECT_GE(proxy_notices_, 1);
        TearDown();
        SetUp();
    }
}

TEST_F(connection_page_test_t, credentials_go_to_service_conf_and_survive_untouched_apply) {
    open_page();
    set_check("proxy_detect", true);
    set_check("proxy_auth", true);
    EXPECT_TRUE(sensitive("proxy_user"));
    type("proxy_user", "qx");
    type("proxy_pass", "Proxy-Pass-1");
    test::pump(100);
    expect_golden(window_, "connection_manual_auth");
    apply();
    EXPECT_EQ(value("qx.vexnet.proxy.auth"), "true");
    EXPECT_EQ(value("qx.vexnet.proxy.user"), "qx");
    // "Proxy-Pass-1" and its zero byte.
    const std::string hex = "50726f78792d506173732d3100";
    EXPECT_EQ(value("qx.vexnet.proxy.pass"), hex);
    EXPECT_NE(read_file("service.conf").find(hex), std::string::npos);
    EXPECT_EQ(read_file("system.conf").find(hex), std::string::npos);
    EXPECT_EQ(read_file("system.conf").find("qx.vexnet.proxy.pass"), std::string::npos);
    EXPECT_EQ(proxy_notices_, 1);
    // The entry is empty after the reload; changing only the port keeps
    // the stored password.
    EXPECT_EQ(entry("proxy_pass"), "");
    EXPECT_EQ(entry("proxy_user"), "qx");
    type("local_port", "9100");
    apply();
    EXPECT_EQ(value("qx.vexnet.listen_port"), "9100");
    EXPECT_EQ(value("qx.vexnet.proxy.pass"), hex);
    // Edited to empty stores the empty password (its zero byte).
    type("proxy_pass", "x");
    type("proxy_pass", "");
    apply();
    EXPECT_EQ(value("qx.vexnet.proxy.pass"), "00");
}

TEST_F(connection_page_test_t, no_proxy_clears_credentials) {
    preset("system.conf",
           "qx.vexnet.proxy.mode=1\nqx.vexnet.proxy.auth=true\nqx.vexnet.proxy.user=qx\n");
    preset("service.conf", "qx.vexnet.proxy.pass=7800\n");
    open_page();
    EXPECT_TRUE(checked("proxy_auth"));
    EXPECT_EQ(entry("proxy_user"), "qx");
    EXPECT_EQ(entry("proxy_pass"), "");  // never shown
    set_check("proxy_none", true);
    EXPECT_FALSE(checked("proxy_auth"));
    EXPECT_FALSE(sensitive("proxy_auth"));
    EXPECT_FALSE(sensitive("proxy_user"));
    apply();
    EXPECT_EQ(value("qx.vexnet.proxy.mode"), "0");
    EXPECT_EQ(value("qx.vexnet.proxy.auth"), "false");
    EXPECT_EQ(value("qx.vexnet.proxy.user"), "");
    EXPECT_EQ(value("qx.vexnet.proxy.pass"), "");
    EXPECT_EQ(proxy_notices_, 1);
}

TEST_F(connection_page_test_t, auth_without_user_empties_credentials_but_keeps_the_check) {
    preset("service.conf", "qx.vexnet.proxy.pass=7800\n");
    preset("system.conf", "qx.vexnet.proxy.user=someone\n");
    open_page();
    set_check("proxy_auth", true);
    type("proxy_user", "");
    apply();
    EXPECT_EQ(value("qx.vexnet.proxy.user"), "");
    EXPECT_EQ(value("qx.vexnet.proxy.pass"), "");
    EXPECT_EQ(value("qx.vexnet.proxy.auth"), "true");
}

TEST_F(connection_page_test_t, unknown_mode_selects_no_row_and_is_kept) {
    preset("system.conf", "qx.vexnet.proxy.mode=7\n");
    open_page();
    for (const char* row : {"proxy_none", "proxy_detect", "proxy_manual"})
        EXPECT_FALSE(checked(row)) << row;
    apply();
    EXPECT_EQ(value("qx.vexnet.proxy.mode"), "7");
}

TEST_F(connection_page_test_t, outside_change_reloads_and_direct_flag_is_written) {
    open_page();
    EXPECT_TRUE(checked("direct"));
    set(6, "qx.vexnet.listen_port", "5000");
    EXPECT_EQ(entry("local_port"), "5000");
    set_check("direct", false);
    EXPECT_EQ(value("qx.vexnet.direct"), "true");  // nothing before Apply
    apply();
    EXPECT_EQ(value("qx.vexnet.direct"), "false");
    EXPECT_NE(read_file("system.conf").find("qx.vexnet.direct=false"), std::string::npos);
}

TEST_F(connection_page_test_t, read_only_page_offers_unlock_and_writes_nothing) {
    connection_page_t& page = open_page(true);
    EXPECT_TRUE(page.read_only());
    EXPECT_FALSE(sensitive("connection_content"));
    test::pump(100);
    expect_golden(window_, "connection_read_only");
    gtk_button_clicked(GTK_BUTTON(w("unlock_button")));
    EXPECT_EQ(host_.unlocks, std::vector<uint32_t>{7});
    const std::string before = read_file("system.conf");
    type("local_port", "8080");
    page.apply();
    EXPECT_EQ(read_file("system.conf"), before);
    EXPECT_EQ(value("qx.vexnet.listen_port"), "0");
}

TEST_F(connection_page_test_t, malformed_stored_values_show_defaults_and_apply_repairs) {
    preset("system.conf", "qx.vexnet.listen_port=99999\nqx.vexnet.direct=maybe\n");
    open_page();
    EXPECT_EQ(entry("local_port"), "7070");
    EXPECT_TRUE(checked("direct"));
    type("local_port", "8080");
    apply();
    EXPECT_EQ(value("qx.vexnet.listen_port"), "8080");
}

}  // namespace
}  // namespace settings
