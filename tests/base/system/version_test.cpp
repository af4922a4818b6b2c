#include "base/system/version.h"

#include <gtest/gtest.h>

#include "base/text/string.h"

namespace base {
namespace {

TEST(version_t, packed_form_and_text) {
    const version_t v = version_t::from_packed(0xabcd000600040002ull);  // bits 48..63 ignored
    EXPECT_EQ(v.major, 6u);
    EXPECT_EQ(v.minor, 4u);
    EXPECT_EQ(v.patch, 2u);
    EXPECT_EQ(v.build_stamp, 0u);
    EXPECT_EQ(v.commit, nullptr);
    EXPECT_EQ(v.to_string(), "6.4.2");
    EXPECT_STREQ(version_t::construct_empty().suffix, "");
    EXPECT_EQ(version_t::construct(1, 2, 3, 0, nullptr, nullptr, nullptr, "-beta").to_string(),
              "1.2.3-beta");
    EXPECT_EQ(version_t::construct(1, 2, 3, 0, nullptr, nullptr, nullptr, nullptr).to_string(),
              "1.2.3");
}

TEST(version_t, is_newer_by_stamps_when_both_have_them_else_by_numbers) {
    auto v = [](uint32_t a, uint32_t b, uint32_t c, uint64_t stamp) {
        return version_t::construct(a, b, c, stamp, nullptr, nullptr, nullptr, nullptr);
    };
    struct case_t {
        const char* name;
        version_t a, b;
        bool newer;
    };
    const case_t cases[] = {
        {"stamps decide", v(6, 4, 2, 20250219112508), v(6, 3, 0, 20250301000000), false},
        {"stamps decide (reverse)", v(6, 3, 0, 20250301000000), v(6, 4, 2, 20250219112508), true},
        {"numbers without stamps", v(6, 4, 2, 0), v(6, 3, 0, 0), true},
        {"one stamp missing: numbers", v(6, 4, 2, 0), v(6, 3, 0, 20250301000000), true},
        {"equal", v(6, 4, 2, 0), v(6, 4, 2, 0), false},
        {"equal stamps", v(6, 4, 2, 7), v(6, 4, 3, 7), false},
        {"major outweighs minor", v(7, 0, 0, 0), v(6, 65535, 65535, 0), true},
        {"minor outweighs patch", v(6, 5, 0, 0), v(6, 4, 65535, 0), true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.is_newer(c.b), c.newer);
    }
}

TEST(version_t, first_program_version_set_wins) {
    EXPECT_FALSE(program_version().is_set());
    program_version_set(version_t::construct_empty());  // unset: does not count
    program_version_set(
        version_t::construct(6, 4, 2, 20250219112508, "abc", "(unknown)", "", nullptr));
    program_version_set(version_t::construct(7, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(program_version().to_string(), "6.4.2");
    EXPECT_EQ(program_version().build_stamp, 20250219112508u);
    EXPECT_STREQ(program_version().branch, "(unknown)");
}

}  // namespace
}  // namespace base
