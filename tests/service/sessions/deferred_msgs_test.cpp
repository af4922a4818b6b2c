// The messages a session puts aside before admission: order kept, and a
// cap on count and bytes that a flooding peer runs into.
#include "service/sessions/deferred_msgs.h"

#include <gtest/gtest.h>

namespace service {
namespace {

class numbered_msg_t : public fiber::msg_t {
public:
    explicit numbered_msg_t(int n) : number(n) {}
    int number;
};

fiber::msg_ref_t msg(int n) { return fiber::msg_ref_t(new numbered_msg_t(n)); }
int number_of(const fiber::msg_ref_t& m) { return static_cast<numbered_msg_t*>(m.get())->number; }

TEST(deferred_msgs_t, keeps_order) {
    deferred_msgs_t deferred;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(deferred.push(msg(i), 100));
    EXPECT_EQ(deferred.bytes(), 500u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(number_of(deferred.pop()), i);
    EXPECT_FALSE(deferred.pop());
    EXPECT_EQ(deferred.bytes(), 0u);
}

TEST(deferred_msgs_t, caps_on_count_and_bytes) {
    struct case_t {
        const char* name;
        uint32_t max_count;
        uint64_t max_bytes;
        uint32_t each;
        uint32_t kept;
    };
    const case_t cases[] = {
        {"count", 3, 1000, 1, 3},
        {"bytes", 100, 1000, 300, 3},
        {"one message larger than the cap", 100, 1000, 1001, 0},
        {"exactly the cap", 100, 900, 300, 3},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        deferred_msgs_t deferred(c.max_count, c.max_bytes);
        uint32_t kept = 0;
        for (int i = 0; i < 10; ++i)
            kept += deferred.push(msg(i), c.each) ? 1 : 0;
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(deferred.count(), c.kept);
        EXPECT_LE(deferred.bytes(), c.max_bytes);
    }
}

TEST(deferred_msgs_t, a_flood_of_100_mib_is_refused_at_the_default_cap) {
    deferred_msgs_t deferred;
    const uint32_t record = 64 * 1024;
    uint64_t sent = 0;
    bool refused = false;
    while (sent < (100ull << 20)) {
        if (!deferred.push(msg(0), record)) {
            refused = true;
            break;
        }
        sent += record;
    }
    EXPECT_TRUE(refused);
    EXPECT_LE(deferred.bytes(), deferred_msgs_t::default_max_bytes);
    deferred.clear();
    EXPECT_EQ(deferred.count(), 0u);
    EXPECT_TRUE(deferred.push(msg(1), record));
}

}  // namespace
}  // namespace service
