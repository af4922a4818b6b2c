// Desktop sessions found for real across the README's two services: a
// private bus stands in as the system bus with a fake logind (or only a
// fake ConsoleKit) listing a session of the test's user on the tests'
// display. B's service keys its backend by that session's number, the
// stand-in backend finds the same session, display and user, and records
// come back through it.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/dbus_object.h"
#include "ipc/session_packets.h"
#include "tests/desktop/fake_bus.h"
#include "tests/service/session_viewer.h"
#include "tests/service/two_services.h"
#include "tests/support/env_scope.h"

namespace service {
namespace {

using two::b_password;
using two::two_services_t;
using viewing::as_viewer;
using viewing::prove;
using viewing::request;
using viewing::same_record;
using viewing::viewer_t;

TEST(desktop_session_two_services, b_serves_the_session_its_logind_or_consolekit_names) {
    struct case_t {
        const char* services;
        const char* session_path;
    };
    const case_t cases[] = {
        {"login1", "/org/freedesktop/login1/session/c2"},
        {"consolekit", "/org/freedesktop/ConsoleKit/Session_c2"},
    };
    const std::string display = ":57";
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.services);
        ::test::fake_bus_t fake(c.services);
        ASSERT_TRUE(fake.ready());
        fake.command("session c2 uid=" + std::to_string(getuid()) + " display=" + display +
                     " seat=seat0 tty=tty7 type=x11 class=user service=lightdm remote=0 active=1");
        ::test::env_scope_t bus("QX_TEST_SYSTEM_BUS", fake.bus().address().c_str());
        const uint32_t number = desktop::dbus_object_t::path_id(c.session_path);
        if (std::string(c.services) == "login1") {
            EXPECT_EQ(number, 1845376424u);
        }

        two_services_t s(false);
        ASSERT_TRUE(s.ready());
        as_viewer([&] {
            viewer_t v(s.b().port());
            ASSERT_TRUE(v.open(request(s.a().id()))) << s.traces();
            bool accepted = false;
            ASSERT_TRUE(prove(v, b_password, &accepted)) << s.traces();
            ASSERT_TRUE(accepted) << s.traces();
            ASSERT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << s.traces();
            const std::vector<uint8_t> record{0x42, 7, 7};
            v.send_raw(record.data(), uint32_t(record.size()), 5);
            EXPECT_TRUE(same_record(v.next_record(), record, 5)) << s.traces();
        });
        const std::string expected = "standin: desktop session " + std::to_string(number) +
                                     " display " + display + " user " + std::to_string(getuid());
        EXPECT_NE(s.b().trace().find(expected), std::string::npos) << s.traces();
    }
}

}  // namespace
}  // namespace service
