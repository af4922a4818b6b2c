#include "vexnet/http_auth.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/crypto/crypto.h"
#include "base/text/encoding.h"
#include "base/text/http_parser.h"

namespace vexnet {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(uint8_t(c)));
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(uint8_t(c)));
    return s;
}

void wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

std::string param(const base::http_challenge_t& c, const char* name) {
    auto it = c.params.find(name);
    return it == c.params.end() ? std::string() : it->second;
}

}  // namespace

std::string md5_hex(const std::string& text) {
    base::shared_buffer_t d = base::md5(text.data(), uint32_t(text.size()));
    return std::string(base::to_hex(d).c_str());
}

http_auth_t::http_auth_t() : logger_("base.http_auth") {}

http_auth_t::~http_auth_t() { wipe(user_); }

void http_auth_t::set_credentials(const base::string_t& user,
                                  const base::shared_buffer_t& password) {
    user_ = user.c_str();
    password_ = password;
}

const char* http_auth_t::scheme_name() const {
    switch (scheme_) {
    case http_auth_basic: return "Basic";
    case http_auth_digest: return "Digest";
    case http_auth_ntlm:
    case http_auth_ntlm2: return "NTLM";
    default: return "[none]";
    }
}

result_t http_auth_t::choose_scheme(const base::http_response_t& response) {
    auto digest = response.challenges.find("digest");
    if (digest != response.challenges.end()) {
        if (scheme_ == http_auth_digest)
            return result_login_failed;
        return take_digest_challenge(digest->second);
    }
    if (response.challenges.count("basic")) {
        if (scheme_ == http_auth_basic)
            return result_login_failed;
        scheme_ = http_auth_basic;
        return result_success;
    }
    logger_.error("the proxy offers no Basic or Digest authentication");
    return result_not_supported;
}

result_t http_auth_t::take_digest_challenge(const base::http_challenge_t& challenge) {
    if (!challenge.params.count("nonce")) {
        logger_.error("Digest challenge without nonce");
        return result_protocol_error;
    }
    if (!digest_)
        digest_ = std::make_unique<digest_challenge_t>();
    const std::string previous = digest_->nonce;
    digest_->nonce = param(challenge, "nonce");
    digest_->opaque = param(challenge, "opaque");
    digest_->realm = param(challenge, "realm");
    if (digest_->nonce != previous)
        digest_->nonce_count = 0;
    digest_->cnonce = std::string(base::to_hex(base::random_bytes(8)).c_str());
    if (challenge.qop.empty()) {
        digest_->qop = digest_qop_none;
    } else if (std::find(challenge.qop.begin(), challenge.qop.end(), "auth") !=
               challenge.qop.end()) {
        digest_->qop = digest_qop_auth;
    } else if (std::find(challenge.qop.begin(), challenge.qop.end(), "auth-int") !=
               challenge.qop.end()) {
        digest_->qop = digest_qop_auth_int;
    } else {
        logger_.error("Digest challenge without a usable qop");
        return result_not_supported;
    }
    const std::string algorithm =
        lower(challenge.params.count("algorithm") ? param(challenge, "algorithm") : "md5");
    if (algorithm == "md5") {
        digest_->algorithm = digest_md5;
    } else if (algorithm == "md5-sess") {
        digest_->algorithm = digest_md5_sess;
    } else {
        logger_.error("Digest algorithm '%s' is not supported", algorithm.c_str());
        return result_not_supported;
    }
    scheme_ = http_auth_digest;
    return result_success;
}

result_t http_auth_t::authorization_header(const std::string& name, const std::string& method,
                                           const std::string& uri, const std::string& body,
                                           std::string& line) {
    if (scheme_ != http_auth_basic && scheme_ != http_auth_digest)
        return result_not_supported;
    if (user_.empty() || !password_.has_storage())
        return result_login_required;
    std::string password(reinterpret_cast<const char*>(password_.data()), password_.size());
    if (scheme_ == http_auth_basic) {
        std::string pair = user_ + ":" + password;
        base::string_t encoded = base::base64_encode(pair.data(), uint32_t(pair.size()));
        wipe(pair);
        wipe(password);
        line = name + ": Basic " + encoded.c_str() + "\r\n";
        return result_success;
    }
    if (!digest_) {
        wipe(password);
        logger_.error("a Digest answer before any Digest challenge");
        return result_invalid_state;
    }
    digest_challenge_t& d = *digest_;
    ++d.nonce_count;
    std::string secret = user_ + ":" + d.realm + ":" + password;
    std::string ha1 = md5_hex(secret);
    wipe(secret);
    wipe(password);
    if (d.algorithm == digest_md5_sess)
        ha1 = md5_hex(ha1 + ":" + d.nonce + ":" + d.cnonce);
    const std::string ha2 = d.qop == digest_qop_auth_int
                                ? md5_hex(upper(method) + ":" + uri + ":" + md5_hex(body))
                                : md5_hex(upper(method) + ":" + uri);
    line = name + ": Digest username=\"" + user_ + "\",realm=\"" + d.realm + "\",nonce=\"" +
           d.nonce + "\",uri=\"" + uri + "\"";
    if (d.qop != digest_qop_none) {
        const char* qop = d.qop == digest_qop_auth ? "auth" : "auth-int";
        char nc[9];
        std::snprintf(nc, sizeof nc, "%08x", d.nonce_count);
        const std::string response =
            md5_hex(ha1 + ":" + d.nonce + ":" + nc + ":" + d.cnonce + ":" + qop + ":" + ha2);
        line += std::string(",qop=") + qop + ",response=\"" + response + "\",nc=" + nc +
                ",cnonce=\"" + d.cnonce + "\"";
    } else {
        line += ",response=\"" + md5_hex(ha1 + ":" + d.nonce + ":" + ha2) + "\"";
    }
    line += d.algorithm == digest_md5_sess ? ",algorithm=MD5-sess" : ",algorithm=MD5";
    if (!d.opaque.empty())
        line += ",opaque=\"" + d.opaque + "\"";
    line += "\r\n";
    wipe(ha1);
    return result_success;
}

}  // namespace vexnet
