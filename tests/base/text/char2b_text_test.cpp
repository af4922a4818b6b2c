#include "base/text/char2b_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<int> bytes_of(const base::char2b_text_t& text) {
    std::vector<int> out;
    for (uint32_t i = 0; i < text.count(); ++i) {
        out.push_back(text.data()[i].byte1);
        out.push_back(text.data()[i].byte2);
    }
    return out;
}

TEST(char2b_text_t, converts_utf8_to_high_byte_first_pairs) {
    struct row_t {
        const char* name;
        std::string utf8;
        std::vector<int> bytes;
    } rows[] = {
        {"letter and euro, emoji left out",
         "a\xE2\x82\xAC\xF0\x9F\x98\x80",
         {0x00, 0x61, 0x20, 0xAC}},
        {"character beyond the plane between two kept",
         "x\xF0\x9F\x98\x80y",
         {0x00, 0x78, 0x00, 0x79}},
        {"last code point of the plane kept", "\xEF\xBF\xBF", {0xFF, 0xFF}},
        {"two-byte sequence", "\xC3\xA9", {0x00, 0xE9}},
        {"empty", "", {}},
        {"sequence cut off by the end", "a\xE2\x82", {0x00, 0x61}},
        {"byte that starts no character ends the text",
         "a\xFF"
         "b",
         {0x00, 0x61}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        base::char2b_text_t text = base::char2b_text_t::from_utf8(base::string_t(row.utf8.c_str()));
        EXPECT_EQ(bytes_of(text), row.bytes);
        EXPECT_GE(text.capacity(), text.count());
    }
}

TEST(char2b_text_t, free_releases_the_characters) {
    base::char2b_text_t text = base::char2b_text_t::from_utf8(base::string_t("abc"));
    ASSERT_EQ(text.count(), 3u);
    text.free();
    EXPECT_EQ(text.count(), 0u);
    EXPECT_EQ(text.capacity(), 0u);
}

}  // namespace
