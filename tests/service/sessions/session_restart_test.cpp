// A running session follows the local user into another desktop session:
// the backend reports the switch, the old backend stops, the session waits
// for the provider's active desktop session to change, starts a backend
// there, attaches it and goes on once the peer agrees.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/system/session_provider.h"
#include "desktop/logind_provider.h"
#include "ipc/session_packets.h"
#include "prot/setup_packets.h"
#include "tests/desktop/fake_bus.h"
#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"
#include "tests/support/fiber_wait.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::same_record;
using viewing::viewer_t;

// logind stands in on a private system bus: the hub asks it (rescanning,
// as a service does), and so does every stand-in backend the hub starts,
// which registers in the desktop session it finds there.
struct fake_logind_t {
    fake_logind_t() {
        EXPECT_TRUE(fake.ready());
        fake.command("session c2 uid=" + std::to_string(getuid()) +
                     " display=:7 active=1 tty=tty7");
        setenv("DBUS_SYSTEM_BUS_ADDRESS", fake.bus().address().c_str(), 1);
        base::session_provider_set(&provider);
    }
    ~fake_logind_t() {
        base::session_provider_set(previous);
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    // The user switches to a new desktop session c3.
    void switch_to_c3(const std::string& type = "x11") {
        fake.command("session c3 uid=" + std::to_string(getuid()) +
                     " display=:8 active=0 tty=tty8 type=" + type);
        fake.command("activate c3");
    }
    static uint32_t c3() {
        return desktop::dbus_object_t::path_id("/org/freedesktop/login1/session/c3");
    }

    ::test::fake_bus_t fake{"login1"};
    desktop::logind_provider_t provider{fake.connection(), true};
    base::session_provider_t* previous = base::session_provider_get();
};

// A running session by password whose backends follow the fake logind,
// with the restart's pauses shortened.
struct switching_t {
    // The polls for the new desktop session last 7.5 s in all: the switch
    // comes 100 ms in, which a loaded machine may stretch by seconds.
    fast_backend_waits_t fast{4};
    served_t served{with_password};
    // After the hub's own provider: it takes that one's place.
    fake_logind_t logind;
};

// The backend reports a user switch; the peer hears 0x18 kind 2.
void report_user_switch(served_t& served, viewer_t& v) {
    const std::vector<uint8_t> switched{0x45};
    v.send_raw(switched.data(), 1, 5);
    auto notice = v.next<prot::sess_pkt_18_t>();
    ASSERT_TRUE(notice) << served.trace.contents();
    EXPECT_EQ(notice->kind, 2);
}

// The user switches to desktop session c3: the peer hears 0x18 kind
// 2, then the new backend's capability words and 0x18 kind 3; its kind 4
// makes the session go on through the backend of the new desktop session.
TEST(session_restart, follows_the_user_into_another_desktop_session) {
    switching_t s;
    served_t& served = s.served;
    const std::string other = std::to_string(fake_logind_t::c3());
    as_viewer([&] {
        viewer_t v(served.port());
        admit(served, v, 81);
        report_user_switch(served, v);
        // A few polls find nothing new (real time passes between polls);
        // then the user's session comes up.
        ::test::fiber_pause_ms(100);
        s.logind.switch_to_c3();
        ASSERT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
        auto ask = v.next<prot::sess_pkt_18_t>();
        ASSERT_TRUE(ask) << served.trace.contents();
        EXPECT_EQ(ask->kind, 3);
        v.send(prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_backend_back));
        const std::vector<uint8_t> record{0x42, 9, 9};
        v.send_raw(record.data(), uint32_t(record.size()), 5);
        EXPECT_TRUE(same_record(v.next_record(), record, 5)) << served.trace.contents();
        v.send(prot::sess_end_pkt_t(desk_rt_user_close));
        EXPECT_TRUE(::test::fiber_wait_until([&] { return served.hub().session_count() == 0; }));
    });
    EXPECT_EQ(served.hub().session_count(), 0u) << served.trace.contents();
    EXPECT_TRUE(served.trace.contains("the backend has stopped")) << served.trace.contents();
    EXPECT_TRUE(served.trace.contains("a new backend in desktop session " + other))
        << served.trace.contents();
    EXPECT_TRUE(served.trace.contains("the session goes on with backend"));
    EXPECT_FALSE(served.trace.contains("no other desktop session came up"));
}

// The user's new desktop session runs on another display server: the
// session ends with (5, 18) and no backend is started there.
TEST(session_restart, ends_when_the_new_desktop_session_has_no_x_server) {
    switching_t s;
    served_t& served = s.served;
    as_viewer([&] {
        viewer_t v(served.port());
        admit(served, v, 82);
        s.logind.switch_to_c3("wayland");
        report_user_switch(served, v);
        EXPECT_EQ(v.end_code(), 18) << served.trace.contents();
    });
    EXPECT_TRUE(served.trace.contains("does not run on an X server")) << served.trace.contents();
    EXPECT_FALSE(served.trace.contains("a new backend in desktop session " +
                                       std::to_string(fake_logind_t::c3())));
}

}  // namespace
}  // namespace service
