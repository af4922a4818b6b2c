#include "base/text/text_format.h"

#include <cstring>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(format_thousands, groups_values_from_a_million) {
    struct case_t {
        uint32_t value;
        const char* text;
    };
    const case_t cases[] = {
        {0, "0"},
        {999999, "999999"},
        {1000000, "1 000 000"},
        {1234567, "1 234 567"},
        {1002003, "1 002 003"},
        {123456789, "123 456 789"},
        {4294967295u, "4 294 967 295"},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(format_thousands(c.value), c.text) << c.value;
}

TEST(format_uuid, groups_lower_case_hex) {
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = uint8_t(i);
    EXPECT_EQ(format_uuid(bytes), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    std::memset(bytes, 0xab, sizeof bytes);
    EXPECT_EQ(format_uuid(bytes), "abababab-abab-abab-abab-abababababab");
}

TEST(escape_text, escapes_four_characters) {
    EXPECT_EQ(escape_text("a\nb"), "a\\nb");
    EXPECT_EQ(escape_text("\r\\\"x"), "\\r\\\\\\\"x");
    EXPECT_EQ(escape_text("tab\tstays"), "tab\tstays");
    EXPECT_EQ(escape_text(""), "");
}

}  // namespace
}  // namespace base
