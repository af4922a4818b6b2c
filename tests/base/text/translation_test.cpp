#include "base/text/translation.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/log/log.h"
#include "tests/support/env_scope.h"
#include "tests/support/trace_capture.h"

namespace base {
namespace {

using test::trace_capture_t;

// As the callers build it: with the byte length, so a BOM is dropped.
string_t text(const char* t) { return string_t(utf8_bom, t, int32_t(std::strlen(t))); }

TEST(translation_table_t, parses_lines_and_prefers_the_chosen_language) {
    trace_capture_t trace;
    translation_table_t table(text("k=one\n"
                                   "  a.b = x \n"
                                   "=v\n"
                                   "x\n"
                                   "k=later\n"
                                   "#c=hash is a key\n"
                                   "eq=a=b\n"
                                   "nl=line\\none\n"
                                   "\n\n"),
                              text("k=two\nonly.en=english\n"), "/nonexistent/missing.txt");
    struct case_t {
        const char* key;
        const char* value;
    };
    const case_t cases[] = {
        {"k", "one"},  // chosen over English, first within a text
        {"a.b", "x"},  // key and value trimmed
        {"", "v"},     // empty key
        {"#c", "hash is a key"},
        {"eq", "a=b"},        // split at the first '='
        {"nl", "line\none"},  // unescaped
        {"only.en", "english"},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(table.lookup(c.key), c.value) << c.key;
    EXPECT_EQ(table.count(), 7u);
    EXPECT_EQ(trace.count("'x'"), 1u);  // the line without '=' is quoted once
    EXPECT_EQ(trace.count("error"), 1u);
    EXPECT_EQ(trace.count("warning"), 0u);

    // A missing key: the empty text and one warning naming it.
    EXPECT_EQ(table.lookup("no.such.key"), "");
    EXPECT_EQ(trace.count("no.such.key"), 1u);
    EXPECT_EQ(trace.count("warning"), 1u);
}

TEST(translation_table_t, line_ends_and_byte_order_mark) {
    const char* lf = "a=1\nb=2\nc=3";
    const char* crlf =
        "\xEF\xBB\xBF"
        "a=1\r\nb=2\r\nc=3\r\n";
    const char* cr = "a=1\rb=2\r\rc=3\r";
    for (const char* t : {lf, crlf, cr}) {
        SCOPED_TRACE(testing::PrintToString(std::string(t)));
        translation_table_t table(text(t), text(""), "");
        EXPECT_EQ(table.count(), 3u);
        EXPECT_EQ(table.lookup("a"), "1");
        EXPECT_EQ(table.lookup("b"), "2");
        EXPECT_EQ(table.lookup("c"), "3");
    }
}

TEST(link_table_t, keeps_only_https_href_lines) {
    trace_capture_t trace;
    link_table_t table(text("qx.help.href = https://www.quenlix.com/${LOCALE}/help\n"
                            "qx.other.href=https://example.org/a?x=1#top\r\n"
                            "qx.plain.href=http://www.quenlix.com/\n"
                            "qx.mail.href=mailto:someone@example.org\n"
                            "qx.file.href=file:///tmp/x\n"
                            "qx.fake.href=https://quenlix.example.net/\n"
                            "qx.nohost.href=https:///path\n"
                            "qx.bad.href=not a url\n"
                            "qx.title=https://example.org/\n"
                            "href=https://example.org/\n"
                            "qx.help.href=https://later.example.org/\n"
                            "no equals sign\n"
                            "qx.twice.href=https://h.example.org/${LOCALE}/${LOCALE}\n"),
                       "pt-br");
    struct case_t {
        const char* key;
        const char* url;  // "" when dropped
    };
    const case_t cases[] = {
        {"qx.help.href", "https://www.quenlix.com/pt-br/help"},  // first line wins
        {"qx.other.href", "https://example.org/a?x=1#top"},
        {"qx.twice.href", "https://h.example.org/pt-br/${LOCALE}"},
        {"qx.plain.href", ""},
        {"qx.mail.href", ""},
        {"qx.file.href", ""},
        {"qx.fake.href", ""},    // names the product outside its domain
        {"qx.nohost.href", ""},  // no host: dropped, the table still builds
        {"qx.bad.href", ""},
        {"qx.title", ""},
        {"href", ""},
    };
    size_t errors_after_build = trace.count(" error ");
    EXPECT_EQ(errors_after_build, 1u);  // only the line without '='
    EXPECT_EQ(trace.count("warning"), 0u);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.key);
        uri_t uri = table.lookup(c.key);
        EXPECT_EQ(uri.empty(), *c.url == 0);
        if (*c.url) {
            EXPECT_EQ(uri.to_string("/"), c.url);
        }
    }
    EXPECT_EQ(table.count(), 3u);
    EXPECT_EQ(table.locale(), "pt-br");
}

TEST(link_table_t, empty_text_gives_warnings_on_lookup) {
    trace_capture_t trace;
    link_table_t table(text(""), "en");
    EXPECT_EQ(table.count(), 0u);
    EXPECT_TRUE(table.lookup("qx.help.href").empty());
    EXPECT_TRUE(table.lookup("qx.other.href").empty());
    EXPECT_EQ(trace.count("warning"), 2u);
    EXPECT_EQ(trace.count("qx.help.href"), 1u);
}

TEST(link_table_t, finds_every_key_after_growing) {
    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines +=
            "qx.k" + std::to_string(i) + ".href=https://h" + std::to_string(i) + ".example.org/\n";
    link_table_t table(text(lines.c_str()), "en");
    EXPECT_EQ(table.count(), 200u);
    for (int i = 0; i < 200; ++i) {
        std::string key = "qx.k" + std::to_string(i) + ".href";
        std::string url = "https://h" + std::to_string(i) + ".example.org/";
        EXPECT_EQ(table.lookup(key.c_str()).to_string("/"), url.c_str());
    }
}

TEST(language_from_env, maps_lang_values) {
    struct case_t {
        const char* lang;  // null: unset
        const char* language;
    };
    const case_t cases[] = {
        {"en_US.UTF-8", "en"},
        {"de_DE.UTF-8", "de"},
        {"zh_TW.UTF-8", "zh-cl"},
        {"zh_CN.UTF-8", "zh"},
        {"zh_CN", "zh"},
        {"zh_HK", "zh-cl"},
        {"pt_BR.UTF-8", "pt-br"},
        {"pt_PT.UTF-8", "pt"},
        {"C", "C"},
        {"", "en"},
        {nullptr, "en"},
        // Up to the last '_', not the first.
        {"ca_ES_valencia.UTF-8", "ca_ES"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.lang ? c.lang : "(unset)");
        test::env_scope_t scope("LANG", c.lang);
        EXPECT_EQ(language_from_env(), c.language);
    }
}

}  // namespace
}  // namespace base
