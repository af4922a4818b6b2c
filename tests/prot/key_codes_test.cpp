#include "prot/key_codes.h"

#include <gtest/gtest.h>

#include "prot/two_factor.h"

namespace prot {
namespace {

TEST(key_code_name, names_assigned_codes_and_unknown_otherwise) {
    struct row_t {
        uint16_t code;
        const char* name;
    };
    const row_t rows[] = {
        {0, "KC_INVALID"},
        {3, "KC_F1"},
        {19, "KC_1"},
        {27, "KC_9"},
        {28, "KC_0"},
        {93, "KC_NUM_7"},
        {104, "KC_NUM_0"},
        {111, "KC_JA_BACKSLASH"},
        {112, "UNKNOWN"},
        {113, "KC_JP_MAC_KANA"},
        {114, "KC_JP_MAC_EISU"},
        {115, "UNKNOWN"},
        {121, "UNKNOWN"},
        {122, "KC_BREAK"},
        {123, "UNKNOWN"},
        {65535, "UNKNOWN"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_STREQ(key_code_name(row.code), row.name);
    }
}

TEST(make_two_factor_secret, fifteen_fresh_bytes) {
    const base::shared_buffer_t a = make_two_factor_secret();
    const base::shared_buffer_t b = make_two_factor_secret();
    EXPECT_EQ(a.size(), 15u);
    EXPECT_EQ(b.size(), 15u);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace prot
