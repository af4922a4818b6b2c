// base/crypto/crypto.h: random bytes, one-shot digests, password-based keys,
// base64 decoding, HMAC-SHA1, PEM export and fingerprints of TLS keys and
// certificates, and the symmetric cipher object. Every call makes and
// frees the OpenSSL objects it needs; nothing is shared between calls, so
// all of it may be used from any thread.
//
// "The empty result" below is a buffer without storage (length 0). Every
// buffer returned is a new block; a block that cannot be allocated throws
// out_of_memory_exception_t.
#pragma once

#include <cstdint>

#include "base/log/log.h"               // cipher_t holds its logger
#include "base/memory/shared_buffer.h"  // returned by value
#include "base/text/string.h"           // encoding_t

struct bio_st;
struct evp_cipher_st;
struct evp_pkey_st;
struct x509_st;

namespace base {

// n bytes from the cryptographic generator; n = 0 gives a buffer with
// storage and length 0. A negative n throws invalid_argument_exception_t
// ("n"). A failure of the generator is logged at level explode: these
// bytes become tokens and nonces, and must never be anything else.
shared_buffer_t random_bytes(int32_t n);
// The same, but the empty result when the generator fails.
shared_buffer_t try_random_bytes(int32_t n);

// Digests of bytes, of a buffer's bytes (none without storage) and of a
// string's text without its terminator: 16, 20, 32 and 64 bytes.
shared_buffer_t md5(const void* bytes, uint32_t n);
shared_buffer_t md5(const shared_buffer_t& bytes);
shared_buffer_t md5(const string_t& text);
shared_buffer_t sha1(const void* bytes, uint32_t n);
shared_buffer_t sha1(const shared_buffer_t& bytes);
shared_buffer_t sha256(const void* bytes, uint32_t n);
shared_buffer_t sha256(const shared_buffer_t& bytes);
shared_buffer_t sha512(const void* bytes, uint32_t n);
shared_buffer_t sha512(const shared_buffer_t& bytes);

// PBKDF2 with HMAC-SHA-256: an n-byte key from the password. The defaults
// (no salt, 1000 iterations) give the key every peer of the local
// discovery derives, so they must stay. The empty result when the
// derivation fails; n = 0 gives a buffer with storage and length 0.
shared_buffer_t derive_key(const void* password, uint32_t length, uint32_t n,
                           const void* salt = nullptr, uint32_t salt_length = 0,
                           uint32_t iterations = 1000);
shared_buffer_t derive_key(const shared_buffer_t& password, uint32_t n);
shared_buffer_t derive_key(const string_t& password, uint32_t n);

// Standard base64 without line breaks ("YWJj" gives "abc"). Text that is
// not base64 gives a buffer with storage and length 0; a trailing group of
// fewer than four characters is dropped.
shared_buffer_t base64_decode(const string_t& text);
// Standard base64 of `n` bytes padded with '='; without line breaks, or
// with a newline after every 64 characters and at the end.
string_t base64_encode(const void* bytes, uint32_t n);
string_t base64_encode_lines(const void* bytes, uint32_t n);
// The same bytes as a view cut to the decoded length of the decoding block.
shared_buffer_t base64_decode_slice(const string_t& text);
// The decoded bytes read as text of `kind`.
string_t base64_decode_text(const string_t& text, encoding_t kind);

// 20-byte HMAC-SHA1 of `data` under `key` (a buffer without storage is an
// empty key or empty data); the empty result when a step fails.
shared_buffer_t hmac_sha1(const shared_buffer_t& key, const shared_buffer_t& data);

// A copy of what an OpenSSL memory BIO holds; the empty result when it
// holds nothing (or `bio` is null).
shared_buffer_t mem_bio_contents(bio_st* bio);

// PEM text (unencrypted for the key) as bytes, or the empty result when the
// handle is null or the write fails. The handles are borrowed.
shared_buffer_t private_key_to_pem(evp_pkey_st* key);
shared_buffer_t certificate_to_pem(x509_st* certificate);
// The same text as a string ("" on failure).
string_t private_key_to_pem_text(evp_pkey_st* key);
string_t certificate_to_pem_text(x509_st* certificate);
// SHA-1 over the certificate's DER form (20 bytes), or the empty result.
shared_buffer_t certificate_sha1_fingerprint(x509_st* certificate);

// The OpenSSL cipher of a kind (0 null cipher, 1-3 RC4 forms, 4-35 AES in
// ECB, CBC, CFB1, CFB8, CFB128, OFB, CTR, CCM, GCM, XTS and key-wrap modes
// for 128, 192 and 256 bits); null for 36 to 39. A kind above 39 throws
// invalid_argument_exception_t ("kind"). The RC4 forms need OpenSSL's
// legacy provider, which is never loaded: they fail at set-up. Only the
// modes without a tag or wrap flag (null, ECB, CBC, CFB, OFB, CTR) work
// through cipher_t.
const evp_cipher_st* cipher_by_kind(uint32_t kind);

// A symmetric cipher with OpenSSL's standard padding (PKCS#7 for ECB and
// CBC). Never changed after construction: one object may serve several
// threads at once.
class cipher_t {
public:
    static constexpr uint32_t kind_count = 40;
    static constexpr uint32_t kind_aes_128_cbc = 5;

    // AES-128-CBC (kind 5), the cipher of the local discovery.
    cipher_t();
    // Throws invalid_argument_exception_t ("kind") for a kind above 39 or
    // one without a cipher (36 to 39).
    explicit cipher_t(uint32_t kind);
    cipher_t(const cipher_t&) = delete;
    cipher_t& operator=(const cipher_t&) = delete;
    ~cipher_t();

    // On success `output` is replaced by the result (a new block of at most
    // input + block_size() bytes) and the result is true. On failure one
    // error line is logged, `output` is left as it was and the result is
    // false: a key or IV shorter than the cipher's, or a failing set-up,
    // update or final step (a wrong key or IV usually fails the final
    // step of a padded decryption).
    [[nodiscard]] bool encrypt(const shared_buffer_t& key, const shared_buffer_t& iv,
                               const shared_buffer_t& input, shared_buffer_t& output) const;
    [[nodiscard]] bool decrypt(const shared_buffer_t& key, const shared_buffer_t& iv,
                               const shared_buffer_t& input, shared_buffer_t& output) const;
    // The same with a 16-byte key from derive_key(password, 16); false also
    // when the derivation fails.
    [[nodiscard]] bool encrypt_with_password(const string_t& password, const shared_buffer_t& iv,
                                             const shared_buffer_t& input,
                                             shared_buffer_t& output) const;
    [[nodiscard]] bool decrypt_with_password(const string_t& password, const shared_buffer_t& iv,
                                             const shared_buffer_t& input,
                                             shared_buffer_t& output) const;

    int32_t block_size() const { return block_size_; }
    const evp_cipher_st* cipher() const { return cipher_; }

private:
    [[nodiscard]] bool run(bool encrypting, const shared_buffer_t& key, const shared_buffer_t& iv,
                           const shared_buffer_t& input, shared_buffer_t& output) const;
    [[nodiscard]] bool run_with_password(bool encrypting, const string_t& password,
                                         const shared_buffer_t& iv, const shared_buffer_t& input,
                                         shared_buffer_t& output) const;

    const evp_cipher_st* cipher_;  // of the kind table
    evp_cipher_st* fetched_;       // owned: the provider's implementation, or null
    int32_t block_size_;
    logger_t logger_;
};

namespace crypto {
// The cipher under the name the transport code uses; one class.
using cipher_t = base::cipher_t;
}  // namespace crypto

}  // namespace base
