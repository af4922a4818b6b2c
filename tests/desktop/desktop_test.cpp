// Desktop detection.
#include <gtest/gtest.h>

#include "desktop/desktop_kind.h"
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

}  // namespace
