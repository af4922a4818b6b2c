#include "codec/quality.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "base/text/string.h"

namespace codec {
namespace {

TEST(quality_t, levels_give_their_bit_counts) {
    struct case_t {
        const char* name;
        uint8_t level;
        uint32_t subsampling;
        uint8_t ybits, cbits, stored_level;
    };
    const case_t cases[] = {
        {"level 0 420 is the coarsest", 0, subsampling_420, 2, 4, 0},
        {"level 4 420", 4, subsampling_420, 5, 5, 4},
        {"level 4 444", 4, subsampling_444, 5, 6, 4},
        {"level 7 420", 7, subsampling_420, 6, 7, 7},
        {"level 7 444", 7, subsampling_444, 6, 7, 7},
        {"level 9 444 is lossless", 9, subsampling_444, 8, 9, 9},
        {"level 12 acts as 9, 420", 12, subsampling_420, 8, 8, 9},
        {"level 255 acts as 9, 444", 255, subsampling_444, 8, 9, 9},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const quality_t q(c.level, c.subsampling);
        EXPECT_EQ(q.ybits(), c.ybits);
        EXPECT_EQ(q.cbits(), c.cbits);
        EXPECT_EQ(q.level(), c.stored_level);
        EXPECT_EQ(q.luma_shift(), 8u - c.ybits);
        EXPECT_EQ(q.chroma_shift(), 9u - c.cbits);
        EXPECT_TRUE(q.is_valid());
    }
    EXPECT_EQ(quality_t(), quality_t(7, subsampling_420));
}

TEST(quality_t, equality_ignores_the_level) {
    EXPECT_NE(quality_t(3, subsampling_420), quality_t(4, subsampling_420));
    EXPECT_EQ(quality_t(7, subsampling_420), quality_t(subsampling_420, 6, 7));
    EXPECT_EQ(quality_t(subsampling_420, 6, 7).level(), 255);
    EXPECT_NE(quality_t(subsampling_420, 6, 7), quality_t(subsampling_444, 6, 7));
}

TEST(quality_t, text_form_and_neutral_chroma) {
    EXPECT_STREQ(quality_t(9, subsampling_444).to_string().c_str(),
                 "quality(subsampling=444, ybits=8, cbits=9)");
    EXPECT_STREQ(quality_t(5, 6, 7).to_string().c_str(),
                 "quality(subsampling=ERROR, ybits=6, cbits=7)");
    EXPECT_EQ(quality_t(7, subsampling_420).neutral_chroma(), 64u);
    EXPECT_EQ(quality_t(9, subsampling_444).neutral_chroma(), 256u);
    EXPECT_EQ(quality_t(9, subsampling_420).neutral_chroma(), 128u);
}

TEST(quality_t, largest_code_expands_to_full_range) {
    for (uint8_t ybits = 2; ybits <= 8; ++ybits) {
        SCOPED_TRACE(ybits);
        const quality_t q(subsampling_420, ybits, 8);
        const uint32_t mul = uint32_t(q.luma_expand_multiplier() & 0xffff);
        EXPECT_EQ(q.luma_expand_multiplier(), uint64_t(mul) * 0x0001000100010001ull);
        EXPECT_EQ((((1u << ybits) - 1) * mul) >> q.luma_expand_shift(), 255u);
        EXPECT_LT(((1u << ybits) - 1) * mul, 65536u);
    }
    for (uint32_t sub : {subsampling_420, subsampling_444}) {
        const uint8_t top = sub == subsampling_420 ? 8 : 9;
        for (uint8_t cbits = 4; cbits <= top; ++cbits) {
            SCOPED_TRACE(testing::Message() << "subsampling " << sub << " cbits " << int(cbits));
            const quality_t q(sub, 8, cbits);
            const uint32_t mul = uint32_t(q.chroma_expand_multiplier() & 0xffff);
            // At 9 bits the largest code of the lifting transform is 510.
            const uint32_t largest = cbits == 9 ? 510u : (1u << cbits) - 1;
            EXPECT_EQ((largest * mul) >> q.chroma_expand_shift(),
                      sub == subsampling_420 ? 511u : 510u);
            EXPECT_LT(largest * mul, 65536u);
        }
    }
}

TEST(quality_t, out_of_range_bit_counts_are_not_valid) {
    struct case_t {
        const char* name;
        uint32_t subsampling;
        uint8_t ybits, cbits;
        bool valid;
    };
    const case_t cases[] = {
        {"ybits 1", subsampling_420, 1, 8, false},
        {"ybits 9", subsampling_420, 9, 8, false},
        {"cbits 3", subsampling_420, 8, 3, false},
        {"cbits 9 in 420", subsampling_420, 8, 9, false},
        {"cbits 9 in 444", subsampling_444, 8, 9, true},
        {"cbits 10 in 444", subsampling_444, 8, 10, false},
        {"subsampling 2", 2, 8, 8, false},
        {"ybits 0 from a peer", subsampling_444, 0, 0, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const quality_t q(c.subsampling, c.ybits, c.cbits);
        EXPECT_EQ(q.is_valid(), c.valid);
        if (!c.valid) {
            EXPECT_EQ(q.luma_expand_multiplier(), 0u);
            EXPECT_EQ(q.chroma_expand_multiplier(), 0u);
        }
    }
}

}  // namespace
}  // namespace codec
