// The desktop options holder: six stored on/off values with their saved
// state (none of them reaches an X11 desktop), and the do-nothing variant a
// session without the desktop channel gets.
#include "backend/desktop_options.h"

#include <gtest/gtest.h>

#include "x11/monitors.h"

namespace session {
namespace {

// No display is asked: a holder whose monitor list cannot be made.
desktop_options_t::monitor_source_t no_monitors() {
    return [] { return std::unique_ptr<base::monitor_list_t>(); };
}

TEST(desktop_options, values_are_kept_reset_and_applied_by_index) {
    desktop_options_t options(no_monitors());
    struct step_t {
        const char* what;
        void (*act)(desktop_options_t&);
        bool current[desktop_options_t::option_count];
        bool applied;
    };
    const step_t steps[] = {
        {"built: the desktop's values (none on X11)", [](desktop_options_t&) {}, {}, false},
        {"set 2 and 5",
         [](desktop_options_t& o) {
             o.set(2, true);
             o.set(5, true);
         },
         {false, false, true, false, false, true},
         false},
        {"an index outside 0..5 changes nothing",
         [](desktop_options_t& o) { o.set(7, true); },
         {false, false, true, false, false, true},
         false},
        {"reset 5 only",
         [](desktop_options_t& o) { o.reset(5); },
         {false, false, true, false, false, false},
         false},
        {"set and apply 0 applies every option",
         [](desktop_options_t& o) { o.set_and_apply(0, true); },
         {true, false, true, false, false, false},
         true},
        {"reset all: the saved values, still applied",
         [](desktop_options_t& o) { o.reset_all(); },
         {},
         true},
    };
    for (const step_t& step : steps) {
        step.act(options);
        for (uint32_t i = 0; i < desktop_options_t::option_count; ++i) {
            EXPECT_EQ(options.current(i), step.current[i]) << step.what << ", option " << i;
            EXPECT_EQ(options.applied(i), step.applied) << step.what << ", option " << i;
        }
    }
    EXPECT_FALSE(options.current(7));
    // X11 offers none of the options: nothing was written to the desktop.
    EXPECT_EQ(options.desktop_writes(), 0u);
}

TEST(desktop_options, the_empty_variant_keeps_nothing_and_finds_no_monitor) {
    empty_desktop_options_t options;
    options.set(1, true);
    options.set_and_apply(3, true);
    for (uint32_t i = 0; i < desktop_options_t::option_count; ++i) {
        EXPECT_FALSE(options.current(i)) << i;
        EXPECT_FALSE(options.applied(i)) << i;
    }
    EXPECT_FALSE(options.set_monitor_resolution("", base::size_t::make(800, 600)));
    EXPECT_FALSE(options.look_up_monitor(""));
}

TEST(desktop_options, without_a_monitor_list_no_resolution_changes) {
    desktop_options_t options(no_monitors());
    EXPECT_FALSE(options.set_monitor_resolution("", base::size_t::make(800, 600)));
    EXPECT_FALSE(options.look_up_monitor("HDMI-1"));
}

}  // namespace
}  // namespace session
