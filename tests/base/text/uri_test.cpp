#include "base/text/uri.h"

#include <string>
#include <typeinfo>
#include <utility>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/support/thrown.h"

namespace base {
namespace {

// The stored components, "kind=text" joined by '|', kinds 0 to 7 in order.
std::string dump(const uri_t& uri) {
    std::string out;
    for (int32_t kind = 0; kind <= 7; ++kind) {
        if (!uri.has(kind))
            continue;
        if (!out.empty())
            out += '|';
        out += std::to_string(kind) + "=" + uri.get(kind).c_str();
    }
    return out;
}

std::string segments(const uri_path_t& path) {
    std::string out;
    for (const string_t& s : path.segments())
        out += std::string("[") + s.c_str() + "]";
    return out;
}

using test::thrown;

TEST(uri_t, parses_and_prints) {
    struct case_t {
        const char* text;
        const char* components;
        const char* printed;
    };
    const case_t cases[] = {
        {"https://host:8080/a//b/?x=1&y=a b#top",
         "0=https|3=host|4=8080|5=/a/b|6=x=1&y=a%20b|7=top",
         "https://host:8080/a/b?x=1&y=a%20b#top"},
        {"http://host", "0=http|3=host", "http://host"},
        {"http://host/", "0=http|3=host|5=/", "http://host/"},
        {"file:///tmp/x", "0=file|5=/tmp/x", "file:///tmp/x"},
        {"http://host:#1F90/", "0=http|3=host|4=#1F90|5=/", "http://host:#1F90/"},
        {"http://host:#/", "0=http|3=host|4=#|5=/", "http://host:#/"},
        {"http://host:65535", "0=http|3=host|4=65535", "http://host:65535"},
        {"http://user:pw@host/p", "0=http|1=user|2=pw|3=host|5=/p", "http://user:pw@host/p"},
        {"http://user@host", "0=http|1=user|3=host", "http://user@host"},
        {"http://:@host/", "0=http|1=|2=|3=host|5=/", "http://host/"},
        {"http://user@/p", "0=http|1=user|3=|5=/p", "http:///p"},  // no host: no user
        // The last '@' ends the user information.
        {"http://user:p@ss@proxy:8080", "0=http|1=user|2=p@ss|3=proxy|4=8080",
         "http://user:p@ss@proxy:8080"},
        {"http://@@f", "0=http|1=@|3=f", "http://@@f"},
        {"http://host/p?q", "0=http|3=host|5=/p|6=q=", "http://host/p?q="},
        {"http://host/p?", "0=http|3=host|5=/p|6=", "http://host/p"},
        {"http://host/p#", "0=http|3=host|5=/p|7=", "http://host/p"},
        {"http://host/#f", "0=http|3=host|5=/|7=f", "http://host/#f"},
        // A '#' before the first '?' starts the fragment.
        {"http://host/a#frag?x", "0=http|3=host|5=/a|7=frag?x", "http://host/a#frag?x"},
        {"http://host/a?x=1#f#g", "0=http|3=host|5=/a|6=x=1|7=f#g", "http://host/a?x=1#f#g"},
        // '@' and ':' outside the authority are not user information or a
        // port.
        {"http://host/a@b", "0=http|3=host|5=/a@b", "http://host/a@b"},
        {"http://host/a:b", "0=http|3=host|5=/a:b", "http://host/a:b"},
        {"http://host/?t=12:30", "0=http|3=host|5=/|6=t=12%3A30", "http://host/?t=12%3A30"},
        {"http://host/?a=1&a=2", "0=http|3=host|5=/|6=a=1", "http://host/?a=1"},
        {"http://host/%2F%41", "0=http|3=host|5=/%2F%41", "http://host/%2F%41"},
        {"mailto:someone@example.com", "0=mailto|1=someone|3=example.com",
         "mailto:someone@example.com"},
        {"http:", "0=http", "http://"},
        {"http://", "0=http", "http://"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        uri_t uri{string_t(c.text)};
        EXPECT_FALSE(uri.empty());
        EXPECT_EQ(dump(uri), c.components);
        EXPECT_STREQ(uri.to_string("/").c_str(), c.printed);
        // The printed text reads back to the same text.
        EXPECT_STREQ(uri_t(uri.to_string("/")).to_string("/").c_str(), c.printed);
    }
}

TEST(uri_t, malformed_text_gives_an_empty_uri) {
    const char* const cases[] = {
        "http://host:99999/",
        "http://host:/",
        "http://host:80a/",
        "ftp://host/",
        "HTTP://host/",
        "http://host/a*b",
        ":x",
        "http://host:4294967376/",
        "http://host:65536",
        "http://host:#10000",
        "http://host/?=1",
        "http://host/a\"b",
        "http://host/?a=\t",
        "http://host/a/b<c/",
        "http://h:1:2/",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        uri_t uri{string_t(text)};
        EXPECT_TRUE(uri.empty());
        EXPECT_FALSE(uri.has(uri_scheme));  // nothing of a failed parse is kept
        EXPECT_STREQ(uri.to_string("/").c_str(), "");
    }
    EXPECT_TRUE(uri_t(string_t("")).empty());
    EXPECT_TRUE(uri_t().empty());
    EXPECT_STREQ(uri_t().separator().c_str(), "/");
}

TEST(uri_t, separators) {
    // Parsed with a backslash, stored with '/', printed with either.
    uri_t uri(string_t("https:\\\\host\\a\\\\b"), true);
    EXPECT_EQ(dump(uri), "0=https|3=host|5=/a/b");
    EXPECT_STREQ(uri.separator().c_str(), "\\");
    EXPECT_STREQ(uri.to_string("/").c_str(), "https://host/a/b");
    EXPECT_STREQ(uri.to_backslash_string().c_str(), "https:\\\\host\\a\\b");

    // A path added with the backslash flag is stored with it.
    uri_t built;
    built.add(uri_scheme, "file");
    built.add(uri_path, "\\tmp\\\\x\\", true);
    EXPECT_STREQ(built.get(uri_path).c_str(), "\\tmp\\x");
    EXPECT_STREQ(built.separator().c_str(), "\\");
    EXPECT_STREQ(built.to_string("/").c_str(), "file:///tmp/x");
    EXPECT_STREQ(built.to_backslash_string().c_str(), "file:\\\\\\tmp\\x");

    // Without a scheme the text is read as if it began with "//".
    uri_t bare{string_t("//host/p")};
    EXPECT_EQ(dump(bare), "3=host|5=/p");
}

TEST(uri_t, builds_with_add_and_set) {
    uri_t uri;
    uri.add(uri_scheme, "https");
    uri.add(uri_host, "host");
    EXPECT_FALSE(uri.empty());
    query_t q;
    q.add("utm_source", "app menu");
    uri.set_query(q);
    // A query without a path still prints the separator before it.
    EXPECT_STREQ(uri.to_string("/").c_str(), "https://host/?utm_source=app%20menu");

    uri.add(uri_path, "a//b/");
    EXPECT_STREQ(uri.get(uri_path).c_str(), "/a/b");
    uri.set(uri_path, "c");
    EXPECT_STREQ(uri.get(uri_path).c_str(), "/c");
    uri.set(uri_port, "#1f90");
    uri.add(uri_fragment, "top");
    uri.add(uri_user, "me");  // printed only because there is a host
    EXPECT_STREQ(uri.to_string("/").c_str(), "https://me@host:#1f90/c?utm_source=app%20menu#top");
    EXPECT_STREQ(uri.get_query().get("utm_source").c_str(), "app%20menu");
    EXPECT_EQ(segments(uri.get_path("/")), "[c]");

    uri_t no_host;
    no_host.add(uri_scheme, "http");
    no_host.add(uri_user, "me");
    no_host.add(uri_password, "pw");
    no_host.add(uri_port, "80");
    EXPECT_STREQ(no_host.to_string("/").c_str(), "http://");

    // Kinds outside 0..7 are stored but never printed.
    no_host.add(42, "x");
    EXPECT_STREQ(no_host.get(42).c_str(), "x");
    EXPECT_STREQ(no_host.to_string("/").c_str(), "http://");

    uri_t copy(uri);
    copy.set(uri_host, "other");
    EXPECT_STREQ(uri.get(uri_host).c_str(), "host");
    uri_t assigned;
    assigned = copy;
    EXPECT_STREQ(assigned.to_string("/").c_str(),
                 "https://me@other:#1f90/c?utm_source=app%20menu#top");
}

TEST(uri_t, errors) {
    struct case_t {
        const char* name;
        void (*call)(uri_t&);
        const char* message;
        const char* type;
    };
    const char* invalid_state = typeid(invalid_state_exception_t).name();
    const char* duplicate = typeid(duplicate_key_exception_t).name();
    const char* not_found = typeid(key_not_found_exception_t).name();
    const case_t cases[] = {
        {"bad scheme", [](uri_t& u) { u.add(uri_scheme, "ftp"); },
         "Incorrect value 'ftp' for the key '0'", invalid_state},
        {"upper-case scheme", [](uri_t& u) { u.set(uri_scheme, "HTTP"); },
         "Incorrect value 'HTTP' for the key '0'", invalid_state},
        {"duplicate port", [](uri_t& u) { u.add(uri_port, "81"); }, "Duplicate key '4' error",
         duplicate},
        {"duplicate path", [](uri_t& u) { u.add(uri_path, "/x"); }, "Duplicate key '5' error",
         duplicate},
        {"wrapping port", [](uri_t& u) { u.set(uri_port, "4294967376"); },
         "Incorrect value '4294967376' for the key '4'", invalid_state},
        {"empty port", [](uri_t& u) { u.set(uri_port, ""); }, "Incorrect value '' for the key '4'",
         invalid_state},
        {"bad path", [](uri_t& u) { u.set(uri_path, "a*b"); },
         "Incorrect value 'a*b' for the key '5'", invalid_state},
        {"bad query", [](uri_t& u) { u.add(uri_query, "=1"); },
         "Incorrect value '=1' for the key '6'", invalid_state},
        {"set_path twice", [](uri_t& u) { u.set_path(uri_path_t()); }, "Duplicate key 'Path' error",
         duplicate},
        {"get missing", [](uri_t& u) { u.get(uri_user); }, "Key '1' is not found", not_found},
        {"get_query missing", [](uri_t& u) { u.get_query(); }, "Key '6' is not found", not_found},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        uri_t uri{string_t("http://host:80/a")};
        auto [message, type] = thrown([&] { c.call(uri); });
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(dump(uri), "0=http|3=host|4=80|5=/a");  // unchanged
    }

    uri_t host_only;
    host_only.add(uri_host, "host");
    EXPECT_EQ(thrown([&] { host_only.to_string("/"); }).first, "Key '0' is not found");
    EXPECT_EQ(thrown([&] { host_only.get_path("/"); }).first, "Key '5' is not found");
    uri_t with_query;
    with_query.add(uri_query, "a=1");
    EXPECT_EQ(thrown([&] { with_query.set_query(query_t()); }).first,
              "Duplicate key 'Query' error");

    // A failed add still takes the separator its flag picks.
    uri_t uri{string_t("http://host/a")};
    EXPECT_THROW(uri.add(uri_scheme, "ftp", true), invalid_state_exception_t);
    EXPECT_STREQ(uri.separator().c_str(), "\\");
}

TEST(uri_path_t, splits_and_appends) {
    struct case_t {
        const char* separator;
        const char* text;
        const char* segments;
        const char* printed;
    };
    const case_t cases[] = {
        {"/", "//a///b//", "[a][b]", "/a/b"},           {"/", "/", "", "/"}, {"/", "", "", "/"},
        {"/", "a b/%2F", "[a b][%2F]", "/a b/%2F"},      // splitting does not encode
        {"\\/", "a\\b/c", "[a][b][c]", "\\/a\\/b\\/c"},  // every byte delimits
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        uri_path_t path(c.separator, c.text);
        EXPECT_EQ(segments(path), c.segments);
        EXPECT_STREQ(path.to_string().c_str(), c.printed);
        EXPECT_EQ(path.empty(), *c.segments == 0);
    }
    EXPECT_EQ(thrown([] { uri_path_t("/", "a/b#c"); }).first,
              "Incorrect path for parsing. 'b#c' is invalid part of path");
    EXPECT_EQ(typeid(exception_t).name(), thrown([] { uri_path_t("/", "a/b#c"); }).second);
    // '/' is forbidden in a segment even when it is not the separator.
    EXPECT_EQ(thrown([] { uri_path_t("\\", "x\\a/b"); }).first,
              "Incorrect path for parsing. 'a/b' is invalid part of path");

    uri_path_t path;
    path.append("x y");
    path.append("a\"b");  // still holds a forbidden byte after encoding: dropped
    path.append("c*");
    path.append("s/t");
    path.append("%2F");
    EXPECT_EQ(segments(path), "[x%20y][s%2Ft][%2F]");
    path.append_text("/p q//r/");
    EXPECT_EQ(segments(path), "[x%20y][s%2Ft][%2F][p%20q][r]");
    // A bad piece is found before anything is appended.
    EXPECT_THROW(path.append_text("u/v*w"), exception_t);
    EXPECT_EQ(path.segments().count(), 5u);
    EXPECT_STREQ(path.to_string().c_str(), "/x%20y/s%2Ft/%2F/p%20q/r");

    uri_path_t copy(path);
    uri_path_t moved(std::move(path));
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(segments(moved), segments(copy));
    copy.set_separator("\\");
    EXPECT_STREQ(copy.to_string().c_str(), "\\x%20y\\s%2Ft\\%2F\\p%20q\\r");
    uri_path_t assigned;
    assigned = copy;
    assigned.swap(moved);
    EXPECT_STREQ(moved.separator().c_str(), "\\");
    EXPECT_STREQ(assigned.separator().c_str(), "/");

    // A URI takes the path's separator and text.
    uri_t uri;
    uri.add(uri_scheme, "file");
    uri.set_path(copy);
    EXPECT_STREQ(uri.separator().c_str(), "\\");
    EXPECT_STREQ(uri.to_string("/").c_str(), "file:///x%20y/s%2Ft/%2F/p%20q/r");
    EXPECT_EQ(segments(uri.get_path("\\")), "[x%20y][s%2Ft][%2F][p%20q][r]");
}

}  // namespace
}  // namespace base
