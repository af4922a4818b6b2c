#include "prot/capability_record.h"

#include <bit>

#include <gtest/gtest.h>

#include "base/system/sysinfo.h"
#include "base/system/version.h"

namespace prot {
namespace {

struct record_row_t {
    const char* name;
    capability_record_t record;
    uint64_t mask;
    int bits;
    uint16_t platform;
    bool quality_adaptive;
};

TEST(capability_record_t, fixed_records) {
    const base::version_t version = base::program_version();
    const record_row_t rows[] = {
        {"own", own_capabilities(), 0xc76b78cfd9fULL, 29, uint16_t(base::os_kind()), true},
        {"default", default_capabilities(), 0x7b7, 9, 0, false},
    };
    for (const record_row_t& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.record.caps, row.mask);
        EXPECT_EQ(std::popcount(row.record.caps), row.bits);
        EXPECT_EQ(row.record.os_kind, row.platform);
        EXPECT_EQ(row.record.major, uint16_t(version.major));
        EXPECT_EQ(row.record.minor, uint16_t(version.minor));
        EXPECT_EQ(row.record.patch, uint16_t(version.patch));
        EXPECT_EQ(has_quality_adaptive(row.record.caps), row.quality_adaptive);
        EXPECT_FALSE(has_block_session_record(row.record.caps));
    }
    EXPECT_EQ(own_capabilities().os_kind, 2);
    EXPECT_EQ(sizeof(capability_record_t), 16u);
}

TEST(capability_record_t, block_session_record_is_bit_40) {
    EXPECT_TRUE(has_block_session_record(uint64_t(1) << 40));
    EXPECT_FALSE(has_block_session_record(~(uint64_t(1) << 40)));
    EXPECT_TRUE(has_quality_adaptive(uint64_t(1) << 37));
}

}  // namespace
}  // namespace prot
