// The provider base's listeners, the fallback provider and the choice and
// installation of the process's provider.
#include "base/system/session_provider.h"

#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "desktop/consolekit_provider.h"
#include "desktop/fallback_provider.h"
#include "desktop/logind_provider.h"
#include "desktop/session_provider_scope.h"
#include "tests/desktop/fake_bus.h"
#include "tests/support/env_scope.h"
#include "tests/support/trace_capture.h"

namespace desktop {
namespace {

// A provider whose changes the test triggers.
class manual_provider_t : public base::session_provider_t {
public:
    void change() { notify_listeners(); }
    bool is_available() const override { return available; }
    bool available = true;
};

struct recording_listener_t : base::i_session_listener_t {
    recording_listener_t(std::vector<int>& log, int name) : log_(log), name_(name) {}
    void on_session_changed() override {
        log_.push_back(name_);
        if (on_call)
            on_call();
    }
    std::vector<int>& log_;
    int name_;
    std::function<void()> on_call;
};

TEST(session_provider_t, listeners_are_told_once_each_in_order_and_may_leave_while_told) {
    manual_provider_t provider;
    std::vector<int> log;
    recording_listener_t first(log, 1), second(log, 2), third(log, 3), never(log, 4);
    provider.add_listener(&first);
    provider.add_listener(&second);
    provider.add_listener(&second);  // twice: still once
    provider.add_listener(&third);
    provider.remove_listener(&never);  // never registered: nothing happens
    provider.change();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));

    // Added twice, removed once: gone.
    log.clear();
    provider.remove_listener(&second);
    provider.change();
    EXPECT_EQ(log, (std::vector<int>{1, 3}));

    // The first removes itself while told; the later ones are still told,
    // and it is not told again.
    log.clear();
    first.on_call = [&] { provider.remove_listener(&first); };
    provider.change();
    provider.change();
    EXPECT_EQ(log, (std::vector<int>{1, 3, 3}));
}

TEST(fallback_provider_t, answers_for_the_own_user_or_for_nobody_in_the_service) {
    test::trace_capture_t trace;
    fallback_provider_t own;
    EXPECT_EQ(trace.lines(), 1u) << trace.contents();
    EXPECT_EQ(own.current_session(), uint32_t(getuid()));
    EXPECT_EQ(own.active_user(), int64_t(getuid()));
    EXPECT_TRUE(own.is_x11_session());
    EXPECT_TRUE(own.is_available());
    EXPECT_EQ(own.display_name(), "");
    EXPECT_EQ(own.seat_id(), "");
    EXPECT_EQ(own.xdg_session_id(), "");
    EXPECT_FALSE(own.lock_session());
    EXPECT_FALSE(own.can_lock_session());
    EXPECT_FALSE(own.can_reboot());
    EXPECT_FALSE(own.reboot());

    fallback_provider_t service(false);
    EXPECT_EQ(service.current_session(), base::session_provider_t::no_session);
    EXPECT_EQ(service.active_user(), -1);
    EXPECT_FALSE(service.is_x11_session());
}

TEST(session_provider_scope_t, installs_for_its_lifetime_and_falls_back_when_unavailable) {
    base::session_provider_t* base_provider = base::session_provider_get();
    {
        auto provider = std::make_unique<manual_provider_t>();
        manual_provider_t* raw = provider.get();
        session_provider_scope_t scope(std::move(provider));
        EXPECT_EQ(base::session_provider_get(), raw);
    }
    EXPECT_EQ(base::session_provider_get(), base_provider);
    {
        auto provider = std::make_unique<manual_provider_t>();
        provider->available = false;
        session_provider_scope_t scope(std::move(provider));
        EXPECT_NE(dynamic_cast<fallback_provider_t*>(base::session_provider_get()), nullptr);
        EXPECT_EQ(base::active_session_uid(), int64_t(getuid()));
    }
    {
        session_provider_scope_t scope(nullptr, false);
        EXPECT_EQ(base::active_session_uid(), -1);
    }
    EXPECT_EQ(base::session_provider_get(), base_provider);
}

TEST(install_session_provider, takes_logind_then_consolekit_then_the_fallback) {
    {
        test::fake_bus_t fake("login1,consolekit");
        ASSERT_TRUE(fake.ready());
        fake.command("session c2 uid=1000 display=:0 active=1 tty=tty7");
        auto chosen = choose_session_provider(fake.connection(), true);
        EXPECT_NE(dynamic_cast<logind_provider_t*>(chosen.get()), nullptr);
    }
    {
        test::fake_bus_t fake("consolekit");
        ASSERT_TRUE(fake.ready());
        fake.command("session c2 uid=1000 display=:0 active=1 tty=tty7");
        auto chosen = choose_session_provider(fake.connection(), true);
        ASSERT_NE(dynamic_cast<consolekit_provider_t*>(chosen.get()), nullptr);
        EXPECT_EQ(chosen->active_user(), 1000);
    }
    {
        test::fake_bus_t fake("mate");
        ASSERT_TRUE(fake.ready());
        EXPECT_EQ(choose_session_provider(fake.connection(), true), nullptr);
    }
    EXPECT_EQ(choose_session_provider(nullptr, true), nullptr);

    // No system bus at all: the fallback, with its one warning line.
    test::env_scope_t nowhere("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    for (const bool service : {false, true}) {
        test::trace_capture_t trace;
        auto scope = install_session_provider(true, service);
        EXPECT_NE(dynamic_cast<fallback_provider_t*>(scope->provider()), nullptr);
        EXPECT_TRUE(trace.contains("neither logind nor ConsoleKit answers"));
        EXPECT_EQ(base::active_session_uid(), service ? -1 : int64_t(getuid()));
    }
}

}  // namespace
}  // namespace desktop
