// The VPN page over real layer files: address texts committed in their
// settings form, refused texts putting the stored address back, the
// automatic switch and its entries, and a stored text that does not
// convert. The binding's settings forms as plain rules first.
#include "ui/settings/vpn_page.h"

#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/ui/settings/settings_fixture.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/settings_panel.h"

namespace settings {
namespace {

class vpn_page_test_t : public settings_page_test_t {
protected:
    vpn_page_t& open_page() {
        open_store();
        make_panel();
        return show_page<vpn_page_t>(page_vpn);
    }
    static std::string text(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }
    static void enter(GtkWidget* entry, const char* typed) {
        gtk_entry_set_text(GTK_ENTRY(entry), typed);
        g_signal_emit_by_name(entry, "activate");
    }
};

TEST_F(vpn_page_test_t, address_texts_table) {
    struct case_t {
        bool netmask;
        const char* typed;
        const char* stored;  // after the commit; the default's text when refused
        const char* shown;
    };
    const case_t cases[] = {
        {false, "10.1.2.3", "167838211", "10.1.2.3"},
        {true, "255.255.0.0", "4294901760", "255.255.0.0"},
        {false, "010.001.002.003", "167838211", "10.1.2.3"},
        {true, "255.255.255.0", "4294967040", "255.255.255.0"},
        {false, "300.1.1.1", "2886860800", "172.18.0.0"},
        {false, "1.2.3", "2886860800", "172.18.0.0"},
        {true, "", "4294967292", "255.255.255.252"},
        {false, "10.0.0.1 ", "2886860800", "172.18.0.0"},
        {false, "fd00::1", "v6_253_72057594037927936", "fd00:0:0:0:0:0:0:1"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.typed);
        preset("user.conf", "");
        vpn_page_t& page = open_page();
        EXPECT_EQ(text(page.start_entry()), "172.18.0.0");
        EXPECT_EQ(text(page.netmask_entry()), "255.255.255.252");
        GtkWidget* entry = c.netmask ? page.netmask_entry() : page.start_entry();
        const char* key = c.netmask ? "qx.vpn.default_netmask" : "qx.vpn.start_ip";
        const std::string before = read_file("user.conf");
        enter(entry, c.typed);
        EXPECT_EQ(value(key), c.stored);
        EXPECT_EQ(text(entry), c.shown);
        if (std::string(c.stored) == "2886860800" || std::string(c.stored) == "4294967292") {
            EXPECT_EQ(read_file("user.conf"), before);  // refused: nothing written
        }
        TearDown();
        SetUp();
    }
}

TEST_F(vpn_page_test_t, auto_config_switch_and_entries) {
    preset("user.conf", "qx.vpn.auto_config=false\n");
    vpn_page_t& page = open_page();
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page.auto_config())));
    EXPECT_FALSE(gtk_widget_get_sensitive(page.start_entry()));
    EXPECT_FALSE(gtk_widget_get_sensitive(page.netmask_entry()));
    test::pump(100);
    expect_golden(window_, "vpn_auto_off");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page.auto_config()), TRUE);
    EXPECT_EQ(value("qx.vpn.auto_config"), "true");
    EXPECT_TRUE(gtk_widget_get_sensitive(page.start_entry()));
    EXPECT_TRUE(gtk_widget_get_sensitive(page.netmask_entry()));
    set(7, "qx.vpn.start_ip", "#0A000001");
    EXPECT_EQ(text(page.start_entry()), "10.0.0.1");
}

TEST_F(vpn_page_test_t, stored_text_that_is_no_address_shows_the_default_and_is_repaired) {
    preset("user.conf", "qx.vpn.start_ip=not-an-address\n");
    vpn_page_t& page = open_page();
    EXPECT_EQ(text(page.start_entry()), "172.18.0.0");
    enter(page.start_entry(), "bad");
    EXPECT_EQ(value("qx.vpn.start_ip"), "not-an-address");
    enter(page.start_entry(), "10.0.0.1");
    EXPECT_EQ(value("qx.vpn.start_ip"), "167772161");
}

TEST_F(vpn_page_test_t, ip_binding_reads_settings_forms_and_throws_on_others) {
    open_store();
    config_ip_value_t binding(config_->store(), 7, base::string_t("qx.vpn.start_ip"));
    set(7, "qx.vpn.start_ip", "#AC120000");
    EXPECT_EQ(std::string(binding.get().to_string().c_str()), "172.18.0.0");
    set(7, "qx.vpn.start_ip", "3.5");
    EXPECT_THROW(binding.get(), base::strconv_exception_t);
    binding.set_address(vexnet::ip_address_t::v4(192, 168, 1, 0));
    EXPECT_EQ(value("qx.vpn.start_ip"), "3232235776");
}

}  // namespace
}  // namespace settings
