// A virtual socket whose first record is not a session request belongs to
// the component framework's RPC service, never to the admission gates;
// the RPC service takes only a handshake, and only from a peer the socket
// proves.
#include <gtest/gtest.h>

#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::viewer_t;

TEST(rpc_handover, a_first_record_other_than_a_handshake_closes_the_socket) {
    served_t served;
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.connect());
        const std::vector<uint8_t> record{0x42, 1, 2};
        v.send_raw(record.data(), uint32_t(record.size()), 3);
        EXPECT_TRUE(v.closed_by_service()) << served.trace.contents();
    });
    EXPECT_TRUE(served.trace.contains("no session request: no service takes it"));
    EXPECT_EQ(served.hub().session_count(), 0u);
}

// The viewer reaches the service by address: its socket proves no client
// ID, so whatever its handshake claims, it is answered "rejected".
TEST(rpc_handover, a_handshake_over_a_socket_without_client_id_is_rejected) {
    served_t served;
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.connect());
        const std::vector<uint8_t> request{0xff, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
        v.send_raw(request.data(), uint32_t(request.size()), 3);
        auto answer = v.next_record();
        ASSERT_TRUE(answer) << served.trace.contents();
        ASSERT_EQ(answer->bytes.size(), 18u);
        EXPECT_EQ(answer->bytes.data()[0], 0xff);
        EXPECT_EQ(answer->bytes.data()[1], 3) << "rejected";
        EXPECT_TRUE(v.closed_by_service());
    });
    EXPECT_TRUE(served.trace.contains("the socket proves no client ID")) << served.trace.contents();
    EXPECT_EQ(served.hub().session_count(), 0u);
}

}  // namespace
}  // namespace service
