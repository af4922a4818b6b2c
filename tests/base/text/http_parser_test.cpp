#include "base/text/http_parser.h"

#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"

namespace base {
namespace {

// The parse error message, or "" when the block parsed.
std::string parse(const std::string& block, http_response_t& out) {
    http_parser_t p(block.data(), uint32_t(block.size()));
    try {
        p.parse_response(out);
        return "";
    } catch (const http_parse_exception_t& e) {
        return e.what();
    }
}

TEST(http_parser_t, status_lines) {
    struct row_t {
        std::string block;
        std::string error;
        uint32_t status;
        std::string reason;
    } rows[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "", 407,
         "Proxy Authentication Required"},
        {"HTTP/1.0 200 OK  \r\n\r\n", "", 200, "OK  "},
        {"HTTP/1.1 200\r\n\r\n", "Whitespace expected.", 0, ""},
        {"HTTP/2 200 OK\r\n\r\n", "Unexpected character.", 0, ""},
        {"HTTP/1.1 200 OK\n\r\n", "Unexpected character.", 0, ""},
        {"HTTX/1.1 200 OK\r\n\r\n", "Unexpected character.", 0, ""},
        {"HTTP/x.1 200 OK\r\n\r\n", "Number expected.", 0, ""},
        {"HTTP/1.1 200 OK", "Unexpected end of stream.", 0, ""},
        {"HTT", "Unexpected end of stream.", 0, ""},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n", "Unexpected end of stream.", 0, ""},
        {"HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n", "Unexpected character.", 0, ""},
        {"HTTP/1.1 200 OK\r\nA: b\n\r\n", "Unexpected character.", 0, ""},
    };
    for (const row_t& r : rows) {
        http_response_t resp;
        EXPECT_EQ(parse(r.block, resp), r.error) << r.block;
        if (r.error.empty()) {
            EXPECT_EQ(resp.status, r.status);
            EXPECT_EQ(resp.reason, r.reason);
        }
    }
}

TEST(http_parser_t, headers_and_connection_close) {
    http_response_t resp;
    ASSERT_EQ(parse("HTTP/1.1 200 OK\r\nContent-Length:  ,, 12 \r\nConnection: a\r\nCONNECTION: "
                    "Keep-Alive\r\n"
                    "Proxy-Connection: close\r\n  Folded: x\r\n\r\n",
                    resp),
              "");
    EXPECT_EQ(*resp.header("content-length"), "12");
    EXPECT_EQ(*resp.header("connection"), "Keep-Alive") << "the later header replaces the earlier";
    EXPECT_EQ(*resp.header("folded"), "x");
    EXPECT_FALSE(resp.connection_close()) << "connection wins over proxy-connection";

    http_response_t only_proxy;
    ASSERT_EQ(parse("HTTP/1.1 407 x\r\nProxy-Connection: Close\r\n\r\n", only_proxy), "");
    EXPECT_TRUE(only_proxy.connection_close());

    // A second parse into the same record keeps what it does not replace.
    ASSERT_EQ(parse("HTTP/1.1 200 OK\r\nServer: s\r\n\r\n", only_proxy), "");
    EXPECT_EQ(only_proxy.status, 200u);
    EXPECT_TRUE(only_proxy.header("proxy-connection"));
}

TEST(http_parser_t, challenges) {
    http_response_t resp;
    ASSERT_EQ(parse("HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"a \\\"b\\\", c\"\r\n"
                    "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth,auth-int\", "
                    "algorithm=MD5-sess\r\n\r\n",
                    resp),
              "");
    ASSERT_EQ(resp.challenges.size(), 2u);
    EXPECT_EQ(resp.challenges["basic"].params["realm"], "a \"b\", c");
    const http_challenge_t& d = resp.challenges["digest"];
    EXPECT_EQ(d.params.at("nonce"), "n1");
    EXPECT_EQ(d.params.at("algorithm"), "MD5-sess");
    EXPECT_EQ(d.qop, (std::vector<std::string>{"auth", "auth-int"}));
    EXPECT_TRUE(resp.headers.empty()) << "challenge headers are not kept as headers";

    struct row_t {
        std::string value;
        std::string error;
        std::string check;  // "scheme.param" that must exist
    } rows[] = {
        {"Digest qop=auth", "Unexpected character.", ""},
        {"Negotiate abc=", "", "negotiate.abc"},
        {"Negotiate abc==", "Invalid auth param.", ""},
        {"Negotiate a/b", "Invalid challenge.", ""},
        {"Negotiate abc", "", "abc."},
        {"Basic realm=\"open", "Unexpected end of stream.", ""},
        {"", "", ""},
    };
    for (const row_t& r : rows) {
        http_response_t one;
        EXPECT_EQ(parse("HTTP/1.1 407 x\r\nWWW-Authenticate: " + r.value + "\r\n\r\n", one),
                  r.error)
            << r.value;
        if (!r.check.empty()) {
            auto dot = r.check.find('.');
            auto it = one.challenges.find(r.check.substr(0, dot));
            ASSERT_NE(it, one.challenges.end()) << r.value;
            if (dot + 1 < r.check.size()) {
                EXPECT_EQ(it->second.params.count(r.check.substr(dot + 1)), 1u) << r.value;
            }
        }
    }
}

}  // namespace
}  // namespace base
