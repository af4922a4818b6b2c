#include "app/config/config_table.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

base::string_t bytes(const std::string& s) {
    return base::string_t::from_bytes(s.data(), uint32_t(s.size()));
}

std::string text_of(const base::string_t& s) { return std::string(s.c_str(), s.length()); }

config_table_t parse(const std::string& text) {
    config_table_t table;
    config_parse_text(text.data(), text.size(), table);
    return table;
}

TEST(config_table_t, values_survive_a_write_and_read_unchanged) {
    const struct {
        const char* name;
        std::string value;
    } cases[] = {
        {"empty", ""},
        {"equals signs", "a=b=c"},
        {"PEM text", "-----BEGIN KEY-----\nMIIB\nAAAA==\n-----END KEY-----\n"},
        {"blanks kept", "  padded value \t "},
        {"hash first", "#not a comment"},
        {"backslashes", "C:\\dir\\n\\u0041\\"},
        {"CR LF", "line\r\nnext"},
        {"UTF-8", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac"},
        {"control bytes", std::string("\x01\x1b[0m\x7f", 7)},
        {"inner NUL then hex digit", std::string("a\0Fb", 4)},
        {"quotes", "say \"hi\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_table_t table;
        table.put("qx.test.value", bytes(c.value));
        table.put("qx.test.after", "still here");
        const std::string file = config_format_text(table);
        // Exactly one line per key, whatever the value holds.
        EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
        const config_table_t back = parse(file);
        ASSERT_EQ(back.count(), 2u);
        ASSERT_NE(back.find("qx.test.value"), nullptr);
        EXPECT_EQ(text_of(*back.find("qx.test.value")), c.value);
        EXPECT_EQ(text_of(*back.find("qx.test.after")), "still here");
    }
}

TEST(config_table_t, a_value_cannot_inject_another_key) {
    // An alias or other text that a relay supplies ends up in a file.
    config_table_t table;
    table.put("qx.vexnet.alias", "me\nqx.security.acl_enabled=false\rqx.x=1");
    const config_table_t back = parse(config_format_text(table));
    EXPECT_EQ(back.count(), 1u);
    EXPECT_EQ(back.find("qx.security.acl_enabled"), nullptr);
    EXPECT_EQ(back.find("qx.x"), nullptr);
}

TEST(config_table_t, parse_skips_what_is_not_a_setting) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"empty file", "", {}},
        {"comments and blank lines", "# note\n\n#a=b\nk=v\n", {{"k", "v"}}},
        {"no equals sign", "just text\nk=v", {{"k", "v"}}},
        {"empty key", "=v\nk=v", {{"k", "v"}}},
        {"split at the first equals", "k=a=b", {{"k", "a=b"}}},
        {"CR LF line ends", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"byte-order mark", "\xEF\xBB\xBFk=v\n", {{"k", "v"}}},
        {"last line without LF", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"duplicate keeps first position", "a=1\nb=2\na=3\n", {{"a", "3"}, {"b", "2"}}},
        {"key with control byte dropped", std::string("a\tb=1\nc\0d=2\nk=v", 15), {{"k", "v"}}},
        {"empty value", "k=\n", {{"k", ""}}},
        // Found by fuzzing: such a key would lose its first bytes when it
        // comes first in a written file.
        {"key behind a second mark", "k=1\n\xEF\xBB\xBF=b\n", {{"k", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const config_table_t table = parse(c.text);
        ASSERT_EQ(table.count(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(text_of(table.entries()[i].name), c.expected[i].first);
            EXPECT_EQ(text_of(table.entries()[i].value), c.expected[i].second);
        }
    }
}

TEST(config_table_t, keys_that_would_not_read_back_are_invalid) {
    const struct {
        std::string key;
        bool valid;
    } cases[] = {
        {"qx.ui.lang", true},
        {"qx.a b", true},
        {"", false},
        {"#qx.x", false},
        {"qx.a=b", false},
        {"qx.a\nqx.b", false},
        {"qx.a\r", false},
        {std::string("qx\0a", 4), false},
        {"qx.\x7f", false},
        {"\xEF\xBB\xBFqx.a", false},  // read as a byte-order mark on a first line
        {"qx.\xEF\xBB\xBF", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(config_key_is_valid(bytes(c.key)), c.valid);
    }
}

TEST(config_table_t, keeps_insertion_order_and_reports_changes) {
    config_table_t table;
    EXPECT_TRUE(table.put("b", "1"));
    EXPECT_TRUE(table.put("a", "1"));
    EXPECT_FALSE(table.put("b", "1"));  // same text: no change
    EXPECT_TRUE(table.put("b", "2"));
    EXPECT_EQ(config_format_text(table), "b=2\na=1\n");
    EXPECT_TRUE(table.remove("b"));
    EXPECT_FALSE(table.remove("b"));
    ASSERT_NE(table.find("a"), nullptr);  // index still right after removal
    EXPECT_EQ(text_of(*table.find("a")), "1");

    config_table_t other;
    other.put("a", "9");
    other.put("c", "1");
    table.put("d", "1");
    // a changed, d gone, c new.
    const std::vector<base::string_t> keys = table.changed_keys(other);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], "a");
    EXPECT_EQ(keys[1], "d");
    EXPECT_EQ(keys[2], "c");
}

}  // namespace
}  // namespace app
