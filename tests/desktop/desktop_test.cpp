// Desktop detection and the fixed desktop-session provider.
#include <gtest/gtest.h>

#include "base/system/session_provider.h"
#include "desktop/desktop_kind.h"
#include "desktop/fixed_session_provider.h"
#include "tests/support/env_scope.h"

namespace {

using desktop::desktop_kind_t;

struct detect_case_t {
    const char* current;     // XDG_CURRENT_DESKTOP, null: unset
    const char* session_id;  // GNOME_DESKTOP_SESSION_ID, null: unset
    desktop_kind_t expected;
};

TEST(detect_desktop, first_listed_name_decides_case_blind_except_the_session_id) {
    const detect_case_t cases[] = {
        {nullptr, nullptr, desktop_kind_t::unknown},
        {"", nullptr, desktop_kind_t::unknown},
        {"Pantheon", nullptr, desktop_kind_t::unknown},
        {"MATE", nullptr, desktop_kind_t::mate},
        {"KDE", nullptr, desktop_kind_t::kde},
        {"XFCE", nullptr, desktop_kind_t::xfce},
        {"LXQt", nullptr, desktop_kind_t::lxqt},
        {"LXDE", nullptr, desktop_kind_t::lxde},
        {"X-Cinnamon", nullptr, desktop_kind_t::cinnamon},
        // Several names: the list's order, not the value's, decides.
        {"Unity:GNOME", nullptr, desktop_kind_t::unity},
        {"GNOME:Unity", nullptr, desktop_kind_t::unity},
        {"ubuntu:GNOME", "this-is-deprecated", desktop_kind_t::gnome_deprecated},
        {"ubuntu:GNOME", "DEPRECATED", desktop_kind_t::gnome},
        {"ubuntu:GNOME", nullptr, desktop_kind_t::gnome},
        // No word boundaries.
        {"Ultimate", nullptr, desktop_kind_t::mate},
    };
    for (const detect_case_t& c : cases) {
        test::env_scope_t current("XDG_CURRENT_DESKTOP", c.current);
        test::env_scope_t id("GNOME_DESKTOP_SESSION_ID", c.session_id);
        EXPECT_EQ(desktop::detect_desktop(), c.expected)
            << (c.current ? c.current : "(unset)") << " / "
            << (c.session_id ? c.session_id : "(unset)");
    }
    EXPECT_STREQ(desktop::desktop_kind_name(desktop_kind_t::gnome_deprecated), "gnome_deprecated");
    EXPECT_STREQ(desktop::desktop_kind_name(static_cast<desktop_kind_t>(42)), "unknown");
}

TEST(fixed_session_provider_t, answers_its_user_and_display_and_never_reboots) {
    desktop::fixed_session_provider_t provider(1000, ":7");
    EXPECT_EQ(provider.active_user(), 1000);
    EXPECT_EQ(provider.current_session(), 1000u);
    EXPECT_EQ(provider.display_server(), 1);
    EXPECT_EQ(provider.session_variable("DISPLAY"), ":7");
    EXPECT_FALSE(provider.can_reboot());
    EXPECT_FALSE(provider.reboot());
    EXPECT_EQ(provider.reboot_requests(), 1);

    desktop::fixed_session_provider_t headless(1000, "");
    EXPECT_TRUE(headless.session_environment().empty());
}

TEST(fixed_session_provider_t, installed_only_for_a_user_id_in_the_environment) {
    base::session_provider_t* before = base::session_provider_get();
    for (const char* bad :
         {static_cast<const char*>(nullptr), "", "abc", "12x", "-1", "99999999999999999999"}) {
        test::env_scope_t value("QX_FIXED_DESKTOP_SESSION", bad);
        EXPECT_FALSE(desktop::install_fixed_session_provider_from_environment()) << bad;
        EXPECT_EQ(base::session_provider_get(), before);
    }
    test::env_scope_t value("QX_FIXED_DESKTOP_SESSION", "1234");
    test::env_scope_t display("DISPLAY", ":5");
    ASSERT_TRUE(desktop::install_fixed_session_provider_from_environment());
    EXPECT_EQ(base::active_session_uid(), 1234);
    EXPECT_EQ(base::session_provider_get()->session_variable("DISPLAY"), ":5");
    base::session_provider_set(nullptr);
}

}  // namespace
