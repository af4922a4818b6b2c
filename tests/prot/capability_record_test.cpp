#include "prot/capability_record.h"

#include <bit>
#include <string>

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

TEST(capability_record_t, text_names_set_bits_in_order_and_numbers_unnamed_ones) {
    struct row_t {
        const char* name;
        uint64_t mask;
        const char* text;
    };
    const row_t rows[] = {
        {"empty", 0, ""},
        {"two named", 0x3, "sound_src, sound_sink"},
        {"two unnamed", uint64_t(1) << 20 | uint64_t(1) << 32, "20, 32"},
        {"named and unnamed", uint64_t(1) << 44 | uint64_t(1) << 45 | uint64_t(1) << 63,
         "remote_restart_pw, 45, 63"},
        {"last named before unnamed", uint64_t(1) << 19 | uint64_t(1) << 20,
         "filetransfer_client, 20"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(std::string(capability_text(row.mask).c_str()), row.text);
    }
}

TEST(capability_record_t, own_text_lists_its_29_names) {
    const std::string text = capability_text(own_capabilities().caps).c_str();
    EXPECT_EQ(text.rfind("sound_src, ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 20), ", encoder_retransmit") << text;
    size_t names = 1;
    for (char c : text)
        names += c == ',' ? 1 : 0;
    EXPECT_EQ(names, 29u);
    for (uint32_t bit = 0; bit < 64; ++bit)
        if (own_capabilities().caps >> bit & 1) {
            EXPECT_NE(capability_name(bit), nullptr) << "bit " << bit;
        }
    EXPECT_EQ(capability_name(64), nullptr);
    EXPECT_EQ(capability_name(1000), nullptr);
}

}  // namespace
}  // namespace prot
