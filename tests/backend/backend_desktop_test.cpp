// The real "quenlix --backend" in a desktop session of a fake logind whose
// private bus is also the session's bus, with a fake MATE screensaver on
// it: the viewer hears lock_desk supported, and without a screensaver it
// hears it not supported; a viewer that asks for the lock on end (option
// 16) leaves the desktop locked through that screensaver.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "desktop/logind_provider.h"
#include "prot/option_packets.h"
#include "service/admission/feature_state.h"
#include "service/admission/permission_names.h"
#include "tests/desktop/fake_bus.h"
#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"
#include "tests/support/env_scope.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/xvfb_server.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::password;
using viewing::prove;
using viewing::request;
using viewing::viewer_t;

// The desktop session c2 of the test's user on the tests' Xvfb, the hub's
// provider asking the fake logind as a service does.
struct desktop_session_t {
    explicit desktop_session_t(const std::string& services) : fake(services) {
        EXPECT_TRUE(fake.ready());
        fake.command("session c2 uid=" + std::to_string(getuid()) +
                     " display=" + ::test::shared_xvfb().display() + " active=1 tty=tty7 type=x11");
        base::session_provider_set(&provider);
    }
    ~desktop_session_t() { base::session_provider_set(previous); }

    ::test::fake_bus_t fake;
    ::test::env_scope_t system_bus{"DBUS_SYSTEM_BUS_ADDRESS", fake.bus().address().c_str()};
    ::test::env_scope_t session_bus{"DBUS_SESSION_BUS_ADDRESS", fake.bus().address().c_str()};
    ::test::env_scope_t desktop{"XDG_CURRENT_DESKTOP", "MATE"};
    desktop::logind_provider_t provider{fake.connection(), true};
    base::session_provider_t* previous = base::session_provider_get();
};

// The state of lock_desk the viewer of a backend in such a session hears.
// The screensaver's answer comes after the session may have started, so
// a first report without support can be followed by one with it: with
// `until_supported` the viewer waits for that one (the first report is
// taken otherwise). With `lock_on_end` the viewer asks for the lock on
// end before it ends the session; `locked` then tells whether the fake
// screensaver was asked to lock.
service::feature_state_t lock_desk_heard(const std::string& services, bool until_supported,
                                         bool lock_on_end = false, bool* locked = nullptr) {
    served_t served(with_password, ::test::helper_path("../app/quenlix"));
    // After the hub's own provider: it takes that one's place.
    desktop_session_t session(services);
    ::test::env_scope_t prefix("QX_PREFIX", served.prefix().c_str());
    ::test::env_scope_t display("DISPLAY", ::test::shared_xvfb().display().c_str());
    ::test::env_scope_t idle("QX_BACKEND_IDLE_MS", "3000");
    service::feature_state_t heard;
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(41, 1, 4, 1 | 32)));
        bool accepted = false;
        ASSERT_TRUE(prove(v, password, &accepted));
        ASSERT_TRUE(accepted) << served.trace.contents();
        const uint32_t wire = prot::feature_wire_number(service::perm_lock_desk);
        bool found = false;
        while (!found) {
            auto state = v.next<prot::sess_feature_state_pkt_t>(30000);
            ASSERT_TRUE(state) << served.trace.contents();
            if (state->feature == wire) {
                heard.assign_bits(state->state);
                found = !until_supported || heard.is_supported();
            }
        }
        EXPECT_TRUE(found) << served.trace.contents();
        if (lock_on_end)
            v.send(prot::sess_option_pkt_t(16, 1));
        v.send(prot::sess_end_pkt_t(desk_rt_user_close));
        EXPECT_TRUE(::test::fiber_wait_until([&] { return served.hub().session_count() == 0; }));
    });
    if (locked)
        *locked = session.fake.wait_line("call Lock /org/mate/ScreenSaver");
    // The backend ends by itself without a session; its files go with the
    // prefix.
    const char* home = getenv("HOME");
    if (home)
        (void)std::system(
            ("rm -rf '" + std::string(home) + "/.quenlix_" + served.prefix().c_str() + "'")
                .c_str());
    return heard;
}

TEST(backend_desktop, the_viewer_hears_lock_desk_supported_where_the_screensaver_answers) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    EXPECT_TRUE(lock_desk_heard("login1,mate", true).is_supported());
    EXPECT_FALSE(lock_desk_heard("login1", false).is_supported());
}

TEST(backend_desktop, a_viewer_that_asks_for_the_lock_on_end_leaves_the_desktop_locked) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    bool locked = false;
    EXPECT_TRUE(lock_desk_heard("login1,mate", true, true, &locked).is_supported());
    EXPECT_TRUE(locked);
}

}  // namespace
}  // namespace service
