#include "base/math/numeric.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(log2_floor, halvings_while_above_one) {
    struct case_t {
        uint32_t value;
        int32_t result;
    };
    const case_t cases[] = {
        {0, -1},           {1, 0},           {2, 1}, {3, 1}, {1023, 9}, {1024, 10},
        {0x80000000u, 31}, {0xffffffffu, 31}};
    for (const case_t& c : cases)
        EXPECT_EQ(log2_floor(c.value), c.result) << c.value;
    EXPECT_DOUBLE_EQ(base::log2(8.0), 3.0);
}

TEST(numeric, float_helpers) {
    EXPECT_EQ(round_nearest(2.5), 3.0);
    EXPECT_EQ(round_nearest(-2.5), -3.0);
    EXPECT_EQ(round_nearest(2.4), 2.0);
    EXPECT_EQ(sign(-0.1f), -1.0f);
    EXPECT_EQ(sign(0.0f), 0.0f);
    EXPECT_EQ(sign(7.0f), 1.0f);
    EXPECT_FLOAT_EQ(degrees_to_radians(180.0f), 3.1415f);
    EXPECT_TRUE(nearly_equal(1.0f, 1.25f, 0.25f));
    EXPECT_FALSE(nearly_equal(1.0f, 1.3f, 0.25f));
}

}  // namespace
}  // namespace base
