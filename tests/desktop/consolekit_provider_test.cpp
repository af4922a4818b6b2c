// The ConsoleKit provider and clients against desktop_fake_bus.
#include "desktop/consolekit_provider.h"

#include <atomic>

#include <gtest/gtest.h>

#include "tests/desktop/fake_bus.h"
#include "tests/support/trace_capture.h"

namespace desktop {
namespace {

using test::fake_bus_t;
using test::pump_until;

const char* const ck_c2 = "/org/freedesktop/ConsoleKit/Session_c2";

struct counting_listener_t : base::i_session_listener_t {
    void on_session_changed() override { ++calls; }
    std::atomic<int> calls{0};
};

TEST(consolekit_provider_t, answers_only_a_local_active_session_with_a_display) {
    struct case_t {
        const char* name;
        const char* session;  // "" for no session at all
        uint32_t id;
        int64_t user;
        const char* display;
    };
    const uint32_t c2 = dbus_object_t::path_id(ck_c2);
    const case_t cases[] = {
        {"no seats", "", 0xffffffffu, -1, ""},
        {"local X11", "session c2 uid=1000 display=:0 active=1", c2, 1000, ":0"},
        {"remote", "session c2 uid=1000 display=:0 active=1 remote=1", 0xffffffffu, -1, ""},
        {"text console", "session c2 uid=1000 display= active=1 tty=tty2", 0xffffffffu, -1, ""},
        {"inactive", "session c2 uid=1000 display=:0 active=0", 0xffffffffu, -1, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        fake_bus_t fake("consolekit");
        ASSERT_TRUE(fake.ready());
        if (*c.session)
            fake.command(c.session);
        consolekit_provider_t provider(fake.connection(), true);
        EXPECT_TRUE(provider.is_available());
        EXPECT_EQ(provider.current_session(), c.id);
        EXPECT_EQ(provider.active_user(), c.user);
        EXPECT_EQ(provider.display_name(), c.display);
        // A text console is no X11 session: there is nothing to show.
        EXPECT_EQ(provider.is_x11_session(), c.id != 0xffffffffu);
        EXPECT_EQ(provider.lock_session(), c.id != 0xffffffffu);
        EXPECT_EQ(provider.seat_id(), "");
    }
}

TEST(consolekit_provider_t, follows_the_seats_signals_without_duplicates) {
    fake_bus_t fake("consolekit");
    ASSERT_TRUE(fake.ready());
    fake.command("session c2 uid=1000 display=:0 active=1");
    consolekit_provider_t provider(fake.connection(), false);
    counting_listener_t listener;
    provider.add_listener(&listener);
    ASSERT_EQ(provider.listed_sessions(), 1u);

    // Announced twice: listed once.
    const uint64_t made = consolekit_session_t::made_count();
    fake.command("announce c2");
    fake.barrier();
    EXPECT_EQ(provider.listed_sessions(), 1u);
    EXPECT_EQ(consolekit_session_t::made_count(), made);

    // A second user logs in on the seat and is switched to.
    fake.command("session c3 uid=1001 display=:1 active=0");
    fake.barrier();
    EXPECT_EQ(provider.listed_sessions(), 2u);
    fake.command("activate c3");
    ASSERT_TRUE(pump_until([&] { return provider.active_user() == 1001; }));
    EXPECT_EQ(listener.calls.load(), 1);

    // An activation notice of the session already held tells nobody.
    fake.command("emit-active c3");
    fake.barrier();
    EXPECT_EQ(listener.calls.load(), 1);

    // A removal notice of a session never listed adds it when it is local.
    fake.command("session c4 uid=1002 display=:2 active=0 quiet=1");
    fake.command("emit-removed c4");
    fake.barrier();
    EXPECT_EQ(provider.listed_sessions(), 3u);
    fake.command("remove c4");
    fake.barrier();
    EXPECT_EQ(provider.listed_sessions(), 2u);
    EXPECT_EQ(listener.calls.load(), 1);

    // The active session logs out: the listeners hear of it.
    fake.command("remove c3");
    ASSERT_TRUE(pump_until([&] { return listener.calls.load() == 2; }));
    EXPECT_EQ(provider.current_session(), 0xffffffffu);
    provider.remove_listener(&listener);
}

TEST(consolekit_manager_t, reboot_is_offered_for_yes_only) {
    fake_bus_t fake("consolekit");
    ASSERT_TRUE(fake.ready());
    consolekit_manager_t manager(fake.connection());
    const std::pair<const char*, bool> answers[] = {
        {"yes", true}, {"YES", true}, {"true", true}, {"challenge", false}, {"na", false}};
    for (const auto& [answer, offered] : answers) {
        fake.command(std::string("canreboot ") + answer);
        EXPECT_EQ(manager.can_reboot(), offered) << answer;
    }
    fake.command("fail CanReboot");
    EXPECT_FALSE(manager.can_reboot());
}

TEST(consolekit_provider_t, is_unavailable_when_consolekit_does_not_answer) {
    fake_bus_t fake("login1");
    ASSERT_TRUE(fake.ready());
    test::trace_capture_t trace;
    consolekit_provider_t provider(fake.connection(), true);
    EXPECT_FALSE(provider.is_available());
    EXPECT_TRUE(trace.contains("GetCurrentSession"));
    EXPECT_EQ(provider.current_session(), 0xffffffffu);
}

}  // namespace
}  // namespace desktop
