// The session's start and end as they share the GUI thread with other
// sessions: the screen is built while the admission is still on its way,
// and a teardown waiting for the display holds up no other session.
#include <gtest/gtest.h>

#include "backend/backend_session.h"
#include "backend/desk_channel.h"
#include "base/errors/result.h"
#include "tests/backend/session_fixture.h"
#include "tests/support/wait.h"

namespace session {
namespace {

using test::described_t;
using test::grant_name;
using test::grant_user;
using test::peer_id;
using ::test::wait_until;

constexpr uint32_t all_channels = 61;
constexpr uint32_t without_desktop = all_channels & ~backend_session_t::channel_deskrt;

struct backend_start_end_test : ::testing::Test {
    ::test::name_scope_t names{"qxs"};
};

TEST_F(backend_start_end_test, the_screen_built_before_the_admission_is_the_one_that_runs) {
    described_t t(names);
    t.app.with_screen = true;
    ASSERT_TRUE(t.open());
    // Described but not yet admitted: the capture and its channel exist,
    // made off the GUI thread, and nothing streams.
    ASSERT_TRUE(wait_until([&] { return t.app.captures.made.load() == 1; }));
    EXPECT_FALSE(t.app.captures.made_on_gui.load());
    EXPECT_EQ(t.session->state(), backend_session_t::state_new);
    EXPECT_EQ(t.session->screen_channel(), nullptr);
    ASSERT_TRUE(t.run());
    ASSERT_NE(t.session->screen_channel(), nullptr);
    EXPECT_TRUE(t.session->screen_channel()->has_monitor());
    EXPECT_EQ(t.app.captures.made.load(), 1);
    EXPECT_EQ(t.app.captures.alive.load(), 1);
    t.session->end_session(desk_rt_session_ended);
    ASSERT_TRUE(t.app.wait_empty());
    EXPECT_EQ(t.app.captures.alive.load(), 0);
}

TEST_F(backend_start_end_test, a_screen_built_for_nothing_goes_with_the_session) {
    struct case_t {
        const char* name;
        uint32_t described;  // the channels of the description
        bool admitted;       // else the session ends before its admission
        uint32_t granted;    // the channels of the admission
    };
    const case_t cases[] = {
        {"admitted without the desktop", all_channels, true, without_desktop},
        {"ended before the admission", all_channels, false, 0},
        {"described without the desktop", without_desktop, true, without_desktop},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::name_scope_t scope{"qxs"};
        described_t t(scope);
        t.app.with_screen = true;
        ASSERT_TRUE(t.open(peer_id, c.described));
        if (c.admitted) {
            const size_t from = t.svc.events().size();
            t.svc.admit(grant_user, {}, 1, c.granted);
            ASSERT_GE(t.svc.wait_for("06", from), 0);
            t.app.on_gui([] {});
            EXPECT_EQ(t.session->state(), backend_session_t::state_running);
            EXPECT_EQ(t.session->screen_channel(), nullptr);
            EXPECT_TRUE(wait_until([&] { return t.app.captures.alive.load() == 0; }));
        }
        t.session->end_session(desk_rt_session_ended);
        ASSERT_TRUE(t.app.wait_empty());
        EXPECT_EQ(t.app.captures.alive.load(), 0);
    }
}

TEST_F(backend_start_end_test, a_teardown_waiting_for_the_display_holds_up_no_other_start) {
    described_t t(names);
    t.app.with_screen = true;
    ASSERT_TRUE(t.open());
    ASSERT_TRUE(t.run());
    // The first session's teardown stops in its capture's stop.
    t.app.captures.hold_stops(true);
    t.session->end_session(desk_rt_session_ended);
    ASSERT_TRUE(t.app.captures.wait_stop_held());

    test::service_end_t second(names, t.app.pool());
    ASSERT_TRUE(t.app.create_session());
    backend_session_t* next = t.app.last_session();
    ASSERT_NE(next, t.session);
    second.start();
    second.describe(peer_id, all_channels);
    ASSERT_GE(second.wait_for("2c 2"), 0);
    second.answer_record();
    ASSERT_GE(second.wait_for("0c"), 0);
    second.admit(grant_user, {});
    // The states reach the viewer while the other teardown still waits.
    EXPECT_GE(second.wait_for("06"), 0);
    EXPECT_TRUE(wait_until([&] { return next->state() == backend_session_t::state_running; }));
    EXPECT_EQ(t.app.session_count(), 2u);

    t.app.captures.hold_stops(false);
    EXPECT_TRUE(wait_until([&] { return t.app.session_count() == 1; }));
    EXPECT_EQ(t.app.gone.load(), 1);
    next->end_session(desk_rt_session_ended);
    ASSERT_TRUE(t.app.wait_empty());
    EXPECT_EQ(t.app.captures.alive.load(), 0);
}

TEST_F(backend_start_end_test, an_admission_behind_the_end_routine_activates_nothing) {
    described_t t(names);
    t.app.with_screen = true;
    ASSERT_TRUE(t.open());
    size_t from = 0;
    {
        // The end routine, then the activation, wait behind the hold; the
        // teardown then runs on its own thread while the activation's turn
        // comes on the GUI thread.
        test::fake_app_t::gui_hold_t hold(t.app);
        t.session->end_session(desk_rt_session_ended);
        from = t.svc.events().size();
        t.svc.admit(grant_name, "_full_access");
        // The grant's profile report: the activation is posted.
        ASSERT_GE(t.svc.wait_for("2c 0", from), 0);
    }
    ASSERT_TRUE(t.app.wait_empty());
    for (const std::string& e : t.svc.events())
        EXPECT_TRUE(e.rfind("06", 0) != 0 && e.rfind("0f", 0) != 0) << e;
    EXPECT_EQ(t.app.captures.alive.load(), 0);
}

}  // namespace
}  // namespace session
