// The real "quenlix --backend" started by an in-process service for a
// viewer admitted by password: the viewer hears the backend's capability
// word and the seventeen permission states, and its text reaches a window
// on the backend's display.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "ipc/namespace.h"
#include "prot/capability_record.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"
#include "tests/support/child_process.h"
#include "tests/support/fiber_wait.h"
// Xlib last: its macros clash with GoogleTest.
#include "tests/input/x_fixture.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::password;
using viewing::prove;
using viewing::request;
using viewing::viewer_t;

TEST(backend_process, a_password_viewer_gets_states_and_types_into_the_backends_display) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    const std::string program = ::test::helper_path("../app/quenlix");
    served_t served(with_password, program);
    // The backend finds this service's namespace and serves this display.
    setenv("QX_PREFIX", served.prefix().c_str(), 1);
    setenv("DISPLAY", ::test::shared_xvfb().display().c_str(), 1);
    setenv("QX_BACKEND_IDLE_MS", "3000", 1);
    as_viewer([&] {
        viewer_t v(served.port());
        // deskrt and input.
        ASSERT_TRUE(v.open(request(41, 1, 4, 1 | 32)));
        bool accepted = false;
        ASSERT_TRUE(prove(v, password, &accepted));
        ASSERT_TRUE(accepted) << served.trace.contents();
        auto backend = v.next<ipc::session_peer_features_pkt_t>();
        ASSERT_TRUE(backend) << served.trace.contents();
        // The direct connection carries no option bit 2: restart, tunnels
        // and privacy are not offered, session recording is blocked.
        const uint64_t without = uint64_t(1) << 14 | uint64_t(1) << 24 | uint64_t(1) << 25;
        EXPECT_EQ(backend->caps.caps, (prot::own_capabilities().caps & ~without) | uint64_t(1)
                                                                                       << 40);
        std::vector<uint32_t> features;
        while (features.size() < 17) {
            auto state = v.next<prot::sess_feature_state_pkt_t>(30000);
            if (!state)
                break;
            features.push_back(state->feature);
        }
        EXPECT_EQ(features, (std::vector<uint32_t>{4, 2, 3, 7, 1, 9, 10, 11, 12, 13, 15, 14, 16, 8,
                                                   17, 18, 19}))
            << served.trace.contents();
        v.send(prot::sess_text_input_pkt_t(1, "Grüße €"));
        EXPECT_TRUE(::test::fiber_wait_until([&] { return recorder.text() == "Grüße €"; }))
            << recorder.text() << served.trace.contents();
        v.send(prot::sess_end_pkt_t(desk_rt_user_close));
        EXPECT_TRUE(::test::fiber_wait_until([&] { return served.hub().session_count() == 0; }));
    });
    EXPECT_EQ(served.hub().session_count(), 0u);
    // Without a session the backend ends by itself; its row goes with it.
    bool ended = false;
    as_viewer([&] {
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open_existing(served.prefix(), false));
        ended = ::test::fiber_wait_until([&] {
            const base::process_handle_t row =
                space.find_process(ipc::process_kind_t::backend, ipc::any_session);
            return row.pid <= 0 || !base::process_is_alive(row);
        });
    });
    EXPECT_TRUE(ended) << "the backend outlived its idle limit";
    // What the backend kept under this test's prefix.
    const char* home = getenv("HOME");
    if (home && ended)
        (void)std::system(
            ("rm -rf '" + std::string(home) + "/.quenlix_" + served.prefix().c_str() + "'")
                .c_str());
    unsetenv("QX_PREFIX");
    unsetenv("QX_BACKEND_IDLE_MS");
}

}  // namespace
}  // namespace service
