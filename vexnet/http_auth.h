// vexnet/http_auth.h: answers an HTTP proxy's 407 challenge (Basic, or
// Digest with MD5 / MD5-sess and qop auth / auth-int) for the CONNECT
// handshake.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace base {
struct http_response_t;
struct http_challenge_t;
}  // namespace base

namespace vexnet {

enum http_auth_scheme_t : uint32_t {
    http_auth_none = 0,
    http_auth_basic = 1,
    http_auth_digest = 2,
    http_auth_ntlm = 3,
    http_auth_ntlm2 = 4,
};

enum digest_qop_t : uint32_t { digest_qop_none = 0, digest_qop_auth = 1, digest_qop_auth_int = 2 };
enum digest_algorithm_t : uint32_t { digest_md5 = 0, digest_md5_sess = 1 };

struct digest_challenge_t {
    std::string nonce;
    std::string opaque;
    std::string realm;
    std::string cnonce;  // 16 lower-case hex digits, new with every challenge
    digest_qop_t qop = digest_qop_none;
    digest_algorithm_t algorithm = digest_md5;
    uint32_t nonce_count = 0;
};

// MD5 of the text's bytes as 32 lower-case hex digits.
std::string md5_hex(const std::string& text);

// One per proxy stream; on that stream's fiber.
class http_auth_t {
public:
    http_auth_t();
    ~http_auth_t();

    // Keeps the user name and a reference to the password's storage.
    void set_credentials(const base::string_t& user, const base::shared_buffer_t& password);
    // From a 407 response. Digest is preferred when the proxy offers it
    // (Basic sends the reusable password); the scheme just used offered
    // again gives result_login_failed; no Basic or Digest challenge (or a
    // Digest one with unusable qop or algorithm) result_not_supported; a
    // Digest challenge without nonce result_protocol_error.
    [[nodiscard]] result_t choose_scheme(const base::http_response_t& response);
    // One complete header line ending in CR LF into `line`.
    // result_login_required without user name or password;
    // result_invalid_state for Digest before a challenge;
    // result_not_supported for scheme none.
    [[nodiscard]] result_t authorization_header(const std::string& name, const std::string& method,
                                                const std::string& uri, const std::string& body,
                                                std::string& line);

    http_auth_scheme_t scheme() const { return scheme_; }
    const char* scheme_name() const;
    const digest_challenge_t* digest() const { return digest_.get(); }

private:
    result_t take_digest_challenge(const base::http_challenge_t& challenge);

    base::logger_t logger_;
    http_auth_scheme_t scheme_ = http_auth_none;
    std::string user_;
    base::shared_buffer_t password_;
    std::unique_ptr<digest_challenge_t> digest_;
};

}  // namespace vexnet
