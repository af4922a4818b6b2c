#include "base/text/percent.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

string_t bytes(const std::string& s) { return string_t(utf8, s.data(), int32_t(s.size())); }
std::string text(const string_t& s) { return std::string(s.c_str(), s.length()); }

TEST(percent_encode, encoding_table) {
    struct case_t {
        std::string in;
        std::string out;
    };
    const case_t cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"a b", "a%20b"},
        {"a/b?c", "a%2Fb%3Fc"},
        {"x=1&y", "x%3D1%26y"},
        {"100%", "100%25"},
        {"%", "%25"},
        {"%%", "%25%25"},
        {"%2", "%252"},
        {"%2F", "%2F"},
        {"%2f", "%2f"},  // kept escapes keep their case
        {"%2F%2F", "%2F%2F"},
        {"%41", "%2541"},  // 'A' is not in the escape set
        {"%25", "%25"},
        {"%%2F", "%25%2F"},
        {"%2F%", "%2F%25"},
        {"a b%2F", "a%20b%2F"},
        {"%2Fabc", "%2Fabc"},
        {"%zz%2F", "%25zz%2F"},
        {"\"*\t\n", "\"*\t\n"},
        {"\xC3\xA9", "\xC3\xA9"},  // UTF-8 copied
        {" <>#+{}|\\^~[]`;/?:@=&$",
         "%20%3C%3E%23%2B%7B%7D%7C%5C%5E%7E%5B%5D%60%3B%2F%3F%3A%40%3D%26%24"},
        {"!'()*,-._", "!'()*,-._"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text(percent_encode(bytes(c.in))), c.out);
    }
}

TEST(needs_percent_encoding, quick_test_table) {
    struct case_t {
        const char* in;
        bool needs;
    };
    const case_t
        cases
            [] =
                {
                    {"", false},       {"abc", false}, {"a b", true},   {"a%2F", false},
                    {"%2F%2f", false}, {"%25", false}, {"%41", true},   {"100%", true},
                    {"%2Fa", true},  // does not end in an escape: left to the encoder
                    {"%%2F", true},    {"%2", true},   {"a\"*", false},
                };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(needs_percent_encoding(string_t(c.in)), c.needs);
    }
}

TEST(uri_text_is_clean, forbidden_bytes) {
    const std::string forbidden = "\t\n\"#*/<>?\\|";
    for (int b = 0; b < 256; ++b) {
        const char ch = char(b);
        SCOPED_TRACE(b);
        EXPECT_EQ(uri_text_is_clean(&ch, 1), forbidden.find(ch) == std::string::npos);
    }
    EXPECT_TRUE(uri_text_is_clean(string_t("")));
    EXPECT_TRUE(uri_text_is_clean(string_t("%2F %41 caf\xC3\xA9")));
    // Only part of the forbidden set survives encoding.
    EXPECT_FALSE(uri_text_is_clean(percent_encode(string_t("a\"b"))));
    EXPECT_FALSE(uri_text_is_clean(percent_encode(string_t("a*b"))));
    EXPECT_FALSE(uri_text_is_clean(percent_encode(string_t("a\tb"))));
    EXPECT_TRUE(uri_text_is_clean(percent_encode(string_t("#/<>?\\|"))));
    // The length bounds the scan: a forbidden byte beyond it is not seen.
    EXPECT_TRUE(uri_text_is_clean("ab/", 2));
}

// Random byte strings rich in '%', hex digits and reserved bytes.
std::string random_text(std::mt19937& rng) {
    static const std::string pool = "%%%%0123456789abcdefABCDEF2F25 /?#&=\"*\t\x80\xff";
    std::uniform_int_distribution<int> length(0, 12);
    // Any byte but NUL, which ends a string_t's text.
    std::uniform_int_distribution<int> pick(1, int(pool.size()) + 255);
    std::string s;
    for (int n = length(rng); n > 0; --n) {
        int k = pick(rng);
        s += k <= int(pool.size()) ? pool[size_t(k - 1)] : char(k - int(pool.size()));
    }
    return s;
}

TEST(percent_encode, properties_on_random_bytes) {
    std::mt19937 rng(20240613);
    for (int i = 0; i < 50000; ++i) {
        const std::string in = random_text(rng);
        const string_t encoded = percent_encode(bytes(in));
        const std::string out = text(encoded);
        if (!needs_percent_encoding(bytes(in))) {
            ASSERT_EQ(out, in);
        }
        // Encoding is stable: an encoded text is left as it is.
        ASSERT_EQ(text(percent_encode(encoded)), out) << in;
        for (char ch : out)
            ASSERT_EQ(std::string(" <>#+{}|\\^~[]`;/?:@=&$").find(ch), std::string::npos) << in;
    }
}

// Links and copied-file lists keep only unreserved bytes (and what the
// caller keeps): every other byte, NUL and high bytes included, is %XX.
TEST(percent_encode_unreserved, keeps_unreserved_bytes_and_the_callers) {
    struct case_t {
        std::string in;
        const char* keep;
        std::string out;
    };
    const case_t cases[] = {
        {"", nullptr, ""},
        {"aZ09-._~", nullptr, "aZ09-._~"},
        {"a b/c", nullptr, "a%20b%2Fc"},
        {"a b/c", "/", "a%20b/c"},
        {"x@y,z+w", "@,+", "x@y,z+w"},
        {"%", "/", "%25"},
        {std::string("a\0b", 3), "/", "a%00b"},
        {"\xC3\xA9\xFF", nullptr, "%C3%A9%FF"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(percent_encode_unreserved(c.in, c.keep), c.out);
    }
}

TEST(file_uri, absolute_paths_only) {
    EXPECT_EQ(text(file_uri("/tmp/a b#c?d")), "file:///tmp/a%20b%23c%3Fd");
    EXPECT_EQ(text(file_uri("/")), "file:///");
    EXPECT_EQ(text(file_uri("tmp/a")), "");
    EXPECT_EQ(text(file_uri("")), "");
}

}  // namespace
}  // namespace base
