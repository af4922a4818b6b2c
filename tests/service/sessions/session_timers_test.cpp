// The session's long timers at their real lengths: the service's scheduler
// clock is moved ahead, so a test proves that 595 s of authentication and
// 55 s of waiting for the backend are what the session waits, and what
// their expiry does, without waiting for them.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "fiber/scheduler.h"
#include "ipc/session_packets.h"
#include "prot/setup_packets.h"
#include "service/admission/session_auth.h"
#include "service/hub/raw_packets.h"
#include "service/sessions/service_session.h"
#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/temp_dir.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::password;
using viewing::prove;
using viewing::request;
using viewing::viewer_t;

// Moves the service's clock `ms` ahead; returns when the timers due then
// have fired and their fibers have run.
void skip(served_t& served, uint64_t ms) {
    served.hub().scheduler()->skip_ahead(ms);
    EXPECT_TRUE(::test::wait_for_loop_passes(*served.hub().scheduler()));
}

// Waits for the service's log line that follows the start of a timer.
bool armed(served_t& served, const char* line) {
    if (!::test::fiber_wait_until([&] { return served.trace.contains(line); }))
        return false;
    // The line and the timer's start come in one run of the session fiber.
    return ::test::wait_for_loop_passes(*served.hub().scheduler());
}

// The local user never decides: 595 s after authentication began the
// peer hears (5, 1) and the backend (0, 4); a second earlier nothing has
// happened.
TEST(session_timers, authentication_ends_after_595_seconds) {
    ::test::temp_dir_t folder;
    const std::string backend_log = folder.file("standin.log");
    setenv("QX_STANDIN_LOG", backend_log.c_str(), 1);
    served_t served([](app::config_store_t& store) {
        EXPECT_TRUE(
            store.set_text(app::config_layer_system, "qx.security.interactive_access", "0"));
    });
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(71)));
        ASSERT_TRUE(armed(served, "authentication with flags")) << served.trace.contents();
        skip(served, auth_timer_ms - 1000);
        EXPECT_EQ(v.end_code(500), -1) << "one second early";
        EXPECT_EQ(served.hub().session_count(), 1u);
        skip(served, 1500);
        EXPECT_EQ(v.end_code(), 1) << served.trace.contents();
    });
    EXPECT_TRUE(served.trace.contains("authentication timed out")) << served.trace.contents();
    unsetenv("QX_STANDIN_LOG");
    EXPECT_TRUE(::test::wait_for_file_text(backend_log, "standin: result"));
    const std::string told = ::test::read_file(backend_log);
    EXPECT_NE(told.find("standin: result result_timeout"), std::string::npos) << told;
}

// The backend wait ends 55 s after the last step, with (5, 2), and not a
// second earlier: a stand-in that never answers the session description,
// and a program that runs but never registers (the connect's wait).
TEST(session_timers, the_backend_is_given_up_after_55_seconds) {
    ::test::temp_dir_t folder;
    const std::string mute = folder.file("mute_backend");
    ::test::write_file(mute, "#!/bin/sh\nexec sleep 30\n");
    ASSERT_EQ(chmod(mute.c_str(), 0700), 0);
    struct row_t {
        const char* name;
        const char* mode;     // of the stand-in
        std::string program;  // empty: the stand-in
        const char* armed;    // the line after the timer's start
    } rows[] = {
        {"silent stand-in", "silent", "", "has the session's description"},
        {"never listens", "", mute, "session - backend "},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        setenv("QX_STANDIN_MODE", row.mode, 1);
        served_t served(with_password, row.program);
        as_viewer([&] {
            viewer_t v(served.port());
            ASSERT_TRUE(v.open(request(72)));
            bool accepted = false;
            ASSERT_TRUE(prove(v, password, &accepted));
            ASSERT_TRUE(accepted) << served.trace.contents();
            ASSERT_TRUE(armed(served, row.armed)) << served.trace.contents();
            skip(served, service_session_t::admission_timer_ms - 1000);
            EXPECT_EQ(v.end_code(500), -1) << "one second early";
            skip(served, 1500);
            EXPECT_EQ(v.end_code(), 2) << served.trace.contents();
        });
        unsetenv("QX_STANDIN_MODE");
        EXPECT_TRUE(served.trace.contains("the backend did not answer in time"))
            << served.trace.contents();
        // The mute program goes with its row.
        const std::string text = served.trace.contents();
        const size_t at = text.find("started as pid ");
        if (!row.program.empty() && at != std::string::npos)
            kill(pid_t(std::atoi(text.c_str() + at + 15)), SIGKILL);
    }
}

// A code request, first or repeated, does not stretch the call: the
// authentication's 595 s still bound it while a code is awaited (the
// code's own timer runs 601 s on its first start, 600 s later).
TEST(session_timers, a_pending_code_ends_with_the_authentication_timer) {
    struct row_t {
        const char* name;
        int wrong_codes;  // sent before the clock moves
    } rows[] = {{"first request", 0}, {"asked again", 1}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        served_t served(with_two_factor);
        as_viewer([&] {
            viewer_t v(served.port());
            ASSERT_TRUE(v.open(request(73)));
            ASSERT_TRUE(prove(v, password, nullptr));
            ASSERT_TRUE(v.next<sess_raw_4a_t>()) << served.trace.contents();
            for (int i = 0; i < row.wrong_codes; ++i) {
                v.send(prot::sess_pkt_4b_t("000000"));
                ASSERT_TRUE(v.next<sess_raw_4a_t>()) << served.trace.contents();
            }
            skip(served, auth_timer_ms - 1000);
            EXPECT_EQ(v.end_code(500), -1) << "one second early";
            EXPECT_EQ(served.hub().session_count(), 1u);
            skip(served, 1500);
            EXPECT_EQ(v.end_code(), 1) << served.trace.contents();
        });
        EXPECT_TRUE(served.trace.contains("authentication timed out")) << served.trace.contents();
        EXPECT_FALSE(served.trace.contains("admitted with outcome")) << served.trace.contents();
    }
}

}  // namespace
}  // namespace service
