#include "discovery/sealer.h"

#include <climits>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/errors/exception.h"
#include "base/log/log.h"

namespace discovery {

namespace {

base::logger_t& sealer_log() {
    static base::logger_t log("discovery_sealer");
    return log;
}

}  // namespace

datagram_sealer_t::datagram_sealer_t()
    : cipher_(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr)),
      md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)),
      encrypt_(EVP_CIPHER_CTX_new()),
      decrypt_(EVP_CIPHER_CTX_new()),
      hash_(EVP_MD_CTX_new()) {
    if (!cipher_ || !md_ || !encrypt_ || !decrypt_ || !hash_) {
        release();
        throw base::out_of_memory_exception_t();
    }
}

datagram_sealer_t::~datagram_sealer_t() { release(); }

void datagram_sealer_t::release() {
    OPENSSL_cleanse(pool_, sizeof pool_);
    pool_left_ = 0;
    EVP_MD_CTX_free(hash_);
    EVP_CIPHER_CTX_free(decrypt_);
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_MD_free(md_);
    EVP_CIPHER_free(cipher_);
    hash_ = nullptr;
    decrypt_ = encrypt_ = nullptr;
    md_ = nullptr;
    cipher_ = nullptr;
}

bool datagram_sealer_t::set_key(const base::shared_buffer_t& key) {
    keyed_ = false;
    if (key.size() != key_size)
        return false;
    // The IV is given per message; the key schedule stays in the contexts.
    if (EVP_EncryptInit_ex2(encrypt_, cipher_, key.data(), nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex2(decrypt_, cipher_, key.data(), nullptr, nullptr) != 1) {
        sealer_log().error("the discovery key could not be set (OpenSSL error %lu)",
                           ERR_get_error());
        ERR_clear_error();
        return false;
    }
    keyed_ = true;
    return true;
}

bool datagram_sealer_t::next_iv(uint8_t* out) {
    if (pool_left_ < iv_size) {
        if (RAND_bytes(pool_, int(pool_size)) != 1) {
            ERR_clear_error();
            pool_left_ = 0;
            return false;
        }
        pool_left_ = pool_size;
    }
    uint8_t* at = pool_ + (pool_size - pool_left_);
    std::memcpy(out, at, iv_size);
    OPENSSL_cleanse(at, iv_size);
    pool_left_ -= iv_size;
    return true;
}

bool datagram_sealer_t::digest(const uint8_t* bytes, uint32_t length, uint8_t* out) {
    unsigned int written = 0;
    static const uint8_t none[1] = {0};
    return EVP_DigestInit_ex2(hash_, md_, nullptr) == 1 &&
           EVP_DigestUpdate(hash_, length ? bytes : none, length) == 1 &&
           EVP_DigestFinal_ex(hash_, out, &written) == 1 && written == digest_size;
}

base::shared_buffer_t datagram_sealer_t::seal(const uint8_t* record, uint32_t length,
                                              uint32_t head) {
    if (!keyed_)
        return {};
    if (length > uint32_t(INT_MAX) - digest_size - 2 * iv_size - head)
        return {};
    // PKCS#7 always pads: one to sixteen bytes.
    const uint32_t padded = (digest_size + length) / iv_size * iv_size + iv_size;
    base::shared_buffer_t out(head + iv_size + padded);
    uint8_t* iv = out.data() + head;
    if (!next_iv(iv)) {
        sealer_log().error("no random bytes for the IV");
        return {};
    }
    uint8_t sum[digest_size];
    uint8_t* cipher_text = iv + iv_size;
    int n1 = 0, n2 = 0, n3 = 0;
    if (!digest(record, length, sum) ||
        EVP_EncryptInit_ex2(encrypt_, nullptr, nullptr, iv, nullptr) != 1 ||
        EVP_EncryptUpdate(encrypt_, cipher_text, &n1, sum, int(digest_size)) != 1 ||
        (length && EVP_EncryptUpdate(encrypt_, cipher_text + n1, &n2, record, int(length)) != 1) ||
        EVP_EncryptFinal_ex(encrypt_, cipher_text + n1 + n2, &n3) != 1 ||
        uint32_t(n1 + n2 + n3) != padded) {
        sealer_log().error("encryption failed (OpenSSL error %lu)", ERR_get_error());
        ERR_clear_error();
        return {};
    }
    return out;
}

bool datagram_sealer_t::open(const base::shared_buffer_t& body, base::shared_buffer_t& record) {
    if (!keyed_ || body.size() < iv_size || body.size() > uint32_t(INT_MAX) - iv_size)
        return false;
    const uint32_t length = body.size() - iv_size;
    base::shared_buffer_t plain(length + iv_size);
    int n1 = 0, n2 = 0;
    if (EVP_DecryptInit_ex2(decrypt_, nullptr, nullptr, body.data(), nullptr) != 1 ||
        EVP_DecryptUpdate(decrypt_, plain.data(), &n1, body.data() + iv_size, int(length)) != 1 ||
        EVP_DecryptFinal_ex(decrypt_, plain.data() + n1, &n2) != 1) {
        // A wrong key usually fails the padding: routine on a shared LAN.
        ERR_clear_error();
        return false;
    }
    const uint32_t total = uint32_t(n1 + n2);
    if (total < digest_size)
        return false;
    uint8_t sum[digest_size];
    if (!digest(plain.data() + digest_size, total - digest_size, sum) ||
        CRYPTO_memcmp(sum, plain.data(), digest_size) != 0)
        return false;
    record = plain.slice_range(digest_size, total - digest_size);
    return true;
}

}  // namespace discovery
