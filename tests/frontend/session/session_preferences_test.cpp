// The per-peer session choices: what each setter stores for the peer and
// what the readers answer from the entry or the global fallback.
#include "frontend/session/session_preferences.h"

#include <gtest/gtest.h>

#include "frontend/session/session_features.h"
#include "frontend/session/session_settings.h"
#include "tests/frontend/session/layered_store.h"
#include "vexnet/ip_address.h"

namespace session {
namespace {

constexpr uint64_t translating_peer = uint64_t(1) << cap_keyboard2 | uint64_t(1)
                                                                         << cap_keyboard_unicode;

class session_preferences_test : public testing::Test {
protected:
    session_preferences_test() {
        store.defaults = {
            {"qx.session.remember_settings", "true"},
            {"qx.session.kbd_mode", ""},
            {"qx.input.kbd_mode", "0"},
            {"qx.session.local_file_sort_order", ""},
            {"qx.files.local_file_sort_order", "4"},
            {"qx.session.remote_file_sort_order", ""},
            {"qx.files.remote_file_sort_order", "4"},
            {"qx.session.local_browser_start_path", ""},
            {"qx.files.local_browser_start_path", ""},
            {"qx.session.remote_browser_start_path", ""},
            {"qx.files.remote_browser_start_path", ""},
            {"qx.session.vpn_auto_config", ""},
            {"qx.vpn.auto_config", "true"},
            {"qx.session.vpn_start_ip", ""},
            {"qx.vpn.start_ip", "2886860800"},
            {"qx.session.vpn_client_ip", ""},
            {"qx.vpn.client_ip", "167772161"},
            {"qx.session.vpn_server_ip", ""},
            {"qx.vpn.server_ip", "167772162"},
            {"qx.session.vpn_default_netmask", ""},
            {"qx.vpn.default_netmask", "4294967292"},
            {"qx.session.night_mode", ""},
            {"qx.image.night_mode", "false"},
            {"qx.session.suppress_keys", "true"},
            {"qx.image.suppress_keys", "true"},
            {"qx.session.lock_remote_account", "false"},
            {"qx.security.sess.lock_remote_account", "0"},
        };
        settings.set_client_id(7);
    }

    session_test::layered_store_t store;
    session_settings_t settings{store};
    session_preferences_t prefs{settings, store};
};

// Mode, peer and layouts decide whether keys go out translated.
TEST_F(session_preferences_test, keyboard_mode_and_layouts_decide_translation) {
    struct case_t {
        const char* name;
        uint64_t caps;
        uint32_t mode;
        uint32_t local, remote;  // layouts; no_layout for "not reported"
        const char* stored;
        bool translates;
    };
    const uint32_t none = session_preferences_t::no_layout;
    const case_t cases[] = {
        {"peer without translation", 0, kbd_translated, 1, 2, "7:0", false},
        {"as is", translating_peer, kbd_as_is, 1, 2, "7:1", false},
        {"translated", translating_peer, kbd_translated, 3, 3, "7:2", true},
        {"automatic, same layout", translating_peer, kbd_automatic, 3, 3, "7:0", false},
        {"automatic, other layouts", translating_peer, kbd_automatic, 3, 4, "7:0", true},
        {"automatic, both unknown", translating_peer, kbd_automatic, 0, 0, "7:0", true},
        {"automatic, remote not reported", translating_peer, kbd_automatic, 3, none, "7:0", false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        session_preferences_t p(settings, store);
        p.set_caps(c.caps);
        p.set_keyboard_mode(c.mode);
        p.set_local_keyboard_layout(c.local);
        p.set_remote_keyboard_layout(c.remote);
        EXPECT_EQ(store.user_text("qx.session.kbd_mode"), c.stored);
        EXPECT_EQ(p.translates_keys(), c.translates);
    }
}

TEST_F(session_preferences_test, a_new_remote_layout_turns_translation_on) {
    prefs.set_caps(translating_peer);
    prefs.set_local_keyboard_layout(3);
    EXPECT_TRUE(prefs.set_remote_keyboard_layout(3));
    EXPECT_FALSE(prefs.translates_keys());
    EXPECT_FALSE(prefs.set_remote_keyboard_layout(3));  // no change, no redraw
    EXPECT_TRUE(prefs.set_remote_keyboard_layout(9));
    EXPECT_TRUE(prefs.translates_keys());
    EXPECT_EQ(prefs.remote_keyboard_layout(), 9u);
}

TEST_F(session_preferences_test, sort_order_and_start_folders_per_side) {
    bool descending = true;
    EXPECT_EQ(prefs.file_sort_order(true, descending), 4u);  // the global default
    EXPECT_FALSE(descending);

    prefs.set_file_sort_order(3, true, true);
    EXPECT_EQ(store.user_text("qx.session.remote_file_sort_order"), "7:35");
    EXPECT_EQ(prefs.file_sort_order(true, descending), 3u);
    EXPECT_TRUE(descending);
    EXPECT_EQ(prefs.file_sort_order(false, descending), 4u);  // the local list is apart
    EXPECT_FALSE(descending);

    EXPECT_TRUE(prefs.set_browser_start_path(false, "/mnt/a:b"));
    EXPECT_EQ(store.user_text("qx.session.local_browser_start_path"), "7:/mnt/a*b");
    EXPECT_EQ(std::string(prefs.browser_start_path(false).c_str()), "/mnt/a:b");
    EXPECT_EQ(std::string(prefs.browser_start_path(true).c_str()), "");
}

TEST_F(session_preferences_test, vpn_addresses_default_and_per_peer) {
    struct case_t {
        vpn_address_t which;
        vexnet::ip_address_t fallback;
    };
    const case_t cases[] = {
        {vpn_start_ip, vexnet::ip_address_t::v4(172, 18, 0, 0)},
        {vpn_client_ip, vexnet::ip_address_t::v4(10, 0, 0, 1)},
        {vpn_server_ip, vexnet::ip_address_t::v4(10, 0, 0, 2)},
        {vpn_netmask, vexnet::ip_address_t::v4(255, 255, 255, 252)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.which);
        EXPECT_TRUE(prefs.vpn_address(c.which) == c.fallback);
        const vexnet::ip_address_t mine = vexnet::ip_address_t::v4(192, 168, 9, uint8_t(c.which));
        prefs.set_vpn_address(c.which, mine);
        EXPECT_TRUE(prefs.vpn_address(c.which) == mine);
    }
    EXPECT_TRUE(prefs.vpn_auto_config());
    prefs.set_vpn_auto_config(false);
    EXPECT_FALSE(prefs.vpn_auto_config());
}

TEST_F(session_preferences_test, night_mode_stays_on_until_switched_off) {
    EXPECT_FALSE(prefs.query_night_mode());
    store.user["qx.image.night_mode"] = "true";
    EXPECT_TRUE(prefs.query_night_mode());
    store.user["qx.image.night_mode"] = "false";
    EXPECT_TRUE(prefs.query_night_mode());  // the member holds it
    prefs.set_night_mode(false);
    EXPECT_FALSE(prefs.query_night_mode());
    EXPECT_EQ(store.user_text("qx.session.night_mode"), "7:false");
}

TEST_F(session_preferences_test, suppress_keys_goes_global_when_not_remembering) {
    prefs.set_suppress_keys(false);
    EXPECT_EQ(store.user_text("qx.session.suppress_keys"), "7:false");
    EXPECT_EQ(store.user_text("qx.image.suppress_keys"), "<none>");
    EXPECT_FALSE(prefs.query_suppress_keys());

    store.user.clear();
    store.user["qx.session.remember_settings"] = "false";
    prefs.set_suppress_keys(false);
    EXPECT_EQ(store.user_text("qx.image.suppress_keys"), "false");
    EXPECT_EQ(store.user_text("qx.session.suppress_keys"), "<none>");
    EXPECT_FALSE(prefs.query_suppress_keys());
}

TEST_F(session_preferences_test, account_lock_reads_the_numeric_global) {
    EXPECT_FALSE(prefs.query_lock_remote_account());
    store.user["qx.security.sess.lock_remote_account"] = "1";
    EXPECT_TRUE(prefs.query_lock_remote_account());
    store.user["qx.session.lock_remote_account"] = "7:false";
    EXPECT_FALSE(prefs.query_lock_remote_account());
}

}  // namespace
}  // namespace session
