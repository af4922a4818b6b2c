#include "vexnet/http_auth.h"

#include <openssl/evp.h>

#include <string>

#include <gtest/gtest.h>

#include "base/text/http_parser.h"

namespace vexnet {
namespace {

base::http_response_t response_407(const std::string& challenges) {
    std::string block = "HTTP/1.1 407 Proxy Authentication Required\r\n" + challenges + "\r\n";
    base::http_response_t r;
    base::http_parser_t p(block.data(), uint32_t(block.size()));
    p.parse_response(r);
    return r;
}

// MD5 hex computed here with OpenSSL's EVP interface, apart from md5_hex.
std::string ref_md5(const std::string& s) {
    unsigned char d[16];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(hex[d[i] >> 4]);
        out.push_back(hex[d[i] & 15]);
    }
    return out;
}

base::shared_buffer_t pw(const char* s) {
    return base::shared_buffer_t::from_bytes(s, uint32_t(strlen(s)));
}

TEST(http_auth_t, scheme_choice) {
    struct row_t {
        const char* name;
        std::string challenges;
        result_t first, second;
        http_auth_scheme_t scheme;
    } rows[] = {
        {"Digest preferred over Basic",
         "Proxy-Authenticate: Basic realm=\"r\"\r\nProxy-Authenticate: Digest realm=\"r\", "
         "nonce=\"n\"\r\n",
         result_success, result_login_failed, http_auth_digest},
        {"Basic alone", "Proxy-Authenticate: Basic realm=\"r\"\r\n", result_success,
         result_login_failed, http_auth_basic},
        {"NTLM only", "Proxy-Authenticate: NTLM\r\n", result_not_supported, result_not_supported,
         http_auth_none},
        {"Digest without nonce", "Proxy-Authenticate: Digest realm=\"r\"\r\n",
         result_protocol_error, result_protocol_error, http_auth_none},
        {"Digest with unknown qop", "Proxy-Authenticate: Digest nonce=\"n\", qop=\"other\"\r\n",
         result_not_supported, result_not_supported, http_auth_none},
        {"Digest with SHA-256", "Proxy-Authenticate: Digest nonce=\"n\", algorithm=SHA-256\r\n",
         result_not_supported, result_not_supported, http_auth_none},
    };
    for (const row_t& r : rows) {
        http_auth_t auth;
        base::http_response_t resp = response_407(r.challenges);
        EXPECT_EQ(auth.choose_scheme(resp), r.first) << r.name;
        EXPECT_EQ(auth.scheme(), r.scheme) << r.name;
        EXPECT_EQ(auth.choose_scheme(resp), r.second) << r.name;
    }
}

TEST(http_auth_t, basic_line) {
    http_auth_t auth;
    ASSERT_EQ(auth.choose_scheme(response_407("Proxy-Authenticate: Basic realm=\"r\"\r\n")),
              result_success);
    std::string line;
    EXPECT_EQ(auth.authorization_header("Proxy-Authorization", "CONNECT", "h:1", "", line),
              result_login_required);
    auth.set_credentials("user", pw("pw"));
    ASSERT_EQ(auth.authorization_header("Proxy-Authorization", "CONNECT", "h:1", "", line),
              result_success);
    EXPECT_EQ(line, "Proxy-Authorization: Basic dXNlcjpwdw==\r\n");
    EXPECT_STREQ(auth.scheme_name(), "Basic");
}

TEST(http_auth_t, digest_matches_the_published_example) {
    http_auth_t auth;
    ASSERT_EQ(auth.choose_scheme(response_407(
                  "Proxy-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth-int,auth\", "
                  "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                  "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n")),
              result_success);
    ASSERT_EQ(auth.digest()->qop, digest_qop_auth) << "auth is taken when both are offered";
    EXPECT_EQ(auth.digest()->cnonce.size(), 16u);
    const_cast<digest_challenge_t*>(auth.digest())->cnonce = "0a4f113b";
    auth.set_credentials("Mufasa", pw("Circle Of Life"));
    std::string line;
    ASSERT_EQ(auth.authorization_header("Authorization", "GET", "/dir/index.html", "", line),
              result_success);
    EXPECT_EQ(line,
              "Authorization: Digest username=\"Mufasa\",realm=\"testrealm@host.com\","
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",uri=\"/dir/index.html\",qop=auth,"
              "response=\"6629fae49393a05397450978507c4ef1\",nc=00000001,cnonce=\"0a4f113b\","
              "algorithm=MD5,"
              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n");
    ASSERT_EQ(auth.authorization_header("Authorization", "GET", "/dir/index.html", "", line),
              result_success);
    EXPECT_NE(line.find("nc=00000002"), std::string::npos);
}

TEST(http_auth_t, digest_variants_against_an_independent_computation) {
    struct row_t {
        const char* name;
        std::string challenge;
        bool sess, qop, auth_int;
    } rows[] = {
        {"MD5-sess in capitals",
         "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth\", "
         "algorithm=MD5-SESS\r\n",
         true, true, false},
        {"no qop", "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n2\"\r\n", false, false, false},
        {"auth-int", "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n3\", qop=\"auth-int\"\r\n",
         false, true, true},
    };
    for (const row_t& r : rows) {
        http_auth_t auth;
        auth.set_credentials("u", pw("p"));
        ASSERT_EQ(auth.choose_scheme(response_407(r.challenge)), result_success) << r.name;
        std::string line;
        ASSERT_EQ(
            auth.authorization_header("Proxy-Authorization", "connect", "relay:443", "", line),
            result_success);
        const digest_challenge_t& d = *auth.digest();
        std::string ha1 = ref_md5("u:r:p");
        if (r.sess)
            ha1 = ref_md5(ha1 + ":" + d.nonce + ":" + d.cnonce);
        std::string ha2 =
            r.auth_int ? ref_md5("CONNECT:relay:443:" + ref_md5("")) : ref_md5("CONNECT:relay:443");
        std::string response = r.qop ? ref_md5(ha1 + ":" + d.nonce + ":00000001:" + d.cnonce + ":" +
                                               (r.auth_int ? "auth-int" : "auth") + ":" + ha2)
                                     : ref_md5(ha1 + ":" + d.nonce + ":" + ha2);
        EXPECT_NE(line.find("response=\"" + response + "\""), std::string::npos)
            << r.name << ": " << line;
        EXPECT_EQ(line.find("nc=") != std::string::npos, r.qop) << r.name;
        EXPECT_EQ(line.find("cnonce=") != std::string::npos, r.qop) << r.name;
        EXPECT_NE(line.find(r.sess ? ",algorithm=MD5-sess" : ",algorithm=MD5\r\n"),
                  std::string::npos)
            << r.name;
    }
}

}  // namespace
}  // namespace vexnet
