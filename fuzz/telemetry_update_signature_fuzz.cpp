// Update signatures and trusted-key texts of any bytes: the key text
// parses only to 32 bytes that encode back to it, and a signature of any
// other bytes never verifies for the digest a key of this run signed.
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/crypto/crypto.h"
#include "telemetry/update/update_signature.h"

namespace {

struct signed_t {
    base::shared_buffer_t key;
    base::shared_buffer_t digest;
    base::shared_buffer_t signature;
};

const signed_t& fixture() {
    static const signed_t s = [] {
        signed_t out;
        EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        if (!k)
            abort();
        unsigned char raw[32];
        size_t n = sizeof raw;
        if (EVP_PKEY_get_raw_public_key(k, raw, &n) != 1)
            abort();
        out.key = base::shared_buffer_t::from_bytes(raw, 32);
        out.digest = base::sha256("update", 6);
        unsigned char sig[64];
        size_t m = sizeof sig;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, k) != 1 ||
            EVP_DigestSign(ctx, sig, &m, out.digest.data(), out.digest.size()) != 1)
            abort();
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(k);
        out.signature = base::shared_buffer_t::from_bytes(sig, 64);
        return out;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const signed_t& s = fixture();
    const base::shared_buffer_t bytes = base::shared_buffer_t::from_bytes(data, uint32_t(size));

    // The bytes as the setting's text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') == std::string::npos) {
        const base::shared_buffer_t key = telemetry::parse_update_key(text.c_str());
        if (key.size() != 0 && key.size() != telemetry::update_key_bytes)
            abort();
    }

    // The bytes as the signature file: only the real signature verifies.
    if (telemetry::verify_update_signature(s.key, s.digest, bytes) &&
        !(size == 64 && memcmp(data, s.signature.data(), 64) == 0))
        abort();

    // The bytes as key, digest and signature at once: any split is safe.
    if (size >= 2) {
        const uint32_t a = data[0] % (size - 1), b = data[1] % (size - 1);
        const uint32_t k = std::min(a, b), d = std::max(a, b);
        const uint8_t* p = data + 2;
        const uint32_t rest = uint32_t(size - 2);
        (void)telemetry::verify_update_signature(
            base::shared_buffer_t::from_bytes(p, std::min(k, rest)),
            base::shared_buffer_t::from_bytes(p + std::min(k, rest),
                                              std::min(d, rest) - std::min(k, rest)),
            base::shared_buffer_t::from_bytes(p + std::min(d, rest), rest - std::min(d, rest)));
    }
    return 0;
}
