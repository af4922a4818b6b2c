#include "telemetry/update/update_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "base/crypto/crypto.h"

namespace telemetry {

namespace {

struct pkey_free_t {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct md_ctx_free_t {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

base::shared_buffer_t parse_update_key(const base::string_t& text) {
    std::string s(text.c_str(), text.length());
    while (!s.empty() && is_blank(s.back()))
        s.pop_back();
    size_t start = 0;
    while (start < s.size() && is_blank(s[start]))
        ++start;
    s.erase(0, start);
    // 32 bytes are 44 characters with one '=' of padding; anything else
    // cannot be a key, and is refused before the decoder sees it.
    if (s.size() != 44 || s[43] != '=' || s[42] == '=')
        return {};
    base::shared_buffer_t key = base::base64_decode(base::string_t(s.c_str()));
    // Only the one canonical text of 32 bytes names a key: the decoder is
    // lenient, so what it made must encode back to the same text.
    if (key.size() != update_key_bytes || base::base64_encode(key.data(), key.size()) != s.c_str())
        return {};
    return key;
}

bool verify_update_signature(const base::shared_buffer_t& key, const base::shared_buffer_t& digest,
                             const base::shared_buffer_t& signature) {
    if (key.size() != update_key_bytes || digest.size() != update_digest_bytes ||
        signature.size() != update_signature_bytes)
        return false;
    std::unique_ptr<EVP_PKEY, pkey_free_t> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, md_ctx_free_t> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Ed25519 signs the message itself (no prehash): here the 32-byte digest.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), digest.data(),
                            digest.size()) == 1;
}

}  // namespace telemetry
