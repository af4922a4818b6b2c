#include "base/text/query.h"

#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/support/thrown.h"

namespace base {
namespace {

// "key=value|key=value" of the stored pairs, to see keys and values apart
// from the printed form.
std::string dump(const query_t& q) {
    std::string out;
    for (const query_pair_t& pair : q.pairs()) {
        if (!out.empty())
            out += '|';
        out += std::string(pair.key.c_str()) + "=" + pair.value.c_str();
    }
    return out;
}

using test::thrown;

TEST(query_t, parses_and_prints) {
    struct case_t {
        const char* text;
        const char* pairs;
        const char* printed;
    };
    const case_t cases[] = {
        {"", "", ""},
        {"a=1&b=2", "a=1|b=2", "a=1&b=2"},
        {"&&a=1&", "a=1", "a=1"},
        {"&", "", ""},
        {"a=1&a=2", "a=1", "a=1"},  // first key wins, no error
        {"a=", "a=", "a="},
        {"a=b=c", "a=b%3Dc", "a=b%3Dc"},
        {"q=x y", "q=x%20y", "q=x%20y"},
        {"flag", "flag=", "flag="},  // no '=': empty value
        {"flag&x=1", "flag=|x=1", "flag=&x=1"},
        {"v=/#?<>|\\", "v=%2F%23%3F%3C%3E%7C%5C", "v=%2F%23%3F%3C%3E%7C%5C"},
        {"v=%2F%41", "v=%2F%2541", "v=%2F%2541"},
        {"A=1&a=2", "A=1|a=2", "A=1&a=2"},  // keys are case-sensitive
        {"k%20=1", "k%20=1", "k%20=1"},     // keys are not encoded
        {"caf\xC3\xA9=\xC3\xA9", "caf\xC3\xA9=\xC3\xA9", "caf\xC3\xA9=\xC3\xA9"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        query_t q{string_t(c.text)};
        EXPECT_EQ(dump(q), c.pairs);
        EXPECT_STREQ(q.to_string().c_str(), c.printed);
        EXPECT_EQ(q.empty(), *c.pairs == 0);
        // What it prints parses back to the same pairs.
        EXPECT_EQ(dump(query_t(q.to_string())), c.pairs);
    }
}

TEST(query_t, parse_errors) {
    struct case_t {
        const char* text;
        const char* message;
    };
    const case_t cases[] = {
        {"=1", "Incorrect query for parsing. Key '' or value '1' is invalid"},
        {"a=1&=2", "Incorrect query for parsing. Key '' or value '2' is invalid"},
        {"a/b=1", "Incorrect query for parsing. Key 'a/b' or value '1' is invalid"},
        {"a#=1", "Incorrect query for parsing. Key 'a#' or value '1' is invalid"},
        {"a=x\"y", "Incorrect query for parsing. Key 'a' or value 'x\"y' is invalid"},
        {"a=*", "Incorrect query for parsing. Key 'a' or value '*' is invalid"},
        {"a=\t", "Incorrect query for parsing. Key 'a' or value '\t' is invalid"},
        {"a=1&b=\n", "Incorrect query for parsing. Key 'b' or value '\n' is invalid"},
        // A bad duplicate is still an error: every piece is checked.
        {"a=1&a=*", "Incorrect query for parsing. Key 'a' or value '*' is invalid"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        auto [message, type] = thrown([&] { query_t q{string_t(c.text)}; });
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(type, typeid(invalid_state_exception_t).name());
    }
}

TEST(query_t, add_set_get) {
    query_t q{string_t("a=1")};
    q.add("q", "x y");
    EXPECT_STREQ(q.get("q").c_str(), "x%20y");  // stored encoded
    q.add("pct", "%2F");
    EXPECT_STREQ(q.get("pct").c_str(), "%2F");  // not encoded twice

    struct case_t {
        const char* name;
        void (*call)(query_t&);
        const char* message;
        const char* type;
    };
    const case_t failures[] = {
        {"duplicate", [](query_t& query) { query.add("a", "2"); }, "Duplicate key 'a' error",
         typeid(duplicate_key_exception_t).name()},
        {"empty key", [](query_t& query) { query.add("", "2"); }, "Invalid key '' or value '2'",
         typeid(invalid_state_exception_t).name()},
        {"bad key", [](query_t& query) { query.add("a?", "2"); }, "Invalid key 'a?' or value '2'",
         typeid(invalid_state_exception_t).name()},
        {"bad value", [](query_t& query) { query.add("b", "x*"); }, "Invalid key 'b' or value 'x*'",
         typeid(invalid_state_exception_t).name()},
        {"set bad value", [](query_t& query) { query.set("a", "\"y"); },
         "Invalid key 'a' or value '\"y'", typeid(invalid_state_exception_t).name()},
        {"get missing", [](query_t& query) { query.get("zz"); }, "Key 'zz' is not found",
         typeid(exception_t).name()},
    };
    for (const case_t& c : failures) {
        SCOPED_TRACE(c.name);
        auto [message, type] = thrown([&] { c.call(q); });
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(dump(q), "a=1|q=x%20y|pct=%2F");  // unchanged
    }

    q.set("a", "a b");  // replaced in place
    q.set("z", "/");    // appended
    EXPECT_EQ(dump(q), "a=a%20b|q=x%20y|pct=%2F|z=%2F");
    EXPECT_TRUE(q.contains("z"));
    EXPECT_FALSE(q.contains("Z"));
    EXPECT_EQ(q.count(), 4u);
}

TEST(query_t, add_text_and_add_all_keep_what_came_before_a_failure) {
    query_t q{string_t("a=1")};
    q.add_text("b=2&c=3");
    EXPECT_EQ(dump(q), "a=1|b=2|c=3");

    // d is added, then the duplicate b stops the walk.
    auto [message, type] = thrown([&] { q.add_text("d=4&b=9&e=5"); });
    EXPECT_EQ(message, "Duplicate key 'b' error");
    EXPECT_EQ(dump(q), "a=1|b=2|c=3|d=4");

    // A text that does not parse adds nothing.
    EXPECT_EQ(thrown([&] { q.add_text("f=6&=7"); }).first,
              "Incorrect query for parsing. Key '' or value '7' is invalid");
    EXPECT_EQ(dump(q), "a=1|b=2|c=3|d=4");

    query_t other;
    other.add("x", "a b");
    other.add("a", "dup");
    other.add("y", "3");
    EXPECT_EQ(thrown([&] { q.add_all(other); }).first, "Duplicate key 'a' error");
    EXPECT_EQ(dump(q), "a=1|b=2|c=3|d=4|x=a%20b");

    EXPECT_EQ(thrown([&] { q.add_all(q); }).first, "Duplicate key 'a' error");
    EXPECT_EQ(q.count(), 5u);
}

TEST(query_t, copies_are_deep) {
    query_t a{string_t("a=1&b=2")};
    query_t b(a);
    b.set("a", "changed");
    query_t c;
    c = a;
    a.add("z", "9");
    EXPECT_EQ(dump(a), "a=1|b=2|z=9");
    EXPECT_EQ(dump(b), "a=changed|b=2");
    EXPECT_EQ(dump(c), "a=1|b=2");
    const query_t& self = c;
    c = self;
    EXPECT_EQ(dump(c), "a=1|b=2");
}

}  // namespace
}  // namespace base
