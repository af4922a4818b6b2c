#include "base/math/byte_stats.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(byte_histogram, counts_in_order_of_first_appearance) {
    const uint8_t bytes[] = {'c', 'a', 'c', 'b', 'c', 'a'};
    uint32_t counts[6] = {};
    EXPECT_EQ(byte_histogram(bytes, 6, counts), 3u);
    EXPECT_EQ(counts[0], 3u);  // c
    EXPECT_EQ(counts[1], 2u);  // a
    EXPECT_EQ(counts[2], 1u);  // b
    EXPECT_EQ(counts[3], 0u);

    uint8_t all[256];
    uint32_t many[256] = {};
    for (int i = 0; i < 256; ++i)
        all[i] = uint8_t(255 - i);
    EXPECT_EQ(byte_histogram(all, 256, many), 256u);
    EXPECT_EQ(many[255], 1u);
}

TEST(byte_entropy, bits_per_byte) {
    const uint8_t distinct[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t equal[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    const uint8_t halves[4] = {1, 1, 2, 2};
    EXPECT_DOUBLE_EQ(byte_entropy(distinct, 8), 3.0);
    EXPECT_DOUBLE_EQ(byte_entropy(equal, 8), 0.0);
    EXPECT_DOUBLE_EQ(byte_entropy(halves, 4), 1.0);
    EXPECT_DOUBLE_EQ(byte_entropy(distinct, 0), 0.0);
    EXPECT_DOUBLE_EQ(byte_entropy(distinct, -5), 0.0);
}

TEST(mean_step, divides_by_count_and_reads_signed_bytes) {
    const uint8_t up_down[3] = {0, 10, 0};
    EXPECT_FLOAT_EQ(mean_step(up_down, 3), 20.0f / 3.0f);
    // 127 and -128 as signed bytes are 255 apart (1 apart unsigned).
    const uint8_t wrap[2] = {0x7f, 0x80};
    EXPECT_FLOAT_EQ(mean_step(wrap, 2), 127.5f);
    EXPECT_FLOAT_EQ(mean_step(up_down, 1), 0.0f);
    EXPECT_FLOAT_EQ(mean_step(up_down, 0), 0.0f);
}

}  // namespace
}  // namespace base
