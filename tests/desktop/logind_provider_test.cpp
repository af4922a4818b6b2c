// The logind provider and the login1 clients against desktop_fake_bus.
#include "desktop/logind_provider.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/time/clock.h"
#include "desktop/login1_client.h"
#include "tests/desktop/fake_bus.h"
#include "tests/support/manual_clock.h"
#include "tests/support/trace_capture.h"

namespace desktop {
namespace {

using test::fake_bus_t;
using test::pump_until;

const char* const c2 = "/org/freedesktop/login1/session/c2";

struct counting_listener_t : base::i_session_listener_t {
    void on_session_changed() override { ++calls; }
    std::atomic<int> calls{0};
};

TEST(dbus_object_t, a_session_number_is_the_hash_of_its_path) {
    EXPECT_EQ(dbus_object_t::path_id(c2), 1845376424u);
    dbus_object_t a(c2), b(c2), other("/org/freedesktop/login1/session/c3");
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a.id(), other.id());
}

struct candidate_case_t {
    const char* name;
    const char* fields;  // after "session c2 uid=1000 display=:7 active=1 "
    bool passes;
};

TEST(logind_provider_t, only_an_active_local_console_session_on_a_seat_becomes_active) {
    const candidate_case_t cases[] = {
        {"remote", "remote=1 tty=tty7", false},
        {"opened by su", "service=su tty=tty7", false},
        {"opened by sudo", "service=sudo", false},
        {"no seat", "seat= tty=tty7", false},
        {"pseudo-terminal", "tty=pts/0", false},
        {"inactive", "active=0 tty=tty7", false},
        {"virtual console", "tty=tty2", true},
        {"device path", "tty=/dev/tty7", true},
        {"no tty", "tty=", true},
        {"service Su is not su", "service=Su", true},
    };
    for (const candidate_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        fake_bus_t fake;
        ASSERT_TRUE(fake.ready());
        fake.command(std::string("session c2 uid=1000 display=:7 active=1 ") + c.fields);
        logind_provider_t provider(fake.connection(), false);
        EXPECT_TRUE(provider.is_available());
        EXPECT_EQ(provider.current_session(), c.passes ? 1845376424u : 0xffffffffu);
        EXPECT_EQ(provider.active_user(), c.passes ? 1000 : -1);
        EXPECT_EQ(provider.display_name(), c.passes ? ":7" : "");
    }
}

TEST(logind_provider_t, answers_the_greeter_and_wayland_sessions_by_their_kind) {
    fake_bus_t fake;
    ASSERT_TRUE(fake.ready());
    fake.command(
        "session c2 uid=115 display=:0 active=1 tty=tty1 class=greeter service=lightdm-greeter");
    {
        logind_provider_t provider(fake.connection(), true);
        EXPECT_TRUE(provider.is_greeter_session());
        EXPECT_EQ(provider.active_user(), 115);
        EXPECT_TRUE(provider.is_x11_session());
        EXPECT_FALSE(provider.is_wayland_session());
        EXPECT_EQ(provider.seat_id(), "seat0");
        EXPECT_EQ(provider.xdg_session_id(), "c2");
        EXPECT_TRUE(provider.can_lock_session());
    }
    fake.command("session c2 type=wayland class=user");
    logind_provider_t provider(fake.connection(), true);
    EXPECT_FALSE(provider.is_greeter_session());
    EXPECT_TRUE(provider.is_wayland_session());
    EXPECT_FALSE(provider.is_x11_session());
    EXPECT_FALSE(provider.is_x11_session_quick());
}

TEST(logind_provider_t, a_rescan_takes_the_later_of_two_seats_and_tells_once_per_change) {
    fake_bus_t fake;
    ASSERT_TRUE(fake.ready());
    fake.command("session c2 uid=1000 display=:0 active=1 tty=tty7 seat=seat0");
    fake.command("session c3 uid=1001 display=:1 active=1 tty=tty8 seat=seat1");
    logind_provider_t provider(fake.connection(), true);
    counting_listener_t listener;
    provider.add_listener(&listener);
    EXPECT_EQ(provider.active_user(), 1001);
    EXPECT_EQ(provider.display_name(), ":1");

    // c3 logs out: the next rescan (one interval later) falls back to c2.
    fake.command("remove c3");
    ASSERT_TRUE(test::wait_until([&] { return provider.active_user() == 1000; }));
    EXPECT_EQ(listener.calls.load(), 1);
    EXPECT_EQ(provider.current_session(), dbus_object_t::path_id(c2));
    provider.remove_listener(&listener);
}

TEST(logind_provider_t, signals_move_the_active_session_and_tell_every_change) {
    fake_bus_t fake;
    ASSERT_TRUE(fake.ready());
    fake.command("session c2 uid=1000 display=:0 active=1 tty=tty7");
    logind_provider_t provider(fake.connection(), false);
    counting_listener_t listener;
    provider.add_listener(&listener);
    EXPECT_EQ(provider.current_session(), dbus_object_t::path_id(c2));

    // A user switch: c3 logs in on the same seat and becomes active.
    fake.command("session c3 uid=1001 display=:1 active=0 tty=tty8");
    fake.command("activate c3");
    ASSERT_TRUE(pump_until([&] { return provider.active_user() == 1001; }));
    fake.barrier();
    EXPECT_EQ(listener.calls.load(), 1);

    // Back to c2. The signals carry Active: the switch asks logind nothing.
    fake.forget_calls();
    fake.command("activate c2");
    ASSERT_TRUE(pump_until([&] { return provider.active_user() == 1000; }));
    fake.barrier();
    EXPECT_EQ(listener.calls.load(), 2);
    EXPECT_EQ(fake.count_calls("call Get "), 0u);

    // An Active notice with the value already known changes nothing.
    fake.command("emit-active c2");
    fake.barrier();
    EXPECT_EQ(listener.calls.load(), 2);

    // c2 logs out while c3 is in the background: none passes, so no
    // session is active, and the listeners hear of it.
    fake.command("remove c2");
    ASSERT_TRUE(pump_until([&] { return listener.calls.load() == 3; }));
    EXPECT_EQ(provider.current_session(), 0xffffffffu);
    EXPECT_EQ(provider.display_name(), "");
    EXPECT_EQ(provider.active_user(), -1);
    EXPECT_FALSE(provider.lock_session());
    provider.remove_listener(&listener);
}

TEST(logind_provider_t, a_session_announced_twice_keeps_one_client) {
    fake_bus_t fake;
    ASSERT_TRUE(fake.ready());
    fake.command("session c2 uid=1000 display=:0 active=1 tty=tty7");
    logind_provider_t provider(fake.connection(), false);
    const uint64_t made = login1_session_client_t::made_count();
    test::trace_capture_t trace;
    fake.command("announce c2");
    fake.barrier();
    EXPECT_EQ(login1_session_client_t::made_count(), made);
    EXPECT_TRUE(trace.contains("announced again"));
    EXPECT_EQ(provider.current_session(), dbus_object_t::path_id(c2));

    // A rescan of an unchanged list makes no client either.
    test::manual_clock_t clock;
    logind_provider_t rescanning(fake.connection(), true, &clock);
    const uint64_t after_first = login1_session_client_t::made_count();
    clock.advance_ms(int64_t(logind_provider_t::rescan_interval_ms));
    EXPECT_EQ(rescanning.current_session(), dbus_object_t::path_id(c2));
    EXPECT_EQ(rescanning.rescans(), 2u);
    EXPECT_EQ(login1_session_client_t::made_count(), after_first);
}

TEST(login1_session_client_t, a_failing_get_falls_back_to_the_value_last_seen) {
    fake_bus_t fake;
    ASSERT_TRUE(fake.ready());
    fake.command("session c2 uid=1000 display=:7 active=1 tty=tty7 seat=");
    base::ref_ptr_t<login1_session_client_t> client(
        new login1_session_client_t(fake.connection(), c2));
    ASSERT_TRUE(client->is_connected());
    fake.command("fail Get");
    test::trace_capture_t trace;
    bool active = false;
    EXPECT_TRUE(client->is_active(active));
    EXPECT_TRUE(active);
    EXPECT_EQ(trace.count("Active of " + std::string(c2)), 1u);
    // What a session keeps for its life is not asked again.
    fake.forget_calls();
    std::string display = "untouched", seat = "untouched";
    EXPECT_TRUE(client->display(display));
    EXPECT_EQ(display, ":7");
    EXPECT_TRUE(client->seat(seat));
    EXPECT_EQ(seat, "");
    EXPECT_TRUE(fake.calls().empty());

    base::ref_ptr_t<login1_session_client_t> unknown(
        new login1_session_client_t(fake.connection(), "/org/freedesktop/login1/session/none"));
    std::string text = "untouched";
    EXPECT_FALSE(unknown->display(text));
    EXPECT_EQ(text, "untouched");
}

TEST(login1_manager_client_t, reboot_is_offered_for_yes_and_challenge_only) {
    fake_bus_t fake;
    ASSERT_TRUE(fake.ready());
    login1_manager_client_t manager(fake.connection());
    const std::pair<const char*, bool> answers[] = {
        {"yes", true}, {"Challenge", true}, {"CHALLENGE", true}, {"na", false}, {"no", false}};
    for (const auto& [answer, offered] : answers) {
        fake.command(std::string("canreboot ") + answer);
        EXPECT_EQ(manager.can_reboot(), offered) << answer;
    }
    fake.command("fail CanReboot");
    test::trace_capture_t trace;
    EXPECT_FALSE(manager.can_reboot());
    EXPECT_EQ(trace.lines(), 0u);
    EXPECT_TRUE(manager.reboot());
    EXPECT_EQ(fake.count_calls("call Reboot"), 1u);

    std::vector<std::string> paths{"stale"};
    EXPECT_TRUE(manager.list_sessions(paths));
    EXPECT_TRUE(paths.empty());
}

TEST(logind_provider_t, a_hanging_logind_holds_no_caller_beyond_the_time_out) {
    fake_bus_t fake;
    ASSERT_TRUE(fake.ready());
    fake.command("session c2 uid=1000 display=:0 active=1 tty=tty7");
    test::manual_clock_t clock;
    logind_provider_t provider(fake.connection(), true, &clock);
    ASSERT_EQ(provider.active_user(), 1000);
    fake.command("delay * 10000");
    clock.advance_ms(int64_t(logind_provider_t::rescan_interval_ms));

    std::atomic<uint64_t> slowest{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                const uint64_t start = base::monotonic_ms();
                (void)provider.current_session();
                const uint64_t took = base::monotonic_ms() - start;
                uint64_t seen = slowest.load();
                while (took > seen && !slowest.compare_exchange_weak(seen, took)) {}
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_LE(slowest.load(), 2100u + 1000u);  // the time-out, and a loaded machine's slack
    // The failed list keeps what the last scan found.
    EXPECT_EQ(provider.active_user(), 1000);
    EXPECT_LE(provider.rescans(), 2u + (slowest.load() / logind_provider_t::rescan_interval_ms));
}

}  // namespace
}  // namespace desktop
