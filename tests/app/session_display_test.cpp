// Which display a GUI role opens.
#include "app/frontend/session_display.h"

#include <gtest/gtest.h>

#include "tests/support/fixed_session.h"

namespace app {
namespace {

TEST(gui_display, the_environment_wins_and_the_session_counts_only_for_its_own_user) {
    const ::test::fixed_session_t mine(7, 1000, ":3", false);
    const ::test::fixed_session_t others(8, 1001, ":4", false);
    struct case_t {
        const char* name;
        const char* env;
        const base::session_provider_t& provider;
        const char* expected;
    };
    const case_t cases[] = {
        {"DISPLAY set", ":9", mine, ""},
        {"unset, own session", nullptr, mine, ":3"},
        {"empty, own session", "", mine, ":3"},
        {"unset, another user's session (ssh)", nullptr, others, ""},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(gui_display(c.env, c.provider, 1000), c.expected) << c.name;
    const base::session_provider_t none;
    EXPECT_EQ(gui_display(nullptr, none, 1000), "");
}

}  // namespace
}  // namespace app
