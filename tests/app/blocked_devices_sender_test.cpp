#include "app/roles/blocked_devices_sender.h"

#include <gtest/gtest.h>

#include "tests/prot/packet_wire.h"

namespace app {
namespace {

using test::bytes_t;

TEST(blocked_devices_sender_t, every_change_goes_out_as_ipc_0x4a) {
    test::memory_parent_t channel;
    blocked_devices_sender_t sender(channel);
    sender.on_blocked_devices({6, 7});
    sender.on_blocked_devices({});
    ASSERT_EQ(channel.sent.size(), 2u);
    EXPECT_EQ(channel.sent[0], (bytes_t{0x4a, 0, 0, 0, 2, 0, 0, 0, 6, 0, 0, 0, 7}));
    EXPECT_EQ(channel.sent[1], (bytes_t{0x4a, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace app
