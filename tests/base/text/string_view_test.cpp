#include "base/text/string_view.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string_buffer.h"

namespace base {
namespace {

std::string text_of(const string_view_t& v) {
    return v.data() ? std::string(v.data(), v.length()) : "<null>";
}

const char abcd[] = "abcd";
const string_view_t four = string_view_t::from_data(abcd, 4);

// ---- construction ----

TEST(string_view_t, construction_forms) {
    EXPECT_EQ(string_view_t().data(), nullptr);
    EXPECT_EQ(string_view_t::from_cstr(nullptr).data(), nullptr);
    EXPECT_EQ(string_view_t::from_cstr(nullptr).length(), 0u);
    EXPECT_EQ(text_of(string_view_t::from_cstr("abc")), "abc");
    EXPECT_EQ(text_of(string_view_t::from_range(abcd, 1, 3)), "bcd");
    EXPECT_EQ(text_of(string_view_t::from_range(abcd, 2, 2)), "c");
    EXPECT_EQ(string_view_t::from_range(abcd, 3, 1).length(), 0u);
    EXPECT_EQ(string_view_t::from_range(nullptr, 1, 3).data(), nullptr);
    const string_t s("text");
    string_view_t v = string_view_t::from_string(s);
    EXPECT_EQ(v.data(), s.c_str());
    EXPECT_EQ(v.length(), 4u);
    EXPECT_EQ(wstring_view_t::from_cstr(L"wide").length(), 4u);
}

// ---- shortening ----

TEST(string_view_t, shortening_past_the_length_gives_the_null_view) {
    struct case_t {
        const char* name;
        string_view_t result;
        const char* expected;  // "<null>" for the null view
    };
    const case_t cases[] = {
        {"prefix 3", four.without_prefix(3), "d"},
        {"prefix 4", four.without_prefix(4), "<null>"},
        {"prefix 9", four.without_prefix(9), "<null>"},
        {"suffix 1", four.without_suffix(1), "abc"},
        {"suffix 4", four.without_suffix(4), "<null>"},
        {"trimmed 1 1", four.trimmed(1, 1), "bc"},
        {"trimmed 2 2", four.trimmed(2, 2), "<null>"},
        {"trimmed 0 0", four.trimmed(0, 0), "abcd"},
        {"subview 1 0", four.subview(1, 0), "<null>"},
        {"subview 1 100", four.subview(1, 100), "bcd"},
        {"subview 4 1", four.subview(4, 1), "<null>"},
        {"subview 0 2", four.subview(0, 2), "ab"},
        {"subview 3 5", four.subview(3, 5), "d"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(c.result), c.expected);
    }
    string_view_t v = four;
    v.remove_prefix(1);
    EXPECT_EQ(v.data(), abcd + 1);
    v.remove_suffix(3);
    EXPECT_EQ(v.data(), nullptr);
}

TEST(string_view_t, trim_drops_white_space_at_both_ends) {
    struct case_t {
        const char* text;
        uint32_t front;  // where the result starts
        uint32_t length;
    };
    const case_t cases[] = {
        {"  a b \r\n", 2, 3}, {"x", 0, 1},   {"\t\v\fx\n", 3, 1}, {"   ", 3, 0},
        {"\r\n", 2, 0},       {"a  ", 0, 1}, {"\xC2\xA0x", 0, 3},  // a no-break space is not one byte of space
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        string_view_t v = string_view_t::from_cstr(c.text);
        v.trim();
        // An all-blank text leaves an empty view after it, not the null view.
        EXPECT_EQ(v.data(), c.text + c.front);
        EXPECT_EQ(v.length(), c.length);
    }
    string_view_t null_view;
    null_view.trim();
    EXPECT_EQ(null_view.data(), nullptr);

    const wchar_t* wide_text = L"\u3000 \tw\u00e9\n";
    wstring_view_t w = wstring_view_t::from_cstr(wide_text);
    w.trim();
    EXPECT_EQ(w.data(), wide_text + 3);
    EXPECT_EQ(w.length(), 2u);
}

// ---- prefixes, search, comparison ----

TEST(string_view_t, starts_and_ends) {
    EXPECT_TRUE(four.starts_with_char('a'));
    EXPECT_FALSE(four.starts_with_char('b'));
    EXPECT_TRUE(four.ends_with_char('d'));
    EXPECT_FALSE(string_view_t().starts_with_char(0));
    EXPECT_FALSE(string_view_t::from_cstr("").ends_with_char(0));

    struct case_t {
        const char* text;
        const char* affix;
        bool starts;
        bool ends;
    };
    const case_t cases[] = {
        {"abcd", "ab", true, false}, {"abcd", "cd", false, true}, {"abcd", "", true, true},
        {"", "", true, true},        {"ab", "abc", false, false}, {"abcd", "abcd", true, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.affix);
        string_view_t v = string_view_t::from_cstr(c.text);
        EXPECT_EQ(v.starts_with(string_view_t::from_cstr(c.affix)), c.starts);
        EXPECT_EQ(v.ends_with(string_view_t::from_cstr(c.affix)), c.ends);
    }
    EXPECT_TRUE(four.starts_with(string_view_t()));
}

TEST(string_view_t, find_forms) {
    EXPECT_EQ(four.find(string_view_t::from_cstr(""), 2), 2);
    EXPECT_EQ(four.find(string_view_t::from_cstr(""), 4), -1);
    EXPECT_EQ(four.find(string_view_t::from_cstr("cd"), 0), 2);
    EXPECT_EQ(four.find(string_view_t::from_cstr("cd"), 3), -1);
    EXPECT_EQ(four.find(string_view_t::from_cstr("cde"), 0), -1);
    EXPECT_EQ(four.find(string_view_t::from_cstr("a"), -1), -1);
    // The viewed bytes end before the text's NUL: no match across it.
    const char longer[] = "abcabc";
    EXPECT_EQ(string_view_t::from_data(longer, 4).find(string_view_t::from_cstr("bc"), 2), -1);
    EXPECT_EQ(string_view_t::from_data(longer, 6).find(string_view_t::from_cstr("bc"), 2), 4);

    EXPECT_EQ(four.find_char('c', 0), 2);
    EXPECT_EQ(four.find_char('c', 3), -1);
    EXPECT_EQ(four.find_char('z', 0), -1);
    EXPECT_EQ(four.find_char('a', -5), -1);

    const string_view_t list = string_view_t::from_cstr("key;a b,c");
    EXPECT_EQ(list.find_first_of(", ;", 0), 3);
    EXPECT_EQ(list.find_first_of(", ;", 4), 5);
    EXPECT_EQ(list.find_first_of(", ;", 6), 7);
    EXPECT_EQ(list.find_first_of("", 0), -1);
    EXPECT_EQ(list.find_first_of(nullptr, 0), -1);
    EXPECT_EQ(list.find_first_of("#", 0), -1);
    EXPECT_EQ(wstring_view_t::from_cstr(L"a\u00e9b").find_first_of(L"\u00e9", 0), 1);
}

TEST(string_view_t, compare_by_bytes_then_length) {
    struct case_t {
        const char* a;
        const char* b;
        int sign;
    };
    const case_t cases[] = {
        {"ab", "abc", -1}, {"abc", "ab", 1}, {"abc", "abc", 0}, {"abd", "abc", 1},
        {"", "", 0},       {"", "a", -1},    {"B", "a", -1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        string_view_t a = string_view_t::from_cstr(c.a);
        string_view_t b = string_view_t::from_cstr(c.b);
        int order = a.compare(b);
        EXPECT_EQ((order > 0) - (order < 0), c.sign);
        EXPECT_EQ(a.equals(b), c.sign == 0);
        EXPECT_EQ(a.less(b), c.sign < 0);
        EXPECT_EQ(a.greater_equal(b), c.sign >= 0);
    }
    EXPECT_EQ(string_view_t::from_cstr("ab").compare(string_view_t::from_cstr("abc")), -1);
    EXPECT_EQ(string_view_t::from_cstr("abc").compare(string_view_t::from_cstr("ab")), 1);
    // Not NUL-terminated where it ends.
    EXPECT_TRUE(string_view_t::from_data("abcdef", 3).equals_cstr("abc"));
    EXPECT_TRUE(string_view_t().equals_cstr(nullptr));
    EXPECT_TRUE(string_view_t().equals_cstr(""));
    EXPECT_TRUE(string_view_t::from_cstr("x").not_equals_cstr("y"));
    EXPECT_TRUE(wstring_view_t::from_cstr(L"ab").less(wstring_view_t::from_cstr(L"abc")));
}

TEST(string_view_t, copies_out) {
    char* copy = nullptr;
    four.subview(1, 2).to_cstr(&copy);
    std::unique_ptr<char[]> owned(copy);
    EXPECT_STREQ(copy, "bc");
    char* empty_copy = nullptr;
    string_view_t().to_cstr(&empty_copy);
    std::unique_ptr<char[]> owned_empty(empty_copy);
    EXPECT_STREQ(empty_copy, "");

    char out[8] = "xxxxxxx";
    EXPECT_EQ(four.copy_to(out), 4u);
    EXPECT_EQ(std::string(out), "abcdxxx");
}

// ---- strings from views and buffers ----

TEST(string_t, builds_from_views) {
    EXPECT_EQ(string_t::from_view(four.subview(1, 2)), "bc");
    EXPECT_EQ(string_t::from_view(string_view_t::from_data("abc", 4)).length(), 3u);
    EXPECT_EQ(string_t::from_view(string_view_t()), "");
    // Wide characters without a terminator after the view.
    std::unique_ptr<wchar_t[]> unterminated(new wchar_t[2]{L'\u00e9', L'x'});
    EXPECT_EQ(string_t::from_wide_view(wstring_view_t::from_data(unterminated.get(), 2)),
              "\xC3\xA9x");
    string_t s("old");
    s.assign_view(string_view_t::from_cstr("new"));
    EXPECT_EQ(s, "new");
    s.assign_wide_view(wstring_view_t::from_cstr(L"w"));
    EXPECT_EQ(s, "w");
    EXPECT_THROW(string_t::from_view(string_view_t::from_data("x", 0x80000000u)),
                 invalid_argument_exception_t);
}

TEST(string_t, converts_to_and_from_shared_buffers) {
    struct case_t {
        encoding_t kind;
        uint32_t size;
    };
    const case_t cases[] = {{utf8, 3}, {utf8_bom, 3}, {wide, 12}, {encoding_t(5), 0}};
    const string_t ab("ab");
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.kind);
        shared_buffer_t buffer = shared_buffer_from_string(ab, c.kind);
        EXPECT_EQ(buffer.size(), c.size);
        if (c.size) {
            EXPECT_EQ(string_t::from_shared_buffer(buffer, c.kind), "ab");
        }
    }
    shared_buffer_t w = shared_buffer_wide_from_string(string_t("\xC3\xA9"));
    ASSERT_EQ(w.size(), 8u);
    EXPECT_EQ(memcmp(w.data(), L"\u00e9", 8), 0);

    shared_buffer_t bom = shared_buffer_t::from_bytes("\xEF\xBB\xBFhi", 5);
    EXPECT_EQ(string_t::from_shared_buffer(bom, utf8_bom), "hi");
    EXPECT_EQ(string_t::from_shared_buffer(bom, utf8).length(), 5u);
    EXPECT_EQ(string_t::from_shared_buffer(shared_buffer_t()), "");
}

// ---- text references ----

char* malloc_copy(const char* bytes, size_t n) {
    char* p = static_cast<char*>(malloc(n + 1));
    memcpy(p, bytes, n);
    p[n] = 0;
    return p;
}

TEST(string_ref_t, owned_copies_are_independent_and_whole) {
    string_ref_t owned(malloc_copy("a\0bc", 4), 4, true);
    string_ref_t copy(owned);
    ASSERT_NE(copy.data(), owned.data());
    EXPECT_EQ(copy.length(), 4u);
    // Every counted byte is there, inner NUL or not.
    EXPECT_EQ(memcmp(copy.data(), "a\0bc", 5), 0);

    char shared_text[] = "shared";
    string_ref_t borrowed(shared_text, 6, false);
    string_ref_t borrowed_copy(borrowed);
    EXPECT_EQ(borrowed_copy.data(), shared_text);

    copy = borrowed;  // frees the owned copy (leak check)
    EXPECT_EQ(copy.data(), shared_text);
    EXPECT_FALSE(copy.owns());
    copy = owned;
    EXPECT_TRUE(copy.owns());
    copy = *&copy;  // self-assignment, past the compiler's warning
    EXPECT_EQ(memcmp(copy.data(), "a\0bc", 5), 0);
    string_ref_t moved(std::move(copy));
    EXPECT_EQ(copy.data(), nullptr);
    EXPECT_TRUE(moved.owns());
}

TEST(string_ref_t, from_strings) {
    const string_t s("abc");
    string_ref_t r = string_ref_t::from_string(s);
    EXPECT_EQ(r.data(), s.c_str());
    EXPECT_EQ(r.length(), 3u);
    EXPECT_FALSE(r.owns());
    string_t absent(encoding_t(9), "x", 1);
    EXPECT_EQ(string_ref_t::from_string(absent).data(), nullptr);

    wstring_ref_t w = wstring_ref_t::wide_from_string(string_t("\xC3\xA9t\xC3\xA9"));
    EXPECT_TRUE(w.owns());
    EXPECT_EQ(w.length(), 3u);
    EXPECT_STREQ(w.data(), L"\u00e9t\u00e9");
    wstring_ref_t bad = wstring_ref_t::wide_from_string(string_t("\xFF"));
    EXPECT_STREQ(bad.data(), L"\ufffd");
}

// ---- tokenizer ----

std::vector<std::string> all_tokens(string_tokenizer_t& t) {
    std::vector<std::string> out;
    for (; t.has_token(); t.next()) {
        string_t token = t.token();
        string_view_t view = t.token_view();
        EXPECT_EQ(std::string(view.data() ? view.data() : "", view.length()),
                  std::string(token.c_str(), token.length()));
        out.emplace_back(token.c_str(), token.length());
    }
    return out;
}

TEST(string_tokenizer_t, splits_at_separators) {
    using tokens_t = std::vector<std::string>;
    struct case_t {
        const char* name;
        std::string text;
        const char* separators;  // one byte: the single-separator form
        bool skip_empty;
        tokens_t expected;
    };
    const case_t cases[] = {
        {"edges kept", ",a,,b,", ",", false, {"", "a", "", "b", ""}},
        {"edges skipped", ",a,,b,", ",", true, {"a", "b"}},
        {"empty text", "", ",", false, {""}},
        {"empty text skipped", "", ",", true, {}},
        {"two", "a,b", ",", false, {"a", "b"}},
        {"trailing", "a,", ",", false, {"a", ""}},
        {"no separator", "abc", ",", false, {"abc"}},
        {"only separators skipped", ",,,", ",", true, {}},
        {"set", "a b;c,,d", ", ;", true, {"a", "b", "c", "d"}},
        {"set kept", "a;,b", ";,", false, {"a", "", "b"}},
        {"empty set", "a,b", "", false, {"a,b"}},
        {"inner NUL", std::string("a\0b,c", 5), ",", false, {std::string("a\0b", 3), "c"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        string_t text = string_t::from_bytes(c.text.data(), uint32_t(c.text.size()));
        if (strlen(c.separators) == 1) {
            string_tokenizer_t single(text, c.separators[0], c.skip_empty);
            EXPECT_EQ(all_tokens(single), c.expected);
        }
        string_tokenizer_t set(text, c.separators, c.skip_empty);
        EXPECT_EQ(all_tokens(set), c.expected);
    }
}

TEST(string_tokenizer_t, positions_and_the_end) {
    string_tokenizer_t t(string_t("ab,,cd"), ',', true);
    EXPECT_EQ(t.token_begin(), 0);
    EXPECT_EQ(t.token_end(), 2);
    EXPECT_TRUE(t.next());
    EXPECT_EQ(t.token_begin(), 4);
    EXPECT_EQ(t.token_end(), 6);
    EXPECT_FALSE(t.next());
    EXPECT_FALSE(t.has_token());
    EXPECT_EQ(t.token_begin(), -1);
    EXPECT_EQ(t.token(), "");
    EXPECT_EQ(t.token_view().data(), nullptr);
    // Exhausted stays exhausted instead of starting over.
    EXPECT_FALSE(t.next());
    EXPECT_FALSE(t.has_token());
}

TEST(string_tokenizer_t, a_copy_uses_its_own_separator) {
    auto original = std::make_unique<string_tokenizer_t>(string_t("a:b:c"), ':');
    string_tokenizer_t copy(*original);
    original->next();
    original.reset();  // the copy must not point into it
    EXPECT_EQ(copy.token(), "a");
    EXPECT_TRUE(copy.next());
    EXPECT_EQ(copy.token(), "b");
    string_tokenizer_t assigned(string_t("x"), ',');
    assigned = copy;
    EXPECT_TRUE(assigned.next());
    EXPECT_EQ(assigned.token(), "c");
}

// ---- UTF-8 cursor ----

TEST(utf8_cursor_t, walks_code_points) {
    struct step_t {
        int32_t position;
        uint32_t code;
    };
    struct case_t {
        const char* name;
        const char* text;
        std::vector<step_t> steps;
        int32_t end;
    };
    const case_t cases[] = {
        {"two-byte", "\xC3\xA9", {{0, 0xE9}}, 2},
        {"mixed",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
         {{0, 'a'}, {1, 0xE9}, {3, 0x20AC}, {6, 0x1F600}, {10, 'z'}},
         11},
        {"empty", "", {}, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        utf8_cursor_t cursor{string_t(c.text)};
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(cursor.position(), c.steps[i].position);
            EXPECT_TRUE(cursor.has_complete());
            EXPECT_EQ(cursor.current(), c.steps[i].code);
            EXPECT_EQ(cursor.advance(), i + 1 < c.steps.size());
        }
        EXPECT_EQ(cursor.position(), c.end);
        EXPECT_EQ(cursor.current(), 0u);
        EXPECT_FALSE(cursor.has_complete());
        EXPECT_FALSE(cursor.advance());
        EXPECT_EQ(cursor.position(), c.end);
    }
}

TEST(utf8_cursor_t, cut_off_and_stray_bytes) {
    // A sequence the end cuts off: has_complete says so, current throws.
    struct case_t {
        const char* text;
        uint32_t missing;  // position of the first missing byte
    };
    const case_t cut[] = {{"\xC3", 1}, {"\xE2\x82", 2}, {"\xF0\x9F\x98", 3}, {"a\xE2", 2}};
    for (const case_t& c : cut) {
        SCOPED_TRACE(c.text);
        utf8_cursor_t cursor{string_t(c.text)};
        while (cursor.has_complete())
            cursor.advance();
        try {
            cursor.current();
            ADD_FAILURE() << "no throw";
        } catch (const invalid_argument_exception_t& e) {
            EXPECT_EQ(e.message(), string_t::format("The invalid value \"%u\" was passed as "
                                                    "parameter \"idx\".",
                                                    c.missing));
        }
        EXPECT_FALSE(cursor.advance());
        EXPECT_EQ(cursor.position(), int32_t(strlen(c.text)));
    }
    // A continuation byte or an invalid lead starts nothing and does not move.
    for (const char* stray : {"\x80"
                              "a",
                              "\xFF"
                              "a",
                              "\xF8\x80\x80\x80\x80"}) {
        utf8_cursor_t cursor{string_t(stray)};
        EXPECT_EQ(cursor.current(), 0u);
        EXPECT_FALSE(cursor.has_complete());
        EXPECT_FALSE(cursor.advance());
        EXPECT_EQ(cursor.position(), 0);
    }
}

TEST(string_view_t, single_character_case_mapping) {
    EXPECT_EQ(to_upper_byte('a'), 'A');
    EXPECT_EQ(to_lower_byte('Z'), 'z');
    EXPECT_EQ(to_upper_byte('1'), '1');
    EXPECT_EQ(to_upper_byte('\xE9'), '\xE9');  // one byte of UTF-8 is no letter
    EXPECT_EQ(to_upper_wide(L'\u00e9'), L'\u00c9');
    EXPECT_EQ(to_lower_wide(L'\u0130'), L'i');
    EXPECT_EQ(to_lower_wide(L'\u03a3'), L'\u03c3');
}

}  // namespace
}  // namespace base
