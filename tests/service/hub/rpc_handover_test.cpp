// A virtual socket whose first message is not a session request belongs
// to the component framework's RPC service, never to the admission gates.
#include <gtest/gtest.h>

#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::viewer_t;

TEST(rpc_handover, a_first_message_other_than_a_session_request_goes_to_the_rpc_service) {
    served_t served;
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.connect());
        const std::vector<uint8_t> record{0x42, 1, 2};
        v.send_raw(record.data(), uint32_t(record.size()), 3);
        // The RPC service takes no connection yet, so the socket closes.
        EXPECT_TRUE(v.closed_by_service()) << served.trace.contents();
    });
    EXPECT_TRUE(served.trace.contains("a connection whose first message is"))
        << served.trace.contents();
    EXPECT_TRUE(served.trace.contains("no session request: no service takes it"));
    EXPECT_EQ(served.hub().session_count(), 0u);
}

}  // namespace
}  // namespace service
