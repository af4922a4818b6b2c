// tests/telemetry/update_keys.h: an Ed25519 key pair made for one test run,
// its public key in the text form the updater's setting holds, and
// signatures of update digests under it.
#pragma once

#include <openssl/evp.h>

#include <string>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/memory/shared_buffer.h"

namespace test {

class update_key_t {
public:
    update_key_t() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
        EXPECT_NE(key_, nullptr);
    }
    update_key_t(const update_key_t&) = delete;
    update_key_t& operator=(const update_key_t&) = delete;
    ~update_key_t() { EVP_PKEY_free(key_); }

    // Standard base64 of the raw 32-byte public key.
    std::string public_text() const {
        unsigned char raw[32];
        size_t n = sizeof raw;
        EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_, raw, &n), 1);
        return base::base64_encode(raw, uint32_t(n)).c_str();
    }
    // The 64-byte signature of `message` (the SHA-256 of an update file).
    std::string sign(const base::shared_buffer_t& message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned char sig[64];
        size_t n = sizeof sig;
        EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_), 1);
        EXPECT_EQ(EVP_DigestSign(ctx, sig, &n, message.data(), message.size()), 1);
        EVP_MD_CTX_free(ctx);
        return std::string(reinterpret_cast<char*>(sig), n);
    }
    std::string sign_file(const std::string& bytes) const {
        return sign(base::sha256(bytes.data(), uint32_t(bytes.size())));
    }

private:
    EVP_PKEY* key_;
};

}  // namespace test
