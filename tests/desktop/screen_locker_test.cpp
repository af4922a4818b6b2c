// The screen locker and the screensaver clients against desktop_fake_bus
// (one private bus serves as both session and system bus) and a stub
// xscreensaver-command.
#include "desktop/screen_locker.h"

#include <sys/stat.h>

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/session_provider.h"
#include "base/time/clock.h"
#include "desktop/logind_provider.h"
#include "desktop/screensaver.h"
#include "tests/desktop/fake_bus.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"

namespace desktop {
namespace {

using test::fake_bus_t;

struct availability_t : i_screen_locker_listener_t {
    void on_lock_available(bool available) override { told.push_back(available); }
    std::vector<bool> told;
};

// A stand-in for xscreensaver-command: `time_body` is what "-time" does.
std::string stub_tool(const test::temp_dir_t& dir, const std::string& time_body) {
    const std::string path = dir.file("xscreensaver-command");
    test::write_file(path,
                     "#!/bin/sh\n"
                     "case \"$1\" in\n"
                     "  -version) echo 'xscreensaver 6.06' ;;\n"
                     "  -lock) echo locking >> '" +
                         dir.file("calls") +
                         "' ;;\n"
                         "  -time) " +
                         time_body +
                         " ;;\n"
                         "esac\n");
    chmod(path.c_str(), 0755);
    return path;
}

TEST(screen_locker_t, picks_the_screensaver_of_the_desktop) {
    struct case_t {
        const char* desktop;
        const char* expected_lock;  // the Lock call the fake prints, "" for none
    };
    const case_t cases[] = {
        {"MATE", "call Lock /org/mate/ScreenSaver"},
        {"GNOME", "call Lock /org/gnome/ScreenSaver"},
        {"Unity", "call Lock /org/gnome/ScreenSaver"},
        {"KDE", "call Lock /org/freedesktop/ScreenSaver"},
        {"XFCE", "call Lock /org/freedesktop/ScreenSaver"},
        {"X-Cinnamon", "call Lock /org/cinnamon/ScreenSaver \"\""},
        {"LXQt", ""},
        {"Pantheon", ""},
    };
    test::temp_dir_t dir;
    const std::string tool = stub_tool(dir, "echo");
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.desktop);
        fake_bus_t fake("mate,gnome,cinnamon,freedesktop");
        ASSERT_TRUE(fake.ready());
        test::env_scope_t desktop("XDG_CURRENT_DESKTOP", c.desktop);
        availability_t listener;
        screen_locker_t locker(&listener, fake.connection(), nullptr, tool);
        const bool known = std::string(c.desktop) != "Pantheon";
        EXPECT_EQ(locker.is_available(), known);
        EXPECT_EQ(listener.told, known ? std::vector<bool>{true} : std::vector<bool>{});

        // The same desktop again: the client stays, nothing is asked.
        fake.forget_calls();
        EXPECT_EQ(locker.refresh(), known);
        EXPECT_TRUE(fake.calls().empty());

        const bool locked = locker.lock();
        if (*c.expected_lock) {
            EXPECT_TRUE(locked);
            EXPECT_EQ(fake.count_calls(c.expected_lock), 1u);
        } else {
            EXPECT_EQ(fake.count_calls("call Lock"), 0u);
        }
    }
    EXPECT_EQ(test::read_file(dir.file("calls")), "locking\n");  // LXQt's
}

TEST(screen_locker_t, an_active_screensaver_is_nudged_before_its_state_counts) {
    fake_bus_t fake("freedesktop");
    ASSERT_TRUE(fake.ready());
    test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "KDE");
    screen_locker_t locker(nullptr, fake.connection(), nullptr);
    EXPECT_FALSE(locker.is_locked());
    fake.command("saver-active 1");
    fake.forget_calls();
    EXPECT_TRUE(locker.is_locked());
    EXPECT_EQ(fake.calls(),
              (std::vector<std::string>{"call GetActive /org/freedesktop/ScreenSaver",
                                        "call SimulateUserActivity /org/freedesktop/ScreenSaver",
                                        "call GetActive /org/freedesktop/ScreenSaver"}));
    // Already locked: no Lock is sent.
    EXPECT_TRUE(locker.lock());
    EXPECT_EQ(fake.count_calls("call Lock"), 0u);
}

TEST(screen_locker_t, a_gnome_lock_that_times_out_and_shows_nothing_falls_back_to_logind) {
    fake_bus_t fake("login1,gnome");
    ASSERT_TRUE(fake.ready());
    fake.command("session c2 uid=1000 display=:0 active=1 tty=tty7");
    logind_provider_t provider(fake.connection(), true);
    base::session_provider_set(&provider);
    test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "GNOME");
    screen_locker_t locker(nullptr, fake.connection(), fake.connection());
    ASSERT_TRUE(locker.is_available());
    fake.command("delay Lock@/org/gnome/ScreenSaver 3000");
    EXPECT_TRUE(locker.lock());
    EXPECT_EQ(fake.count_calls("call Lock /org/gnome/ScreenSaver"), 1u);
    EXPECT_EQ(fake.count_calls("call GetActive /org/gnome/ScreenSaver"), 2u);  // probe, check
    EXPECT_EQ(fake.count_calls("call Lock /org/freedesktop/login1/session/c2"), 1u);
    base::session_provider_set(nullptr);
}

TEST(screen_locker_t, tells_its_listener_once_per_change_and_follows_logind) {
    fake_bus_t fake("login1,mate");
    ASSERT_TRUE(fake.ready());
    test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "Pantheon");
    availability_t listener;
    screen_locker_t locker(&listener, fake.connection(), fake.connection());
    EXPECT_TRUE(listener.told.empty());
    setenv("XDG_CURRENT_DESKTOP", "MATE", 1);
    // A new session on the machine: the choice is made again.
    fake.command("session c5 uid=1000 display=:0 active=0 tty=tty7");
    ASSERT_TRUE(test::pump_until([&] { return locker.is_available(); }));
    fake.command("seat-new seat1");
    fake.barrier();
    EXPECT_EQ(listener.told, std::vector<bool>{true});
    setenv("XDG_CURRENT_DESKTOP", "Pantheon", 1);
    EXPECT_FALSE(locker.refresh());
    EXPECT_FALSE(locker.refresh());
    EXPECT_EQ(listener.told, (std::vector<bool>{true, false}));
}

TEST(xscreensaver_t, reads_the_lock_from_the_tools_first_line_and_kills_a_hanging_tool) {
    struct case_t {
        const char* name;
        const char* time_body;
        bool locked;
    };
    const case_t cases[] = {
        {"locked", "printf '  screen locked since 10:00\\n'; exit 0", true},
        {"blanked only", "echo 'screen blanked since 10:00'", false},
        {"locked but failing", "echo 'screen locked since 10:00'; exit 1", false},
        {"nothing", "true", false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir_t dir;
        xscreensaver_t saver(stub_tool(dir, c.time_body));
        ASSERT_TRUE(saver.is_connected());
        EXPECT_EQ(saver.is_active(), c.locked);
        EXPECT_TRUE(saver.lock());  // a later lock still runs the tool
    }
    test::temp_dir_t dir;
    xscreensaver_t hanging(stub_tool(dir, "exec sleep 60"));
    const uint64_t start = base::monotonic_ms();
    EXPECT_FALSE(hanging.is_active());
    EXPECT_LT(base::monotonic_ms() - start, 2000u + 3000u);

    xscreensaver_t missing(dir.file("no-such-tool"));
    EXPECT_FALSE(missing.is_connected());
    EXPECT_FALSE(missing.lock());
}

}  // namespace
}  // namespace desktop
