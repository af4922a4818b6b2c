#include "base/text/string.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"

namespace base {
namespace {

std::string bytes_of(const string_t& s) { return std::string(s.c_str(), s.length()); }

// ---- construction and encodings ----

struct encoded_case_t {
    const char* name;
    encoding_t kind;
    std::string input;  // raw bytes (wide inputs: see the wide table)
    int32_t length;     // -1: NUL-terminated
    std::string expected;
};

TEST(string_t, narrow_encodings_take_the_right_bytes) {
    const encoded_case_t cases[] = {
        {"utf8 terminated", utf8, "abc", -1, "abc"},
        {"utf8 empty", utf8, "", -1, ""},
        {"utf8 last given byte NUL is dropped", utf8, std::string("abc\0", 4), 4, "abc"},
        {"utf8 inner NUL kept", utf8, std::string("a\0b", 3), 3, std::string("a\0b", 3)},
        {"utf8 length shorter than text", utf8, "abcdef", 2, "ab"},
        {"utf8 zero length", utf8, "abc", 0, ""},
        {"bom dropped with a length", utf8_bom, "\xEF\xBB\xBFhi", 5, "hi"},
        {"bom alone with a length", utf8_bom, "\xEF\xBB\xBF", 3, ""},
        {"bom kept when terminated", utf8_bom, "\xEF\xBB\xBFhi", -1, "\xEF\xBB\xBFhi"},
        {"bom partial not dropped", utf8_bom, "\xEF\xBBx", 3, "\xEF\xBBx"},
        {"bom text without a mark", utf8_bom, "plain", 5, "plain"},
    };
    for (const encoded_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        string_t s(c.kind, c.input.data(), c.length);
        EXPECT_EQ(bytes_of(s), c.expected);
        EXPECT_EQ(s.c_str()[s.length()], 0);
    }
}

TEST(string_t, null_data_and_invalid_kinds_give_empty_text) {
    string_t from_null(static_cast<const char*>(nullptr));
    EXPECT_EQ(from_null.length(), 0u);
    EXPECT_STREQ(from_null.c_str(), "");
    EXPECT_NE(from_null.data(), nullptr);

    string_t invalid(encoding_t(7), "abc", 3);
    EXPECT_EQ(invalid.length(), 0u);
    EXPECT_STREQ(invalid.c_str(), "");
    EXPECT_EQ(invalid.data(), nullptr);  // absent text
    EXPECT_EQ(invalid, string_t(""));
    invalid = "usable again";
    EXPECT_EQ(invalid, "usable again");
}

TEST(string_t, wide_input_converts_within_its_length) {
    EXPECT_EQ(bytes_of(string_t(L"h\u00e9llo")), "h\xC3\xA9llo");
    EXPECT_EQ(bytes_of(string_t(L"")), "");

    // Exactly two characters on the heap with no terminator after them:
    // the conversion must not read the character past the length.
    std::unique_ptr<wchar_t[]> unterminated(new wchar_t[2]{L'a', L'\u20ac'});
    EXPECT_EQ(bytes_of(string_t(wide, unterminated.get(), 8)), "a\xE2\x82\xAC");
    EXPECT_EQ(bytes_of(string_t(wide, unterminated.get(), 7)), "a");  // rounded down
    EXPECT_EQ(bytes_of(string_t(wide, unterminated.get(), 0)), "");

    const wchar_t inner_nul[] = {L'a', 0, L'b', 0};
    EXPECT_EQ(bytes_of(string_t(wide, inner_nul, 12)), "a");
}

TEST(string_t, wide_characters_outside_unicode_become_question_marks) {
    // Surrogates and values past U+10FFFF cannot be written in valid UTF-8
    // (the C library would write up to six bytes for the latter); the rest
    // of the text still converts.
    struct case_t {
        const char* name;
        int64_t value;
        std::string bytes;
    };
    const case_t cases[] = {
        {"first surrogate", 0xD800, "?"},
        {"last surrogate", 0xDFFF, "?"},
        {"last code point", 0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {"one past the last", 0x110000, "?"},
        {"largest the C library writes", 0x7FFFFFFF, "?"},
        {"negative", -1, "?"},
        {"last before the surrogates", 0xD7FF, "\xED\x9F\xBF"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const wchar_t text[] = {L'a', wchar_t(c.value), L'b', 0};
        EXPECT_EQ(bytes_of(string_t(text)), "a" + c.bytes + "b");
        const wchar_t both[] = {wchar_t(0xD800), wchar_t(c.value), 0};
        EXPECT_EQ(bytes_of(string_t(both)), "?" + c.bytes);
    }
}

TEST(string_t, set_encoded_may_read_its_own_text) {
    string_t s("prefix-rest");
    s = s.c_str() + 7;
    EXPECT_EQ(s, "rest");
    s.set_encoded(utf8, s.c_str(), 2);
    EXPECT_EQ(s, "re");
    s.set_encoded(utf8_bom, s.c_str(), -1);
    EXPECT_EQ(s, "re");
}

TEST(string_t, copy_move_and_swap_keep_texts_apart) {
    string_t a("alpha");
    string_t copy(a);
    copy.data()[0] = 'A';
    EXPECT_EQ(a, "alpha");

    string_t moved(std::move(a));
    EXPECT_EQ(moved, "alpha");
    EXPECT_EQ(a.length(), 0u);
    EXPECT_STREQ(a.c_str(), "");
    EXPECT_EQ(a.data(), nullptr);
    string_t copy_of_absent(a);
    EXPECT_EQ(copy_of_absent.data(), nullptr);

    string_t target("beta");
    string_t source("gamma");
    target = std::move(source);  // an exchange
    EXPECT_EQ(target, "gamma");
    EXPECT_EQ(source, "beta");

    string_t& same = target;
    target = same;
    EXPECT_EQ(target, "gamma");
}

TEST(string_t, clear_and_wipe_keep_the_array) {
    string_t secret("hunter2");
    char* array = secret.data();
    secret.wipe();
    EXPECT_EQ(secret.length(), 0u);
    EXPECT_EQ(secret.data(), array);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(array[i], 0) << i;

    string_t s("abc");
    array = s.data();
    s.clear();
    EXPECT_EQ(s.data(), array);
    EXPECT_STREQ(s.c_str(), "");
}

TEST(string_t, at_reads_up_to_the_terminator) {
    string_t s("abc");
    EXPECT_EQ(s.at(0), 'a');
    EXPECT_EQ(s.at(3), 0);
    try {
        s.at(4);
        FAIL() << "no throw";
    } catch (const invalid_argument_exception_t& e) {
        EXPECT_STREQ(e.what(), "The invalid value \"4\" was passed as parameter \"idx\".");
    }
    string_t absent(encoding_t(9), "x", 1);
    EXPECT_THROW(absent.at(0), invalid_argument_exception_t);
}

// ---- comparison ----

TEST(string_t, compare_follows_its_mode) {
    struct case_t {
        const char* a;
        const char* b;
        uint32_t mode;
        int sign;
    };
    const case_t cases[] = {
        {"a", "B", compare_bytes, 1},
        {"a", "B", compare_nocase, -1},
        {"A", "a", compare_nocase, 0},
        {"A", "a", compare_bytes, -1},
        {"a", "B", 0x102, -1},
        {"a", "B", 7, 1},
        {"same", "same", compare_collate, 0},
        {"same", "same", 3, 0},
        {"", "x", compare_bytes, -1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b + " mode " + std::to_string(c.mode));
        int order = string_t(c.a).compare(string_t(c.b), c.mode);
        EXPECT_EQ((order > 0) - (order < 0), c.sign);
    }
}

TEST(string_t, equality_forms_and_ordering) {
    const string_t inner(utf8, "a\0b", 3);
    EXPECT_FALSE(inner.equals(string_t("a")));      // lengths differ
    EXPECT_FALSE(inner.not_equals(string_t("a")));  // the text reads "a"
    EXPECT_FALSE(inner == "a");
    EXPECT_FALSE(not_equals_cstr("a", inner));
    EXPECT_TRUE(equals_cstr(nullptr, string_t()));
    EXPECT_TRUE(equals_cstr("", string_t(encoding_t(8), "x", 1)));  // absent reads as ""
    EXPECT_TRUE(string_t("") == static_cast<const char*>(nullptr));
    EXPECT_FALSE(string_t("") != static_cast<const char*>(nullptr));
    EXPECT_TRUE(string_t("\xC3\xA9t\xC3\xA9") == L"\u00e9t\u00e9");
    EXPECT_TRUE(string_t("x") != L"y");
    EXPECT_TRUE(string_t("abc") < string_t("abd"));
    EXPECT_TRUE(string_t("B") < string_t("a"));  // byte order
    EXPECT_TRUE(string_t("ab") >= string_t("ab"));
    EXPECT_EQ(string_t("ab") + "c" + L"\u00e9", "abc\xC3\xA9");
}

struct wildcard_case_t {
    const char* text;
    const char* pattern;
    bool matches;
};

TEST(string_t, match_wildcard_covers_the_whole_text) {
    const wildcard_case_t cases[] = {
        {"abc", "a*", true},
        {"abc", "*c", true},
        {"abc", "a?c", true},
        {"abc", "*", true},
        {"abc", "***", true},
        {"abc", "a?", false},
        {"", "*", true},
        {"", "?", false},
        {"", "", true},
        {"a", "", false},
        {"abc", "abc", true},
        {"abc", "ABC", false},
        {"abc", "a*b", false},
        {"xaab", "*ab", true},
        {"aaab", "a*ab", true},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*ppx", false},
        {"ab", "a**b", true},
        {"h\xC3\xA9llo", "h?llo", false},
        {"h\xC3\xA9llo", "h??llo", true},
        {"a*c", "a\\*c", false},
        {"abcbd", "*b?d", false},
    };
    for (const wildcard_case_t& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        EXPECT_EQ(string_t(c.text).match_wildcard(string_t(c.pattern)), c.matches);
    }
}

TEST(string_t, matches_at_checks_bounds_first) {
    const string_t s("abcd");
    EXPECT_TRUE(s.matches_at("cd", 2));
    EXPECT_FALSE(s.matches_at("cd", 1));
    EXPECT_FALSE(s.matches_at("cde", 2));
    EXPECT_FALSE(s.matches_at("a", 0xFFFFFFFF));  // no wrap-around
    EXPECT_TRUE(s.matches_at("", 4));
    EXPECT_FALSE(s.matches_at("", 5));
    string_t absent(encoding_t(5), "x", 1);
    EXPECT_THROW(absent.matches_at("", 0), invalid_argument_exception_t);
}

// ---- search ----

struct search_case_t {
    const char* text;
    const char* pattern;
    uint32_t start;
    int32_t find;
    int32_t rfind;
};

TEST(string_t, find_and_rfind_positions) {
    const search_case_t cases[] = {
        {"abc", "", 0, 0, 3},       {"abc", "", 2, 2, 3},
        {"abc", "", 3, -1, -1},     {"abc", "a", 3, -1, -1},
        {"aaa", "aa", 0, 0, 1},     {"abcabc", "bc", 0, 1, 4},
        {"abcabc", "bc", 2, 4, 4},  {"abcabc", "bc", 5, -1, -1},
        {"abcabc", "abc", 1, 3, 3}, {"abc", "x", 0, -1, -1},
        {"abc", "abcd", 0, -1, -1}, {"abc", "abc", 0, 0, 0},
        {"", "", 0, -1, -1},        {"abc", "c", 0xFFFFFFFF, -1, -1},
    };
    for (const search_case_t& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern + " from " + std::to_string(c.start));
        EXPECT_EQ(string_t(c.text).find(c.pattern, c.start), c.find);
        EXPECT_EQ(string_t(c.text).rfind(c.pattern, c.start), c.rfind);
    }
}

TEST(string_t, substr_clamps_start_and_count) {
    struct case_t {
        uint32_t start;
        int32_t count;
        const char* expected;
    };
    const case_t cases[] = {
        {10, 2, ""},   {1, -1, "bc"}, {1, 50, "bc"},
        {0, 0, ""},    {3, 1, ""},    {1, 1, "b"},
        {0, 3, "abc"}, {2, -7, "c"},  {0xFFFFFFFF, 0x7FFFFFFF, ""},
    };
    const string_t s("abc");
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "," + std::to_string(c.count));
        EXPECT_EQ(bytes_of(s.substr(c.start, c.count)), c.expected);
    }
    const string_t nuls = string_t::from_bytes("a\0b\0", 4);
    EXPECT_EQ(bytes_of(nuls.substr(1)), std::string("\0b\0", 3));
}

TEST(string_t, quoted_and_unquote) {
    EXPECT_EQ(string_t("key").quoted('"'), "\"key\"");
    EXPECT_EQ(string_t("\"key\"").unquote('"'), "key");
    EXPECT_EQ(string_t("\"\"").unquote('"'), "");
    EXPECT_EQ(string_t("\"").unquote('"'), "\"");  // one byte is both ends
    EXPECT_EQ(string_t("'key\"").unquote('"'), "'key\"");
    EXPECT_EQ(string_t("").unquote('"'), "");
}

// ---- escapes ----

TEST(string_t, escape_writes_the_five_sequences) {
    EXPECT_EQ(string_t("a\tb\nc\rd\"e\\f").escape(), "a\\tb\\nc\\rd\\\"e\\\\f");
    EXPECT_EQ(string_t("plain \xC3\xA9").escape(), "plain \xC3\xA9");
    EXPECT_EQ(string_t("").escape(), "");
}

TEST(string_t, unescape_reads_each_sequence) {
    struct case_t {
        const char* name;
        std::string input;
        std::string expected;
    };
    const case_t cases[] = {
        {"five letters", "\\n\\t\\r\\\"\\\\", "\n\t\r\"\\"},
        {"u with four digits", "\\u0041", "A"},
        {"u keeps the low byte", "\\u1234", "\x34"},
        {"u above 0x7f is one byte", "\\u00e9", "\xE9"},
        {"u stops after four", "\\u004142", "A42"},
        {"u cut short by the end", "x\\u41", "xA"},
        {"u with one digit", "\\u4", "\x04"},
        {"u not hexadecimal", "\\uZZ00", "\\uZZ00"},
        {"u half hexadecimal", "\\u12G4", "\\u12G4"},
        {"u with nothing after", "\\u", "\\u"},
        {"u zero gives a NUL byte", "a\\u0000b", std::string("a\0b", 3)},
        {"unknown letter kept", "\\q", "\\q"},
        {"trailing backslash kept", "ab\\", "ab\\"},
        {"escaped backslash then u", "\\\\u0041", "\\u0041"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        string_t in = string_t::from_bytes(c.input.data(), uint32_t(c.input.size()));
        EXPECT_EQ(bytes_of(in.unescape()), c.expected);
    }
}

TEST(string_t, unescape_reverses_escape) {
    std::vector<std::string> samples = {
        "",
        "\\",
        "\\\\u0041",
        "\"quoted\"",
        "tab\tand\nlines\r\n",
        "\\u",
        std::string("nul\0inside", 10),
        "\xC3\xA9\xFF",
    };
    std::string every_byte;
    for (int b = 0; b < 256; ++b)
        every_byte.push_back(char(b));
    samples.push_back(every_byte);
    for (const std::string& sample : samples) {
        SCOPED_TRACE(sample);
        string_t s = string_t::from_bytes(sample.data(), uint32_t(sample.size()));
        EXPECT_EQ(bytes_of(s.escape().unescape()), sample);
    }
}

TEST(string_t, byte_walking_operations_refuse_absent_text) {
    string_t absent(encoding_t(3), "x", 1);
    EXPECT_THROW(absent.escape(), invalid_argument_exception_t);
    EXPECT_THROW(absent.unescape(), invalid_argument_exception_t);
    EXPECT_THROW(absent.replace_char_with_text('x', "y"), invalid_argument_exception_t);
}

// ---- editing ----

TEST(string_t, append_and_append_separated) {
    string_t s("ab");
    s.append(s);
    EXPECT_EQ(s, "abab");
    s.append(string_t());
    EXPECT_EQ(s, "abab");
    // Bytes taken from the string itself while it grows (and may move).
    std::string expected = "abab";
    for (int i = 0; i < 6; ++i) {
        s.append(s.c_str() + 1);
        expected += expected.substr(1);
    }
    EXPECT_EQ(bytes_of(s), expected);
    string_t t("xy");
    t.append(t.c_str(), 2);
    t.append(static_cast<const char*>(nullptr));
    t.append("\0z", 2);
    EXPECT_EQ(bytes_of(t), std::string("xyxy\0z", 6));
    string_t absent(encoding_t(4), "x", 1);
    absent.append("tail");
    EXPECT_EQ(absent, "tail");

    struct case_t {
        const char* start;
        const char* text;
        const char* separator;
        const char* expected;
    };
    const case_t cases[] = {
        {"", "x", ", ", "x"}, {"a", "x", ", ", "a, x"}, {"a", "", ", ", "a, "},
        {"a", "x", "", "ax"}, {"", "", ", ", ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.start) + "|" + c.text + "|" + c.separator);
        string_t text(c.start);
        text.append_separated(c.text, c.separator);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(string_t, replacements) {
    string_t s("a.b.c");
    s.replace_char('.', '/');
    EXPECT_EQ(s, "a/b/c");
    s.replace_char_with_text('/', "::");
    EXPECT_EQ(s, "a::b::c");
    s.replace_char_with_text(':', "");
    EXPECT_EQ(s, "abc");

    struct case_t {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    const case_t cases[] = {
        {"aaaa", "aa", "b", "bb"},  {"aaa", "aa", "b", "ba"},
        {"abcabc", "bc", "", "aa"}, {"aaa", "a", "aa", "aaaaaa"},
        {"abc", "x", "y", "abc"},   {"abc", "", "y", "abc"},
        {"ab", "abc", "y", "ab"},   {"one two", " ", "  ", "one  two"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.text) + ": " + c.pattern + " -> " + c.replacement);
        string_t t(c.text);
        t.replace_all(c.pattern, c.replacement);
        EXPECT_EQ(t, c.expected);
        EXPECT_EQ(t.length(), strlen(c.expected));
    }
}

TEST(string_t, collapse_doubled) {
    struct case_t {
        const char* text;
        bool drop_single;
        const char* expected;
    };
    const case_t cases[] = {
        {"a__b", false, "a_b"}, {"a__b", true, "a_b"},    {"a_b", false, "a_b"},
        {"a_b", true, "ab"},    {"a___b", false, "a__b"}, {"a___b", true, "a_b"},
        {"____", true, "__"},   {"_", true, ""},          {"", true, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.drop_single ? " drop" : " keep"));
        string_t s(c.text);
        s.collapse_doubled('_', c.drop_single);
        EXPECT_EQ(bytes_of(s), c.expected);
    }
}

TEST(string_t, capitalize_and_camel_case) {
    struct case_t {
        const char* text;
        const char* capitalized;
        const char* camel;
    };
    const case_t cases[] = {
        {"my_key_name", "My_key_name", "MyKeyName"},
        {"__a__b_", "__a__b_", "AB"},
        {"", "", ""},
        {"x", "X", "X"},
        {"9lives_ok", "9lives_ok", "9livesOk"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        string_t a(c.text);
        a.capitalize();
        EXPECT_EQ(a, c.capitalized);
        string_t b(c.text);
        b.to_camel_case();
        EXPECT_EQ(b, c.camel);
    }
}

TEST(string_t, case_conversion_goes_through_wide_characters) {
    string_t s(
        "\xC3\x89"
        "cole Stra\xC3\x9F"
        "e \xC3\x84");  // École Straße Ä
    s.to_lower();
    EXPECT_EQ(s,
              "\xC3\xA9"
              "cole stra\xC3\x9F"
              "e \xC3\xA4");
    s.to_upper();
    EXPECT_EQ(s,
              "\xC3\x89"
              "COLE STRA\xC3\x9F"
              "E \xC3\x84");

    // A byte that is no UTF-8 still gives a string.
    string_t bad(
        "a\xFF"
        "b");
    bad.to_upper();
    EXPECT_EQ(bad,
              "A\xEF\xBF\xBD"
              "B");
    string_t empty;
    empty.to_lower();
    EXPECT_EQ(empty, "");
}

// ---- encode_to ----

TEST(string_t, encode_to_reports_sizes_and_copies) {
    const string_t s("h\xC3\xA9llo");  // 6 bytes, 5 characters
    EXPECT_EQ(s.encode_to(utf8, nullptr, 100), 7u);
    char narrow[8];
    EXPECT_EQ(s.encode_to(utf8, narrow, 0), 7u);
    memset(narrow, 'x', sizeof narrow);
    EXPECT_EQ(s.encode_to(utf8_bom, narrow, 3), 0u);
    EXPECT_STREQ(narrow, "h\xC3");
    EXPECT_EQ(s.encode_to(utf8, narrow, sizeof narrow), 0u);
    EXPECT_STREQ(narrow, "h\xC3\xA9llo");

    EXPECT_EQ(s.encode_to(wide, nullptr, 0), 24u);
    wchar_t wbuf[8];
    EXPECT_EQ(s.encode_to(wide, wbuf, 3), 24u);
    EXPECT_EQ(s.encode_to(wide, wbuf, sizeof wbuf), 0u);
    EXPECT_STREQ(wbuf, L"h\u00e9llo");
    EXPECT_EQ(s.encode_to(wide, wbuf, 12), 0u);
    EXPECT_STREQ(wbuf, L"h\u00e9");
    EXPECT_EQ(s.encode_to(wide, wbuf, 4), 0u);
    EXPECT_STREQ(wbuf, L"");

    // A destination at an odd address gets the same bytes.
    alignas(wchar_t) char raw[1 + 6 * sizeof(wchar_t)];
    EXPECT_EQ(s.encode_to(wide, raw + 1, 6 * sizeof(wchar_t)), 0u);
    EXPECT_EQ(memcmp(raw + 1, L"h\u00e9llo", 6 * sizeof(wchar_t)), 0);

    memset(narrow, 'x', sizeof narrow);
    EXPECT_EQ(s.encode_to(encoding_t(3), narrow, sizeof narrow), 0u);
    EXPECT_EQ(narrow[0], 'x');

    // Bytes the locale rejects count as one U+FFFD each.
    const string_t bad("a\xFF");
    EXPECT_EQ(bad.encode_to(wide, nullptr, 0), 12u);
    EXPECT_EQ(bad.encode_to(wide, wbuf, sizeof wbuf), 0u);
    EXPECT_STREQ(wbuf, L"a\ufffd");
}

// ---- formatting ----

TEST(string_t, rewrite_string_conversions_table) {
    struct case_t {
        const char* format;
        const char* rewritten;
    };
    const case_t cases[] = {
        {"%S", "%s"},
        {"%-10S", "%-10s"},
        {"%.3S", "%.3s"},
        {"%%S", "%%S"},
        {"%+S", "%+S"},
        {"% S", "% S"},
        {"%#S", "%#S"},
        {"%*S", "%*S"},
        {"%lS", "%ls"},
        {"%hhS", "%hhs"},
        {"%2$S", "%2$s"},
        {"%dS", "%dS"},
        {"a%Sb%S", "a%sb%s"},
        {"%", "%"},
        {"%-", "%-"},
        {"%s %S", "%s %s"},
        {"no conversion", "no conversion"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.format);
        char out[64];
        EXPECT_STREQ(rewrite_string_conversions(c.format, out, sizeof out), c.rewritten);
    }
    char small[4];
    EXPECT_STREQ(rewrite_string_conversions("%S%S", small, sizeof small), "%s%");
    wchar_t wout[16];
    EXPECT_STREQ(rewrite_string_conversions(L"%-4S|%%S", wout, 16), L"%-4s|%%S");
}

TEST(string_t, format_substitutes_like_printf) {
    const string_t name("\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(string_t::format("%s=%d", name.c_str(), 42), "\xC3\xA9t\xC3\xA9=42");
    EXPECT_EQ(string_t::format("[%-6s]", "ab"), "[ab    ]");
    EXPECT_EQ(string_t::format("[%.3s]", "abcdef"), "[abc]");
    EXPECT_EQ(string_t::format("%%S"), "%S");
    EXPECT_EQ(string_t::format("a%cb", 0), "a");  // output after a NUL is lost

    // "%S" comes from formats the compiler cannot see.
    const char* runtime_format = getenv("QX_NEVER_SET_FORMAT");
    if (!runtime_format)
        runtime_format = "%S|%-5S|%.2S|%d";
    EXPECT_EQ(string_t::format(runtime_format, "x", "ab", "xyz", 7), "x|ab   |xy|7");

    std::string long_format(600, 'f');
    long_format += "%d";
    EXPECT_EQ(bytes_of(string_t::format(long_format.c_str(), 5)), std::string(600, 'f') + "5");
}

TEST(string_t, format_output_comes_out_whole_at_every_size) {
    // 1022 bytes fit the first 1024-byte attempt; 1023 need the next.
    for (int n : {0, 1, 1021, 1022, 1023, 1024, 2045, 2046, 2047, 5000, 70000}) {
        SCOPED_TRACE(n);
        string_t s = string_t::format("%*s|", n, "");
        ASSERT_EQ(s.length(), uint32_t(n) + 1);
        EXPECT_EQ(s.c_str()[n], '|');
    }
}

TEST(string_t, format_gives_empty_text_past_32_mib) {
    const int limit = 32 * 1024 * 1024 - 2;  // most the last attempt holds
    EXPECT_EQ(string_t::format("%*s", limit, "").length(), uint32_t(limit));
    EXPECT_EQ(string_t::format("%*s", limit + 1, "").length(), 0u);
    // A wide argument the locale cannot write fails at every size.
    const wchar_t bad[] = {wchar_t(0xD800), 0};
    string_t failed = string_t::format("x%ls", bad);
    EXPECT_EQ(failed, "");
    EXPECT_NE(failed.data(), nullptr);
}

TEST(string_t, format_wide_converts_to_utf8) {
    EXPECT_EQ(string_t::format_wide(L"%S-%d-%ls", "\xC3\xA9", 3, L"\u00e0"), "\xC3\xA9-3-\xC3\xA0");
    EXPECT_EQ(string_t::format_wide(L"%%S"), "%S");
    EXPECT_EQ(string_t::format_wide(L"%*d", 5000, 1).length(), 5000u);
    EXPECT_EQ(string_t::format_wide(L"%*d", 131072 - 2, 1).length(), 131070u);
    EXPECT_EQ(string_t::format_wide(L"%*d", 131072, 1), "");
}

TEST(string_t, ensure_utf8_locale_switches_a_plain_c_locale) {
    EXPECT_EXIT(
        {
            setenv("LC_ALL", "C", 1);
            ensure_utf8_locale();
            string_t s(L"\u00e9");
            exit(s == "\xC3\xA9" ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "No UTF-8. Trying to change locale.\nLocale sucessfully changed.");
}

}  // namespace
}  // namespace base
