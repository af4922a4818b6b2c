#include "base/crypto/crypto.h"

#include <climits>
#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "base/errors/exception.h"

namespace base {

namespace {

const logger_t& crypto_logger() {
    static const logger_t logger("crypto");
    return logger;
}

struct bio_free_t {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using bio_ptr_t = std::unique_ptr<BIO, bio_free_t>;

struct cipher_context_free_t {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using cipher_context_ptr_t = std::unique_ptr<EVP_CIPHER_CTX, cipher_context_free_t>;

// The first queued OpenSSL error; the rest of the thread's queue is
// dropped so that it does not surface in an unrelated later call.
unsigned long take_error() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    return code;
}

// An empty array stands in for the data of a buffer without storage:
// OpenSSL refuses some null pointers even with a length of 0.
const uint8_t* bytes_of(const shared_buffer_t& buffer) {
    static const uint8_t none[1] = {0};
    return buffer.has_storage() ? buffer.data() : none;
}

// The digest functions fail only when the library cannot allocate or the
// algorithm is missing; the buffer would then hold no digest at all.
shared_buffer_t digest(const EVP_MD* md, const void* bytes, uint32_t n) {
    shared_buffer_t out{uint32_t(EVP_MD_get_size(md))};
    static const uint8_t none[1] = {0};
    unsigned int written = 0;
    if (EVP_Digest(bytes ? bytes : none, n, out.data(), &written, md, nullptr) != 1 ||
        written != out.size())
        crypto_logger().explode("the %s digest of %u bytes failed", EVP_MD_get0_name(md), n);
    return out;
}

shared_buffer_t random_block(int32_t n, bool must_succeed) {
    if (n < 0)
        throw invalid_argument_exception_t(string_t("n"), uint32_t(n));
    shared_buffer_t out{uint32_t(n)};
    if (n == 0)
        return out;
    if (RAND_bytes(out.data(), n) == 1)
        return out;
    if (must_succeed)
        crypto_logger().explode("the random generator failed (%lu)", take_error());
    take_error();
    return shared_buffer_t();
}

// Decodes the text with its terminating NUL through a base64 filter; the
// filter stops at the NUL. The block is sized by what the chain reports as
// pending (the encoded length), which is at least the decoded length.
shared_buffer_t base64_decode_block(const string_t& text) {
    const uint64_t length = uint64_t(text.length()) + 1;
    if (length > INT_MAX)
        return shared_buffer_t::empty_buffer();
    bio_ptr_t chain(BIO_new(BIO_f_base64()));
    BIO* source = BIO_new_mem_buf(text.c_str(), int(length));
    if (!chain || !source) {
        BIO_free(source);
        throw out_of_memory_exception_t();
    }
    BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(chain.get(), source);
    const long pending = BIO_pending(chain.get());
    shared_buffer_t out{uint32_t(pending > 0 ? pending : 0)};
    const int read = out.size() ? BIO_read(chain.get(), out.data(), int(out.size())) : 0;
    out.truncate(read > 0 ? uint32_t(read) : 0);
    take_error();
    return out;
}

using pem_writer_t = int (*)(BIO*, void*);

shared_buffer_t pem_of(void* handle, pem_writer_t write) {
    if (!handle)
        return shared_buffer_t();
    bio_ptr_t sink(BIO_new(BIO_s_mem()));
    if (!sink)
        throw out_of_memory_exception_t();
    if (write(sink.get(), handle) != 1) {
        take_error();
        return shared_buffer_t();
    }
    return mem_bio_contents(sink.get());
}

int write_private_key(BIO* sink, void* key) {
    return PEM_write_bio_PrivateKey(sink, static_cast<EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr,
                                    nullptr);
}

int write_certificate(BIO* sink, void* certificate) {
    return PEM_write_bio_X509(sink, static_cast<X509*>(certificate));
}

string_t text_of(const shared_buffer_t& bytes) {
    return string_t(utf8_bom, bytes_of(bytes), int32_t(bytes.size()));
}

using cipher_getter_t = const EVP_CIPHER* (*)();

const cipher_getter_t cipher_table[cipher_t::kind_count] = {
    EVP_enc_null,
    EVP_rc4,
    EVP_rc4_40,
    EVP_rc4_hmac_md5,
    EVP_aes_128_ecb,
    EVP_aes_128_cbc,
    EVP_aes_128_cfb1,
    EVP_aes_128_cfb8,
    EVP_aes_128_cfb128,
    EVP_aes_128_ofb,
    EVP_aes_128_ctr,
    EVP_aes_128_ccm,
    EVP_aes_128_gcm,
    EVP_aes_128_xts,
    EVP_aes_128_wrap,
    EVP_aes_192_ecb,
    EVP_aes_192_cbc,
    EVP_aes_192_cfb1,
    EVP_aes_192_cfb8,
    EVP_aes_192_cfb128,
    EVP_aes_192_ofb,
    EVP_aes_192_ctr,
    EVP_aes_192_ccm,
    EVP_aes_192_gcm,
    EVP_aes_192_wrap,
    EVP_aes_256_ecb,
    EVP_aes_256_cbc,
    EVP_aes_256_cfb1,
    EVP_aes_256_cfb8,
    EVP_aes_256_cfb128,
    EVP_aes_256_ofb,
    EVP_aes_256_ctr,
    EVP_aes_256_ccm,
    EVP_aes_256_gcm,
    EVP_aes_256_xts,
    EVP_aes_256_wrap,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const EVP_CIPHER* checked_cipher(uint32_t kind) {
    const EVP_CIPHER* cipher = cipher_by_kind(kind);
    if (!cipher)
        throw invalid_argument_exception_t(string_t("kind"), kind);
    return cipher;
}

// Fetched once: the built-in descriptions (EVP_sha256 ...) are looked up
// in the provider again at every use, which doubles the cost of a short
// digest or cipher run.
const EVP_MD* fetched_md(const char* name, const EVP_MD* built_in) {
    const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    return md ? md : built_in;
}

const EVP_MD* md5_md() {
    static const EVP_MD* const md = fetched_md("MD5", EVP_md5());
    return md;
}
const EVP_MD* sha1_md() {
    static const EVP_MD* const md = fetched_md("SHA1", EVP_sha1());
    return md;
}
const EVP_MD* sha256_md() {
    static const EVP_MD* const md = fetched_md("SHA256", EVP_sha256());
    return md;
}
const EVP_MD* sha512_md() {
    static const EVP_MD* const md = fetched_md("SHA512", EVP_sha512());
    return md;
}

}  // namespace

shared_buffer_t random_bytes(int32_t n) { return random_block(n, true); }

shared_buffer_t try_random_bytes(int32_t n) { return random_block(n, false); }

shared_buffer_t md5(const void* bytes, uint32_t n) { return digest(md5_md(), bytes, n); }
shared_buffer_t md5(const shared_buffer_t& bytes) { return md5(bytes.data(), bytes.size()); }
shared_buffer_t md5(const string_t& text) { return md5(text.c_str(), text.length()); }
shared_buffer_t sha1(const void* bytes, uint32_t n) { return digest(sha1_md(), bytes, n); }
shared_buffer_t sha1(const shared_buffer_t& bytes) { return sha1(bytes.data(), bytes.size()); }
shared_buffer_t sha256(const void* bytes, uint32_t n) { return digest(sha256_md(), bytes, n); }
shared_buffer_t sha256(const shared_buffer_t& bytes) { return sha256(bytes.data(), bytes.size()); }
shared_buffer_t sha512(const void* bytes, uint32_t n) { return digest(sha512_md(), bytes, n); }
shared_buffer_t sha512(const shared_buffer_t& bytes) { return sha512(bytes.data(), bytes.size()); }

shared_buffer_t derive_key(const void* password, uint32_t length, uint32_t n, const void* salt,
                           uint32_t salt_length, uint32_t iterations) {
    shared_buffer_t key{n};
    if (n == 0)
        return key;
    static const char none[1] = {0};
    if (length > INT_MAX || salt_length > INT_MAX || iterations == 0 || iterations > INT_MAX ||
        n > INT_MAX ||
        PKCS5_PBKDF2_HMAC(password ? static_cast<const char*>(password) : none, int(length),
                          static_cast<const unsigned char*>(salt), int(salt_length),
                          int(iterations), sha256_md(), int(n), key.data()) != 1) {
        crypto_logger().error("key derivation of %u bytes failed (%lu)", n, take_error());
        return shared_buffer_t();
    }
    return key;
}

shared_buffer_t derive_key(const shared_buffer_t& password, uint32_t n) {
    return derive_key(password.data(), password.size(), n);
}

shared_buffer_t derive_key(const string_t& password, uint32_t n) {
    return derive_key(password.c_str(), password.length(), n);
}

shared_buffer_t base64_decode(const string_t& text) { return base64_decode_block(text); }

string_t base64_encode(const void* bytes, uint32_t n) {
    std::string out(size_t(4 * ((uint64_t(n) + 2) / 3)) + 1, '\0');
    int written = n ? EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      static_cast<const unsigned char*>(bytes), int(n))
                    : 0;
    out.resize(size_t(written));
    return string_t(out.c_str());
}

string_t base64_encode_lines(const void* bytes, uint32_t n) {
    const std::string flat = base64_encode(bytes, n).c_str();
    std::string out;
    for (size_t i = 0; i < flat.size(); i += 64)
        out.append(flat, i, 64).push_back('\n');
    return string_t(out.c_str());
}

shared_buffer_t base64_decode_slice(const string_t& text) {
    shared_buffer_t block = base64_decode_block(text);
    return block.slice_range(0, block.size());
}

string_t base64_decode_text(const string_t& text, encoding_t kind) {
    return string_t::from_shared_buffer(base64_decode_block(text), kind);
}

shared_buffer_t hmac_sha1(const shared_buffer_t& key, const shared_buffer_t& data) {
    if (key.size() > INT_MAX)
        return shared_buffer_t();
    shared_buffer_t out{20};
    unsigned int written = 0;
    if (!HMAC(sha1_md(), bytes_of(key), int(key.size()), bytes_of(data), data.size(), out.data(),
              &written)) {
        take_error();
        return shared_buffer_t();
    }
    out.truncate(written);
    return out;
}

shared_buffer_t mem_bio_contents(bio_st* bio) {
    if (!bio)
        return shared_buffer_t();
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    if (n <= 0 || !data || uint64_t(n) > UINT32_MAX)
        return shared_buffer_t();
    return shared_buffer_t::from_bytes(data, uint32_t(n));
}

shared_buffer_t private_key_to_pem(evp_pkey_st* key) { return pem_of(key, write_private_key); }

shared_buffer_t certificate_to_pem(x509_st* certificate) {
    return pem_of(certificate, write_certificate);
}

string_t private_key_to_pem_text(evp_pkey_st* key) { return text_of(private_key_to_pem(key)); }

string_t certificate_to_pem_text(x509_st* certificate) {
    return text_of(certificate_to_pem(certificate));
}

shared_buffer_t certificate_sha1_fingerprint(x509_st* certificate) {
    if (!certificate)
        return shared_buffer_t();
    shared_buffer_t out{20};
    unsigned int written = 0;
    if (X509_digest(certificate, sha1_md(), out.data(), &written) != 1 || written != 20) {
        take_error();
        return shared_buffer_t();
    }
    return out;
}

const evp_cipher_st* cipher_by_kind(uint32_t kind) {
    if (kind >= cipher_t::kind_count)
        throw invalid_argument_exception_t(string_t("kind"), kind);
    const cipher_getter_t get = cipher_table[kind];
    return get ? get() : nullptr;
}

cipher_t::cipher_t() : cipher_t(kind_aes_128_cbc) {}

cipher_t::cipher_t(uint32_t kind)
    : cipher_(checked_cipher(kind)),
      fetched_(EVP_CIPHER_fetch(nullptr, EVP_CIPHER_get0_name(cipher_), nullptr)),
      block_size_(EVP_CIPHER_get_block_size(cipher_)),
      logger_("cipher") {
    // Ciphers no provider offers (RC4 without the legacy provider) keep the
    // table's description and fail at set-up.
    take_error();
}

cipher_t::~cipher_t() { EVP_CIPHER_free(fetched_); }

bool cipher_t::encrypt(const shared_buffer_t& key, const shared_buffer_t& iv,
                       const shared_buffer_t& input, shared_buffer_t& output) const {
    return run(true, key, iv, input, output);
}

bool cipher_t::decrypt(const shared_buffer_t& key, const shared_buffer_t& iv,
                       const shared_buffer_t& input, shared_buffer_t& output) const {
    return run(false, key, iv, input, output);
}

bool cipher_t::encrypt_with_password(const string_t& password, const shared_buffer_t& iv,
                                     const shared_buffer_t& input, shared_buffer_t& output) const {
    return run_with_password(true, password, iv, input, output);
}

bool cipher_t::decrypt_with_password(const string_t& password, const shared_buffer_t& iv,
                                     const shared_buffer_t& input, shared_buffer_t& output) const {
    return run_with_password(false, password, iv, input, output);
}

bool cipher_t::run_with_password(bool encrypting, const string_t& password,
                                 const shared_buffer_t& iv, const shared_buffer_t& input,
                                 shared_buffer_t& output) const {
    shared_buffer_t key = derive_key(password, 16);
    if (!key.has_storage()) {
        logger_.error("no key from the password: nothing %s",
                      encrypting ? "encrypted" : "decrypted");
        return false;
    }
    const bool ok = run(encrypting, key, iv, input, output);
    key.wipe();
    return ok;
}

bool cipher_t::run(bool encrypting, const shared_buffer_t& key, const shared_buffer_t& iv,
                   const shared_buffer_t& input, shared_buffer_t& output) const {
    // OpenSSL reads as many key and IV bytes as the cipher needs, whatever
    // the buffers hold: short ones would be read past their end.
    const int key_length = EVP_CIPHER_get_key_length(cipher_);
    const int iv_length = EVP_CIPHER_get_iv_length(cipher_);
    if (key.size() < uint32_t(key_length) || iv.size() < uint32_t(iv_length)) {
        logger_.error("%s refused: key of %u bytes (needs %i), IV of %u bytes (needs %i)",
                      encrypting ? "encryption" : "decryption", key.size(), key_length, iv.size(),
                      iv_length);
        return false;
    }
    if (input.size() > uint32_t(INT_MAX - block_size_)) {
        logger_.error("%s refused: input of %u bytes is too long",
                      encrypting ? "encryption" : "decryption", input.size());
        return false;
    }

    cipher_context_ptr_t context(EVP_CIPHER_CTX_new());
    if (!context)
        throw out_of_memory_exception_t();
    const uint8_t* key_bytes = key_length ? key.data() : nullptr;
    const uint8_t* iv_bytes = iv_length ? iv.data() : nullptr;
    const EVP_CIPHER* cipher = fetched_ ? fetched_ : cipher_;
    const int init = encrypting
                         ? EVP_EncryptInit_ex(context.get(), cipher, nullptr, key_bytes, iv_bytes)
                         : EVP_DecryptInit_ex(context.get(), cipher, nullptr, key_bytes, iv_bytes);
    if (init < 1) {
        if (encrypting)
            logger_.error("encryption set-up failed (OpenSSL error %lu)", take_error());
        else
            logger_.error("decryption set-up failed (OpenSSL error %lu)", take_error());
        return false;
    }

    shared_buffer_t work{input.size() + uint32_t(block_size_)};
    int updated = 0;
    const int update = encrypting ? EVP_EncryptUpdate(context.get(), work.data(), &updated,
                                                      bytes_of(input), int(input.size()))
                                  : EVP_DecryptUpdate(context.get(), work.data(), &updated,
                                                      bytes_of(input), int(input.size()));
    if (update < 1) {
        if (encrypting)
            logger_.error("encryption of the data failed (OpenSSL error %lu)", take_error());
        else
            logger_.error("decryption of the data failed (OpenSSL error %lu)", take_error());
        return false;
    }

    int finished = 0;
    const int finish = encrypting
                           ? EVP_EncryptFinal_ex(context.get(), work.data() + updated, &finished)
                           : EVP_DecryptFinal_ex(context.get(), work.data() + updated, &finished);
    if (finish < 1) {
        if (encrypting)
            logger_.error("encryption of the last block failed (OpenSSL error %lu)", take_error());
        else
            logger_.error("decryption of the last block failed (OpenSSL error %lu)", take_error());
        // The partial plaintext of a failed decryption must not linger.
        work.wipe();
        return false;
    }
    work.truncate(uint32_t(updated + finished));
    output = work;
    return true;
}

}  // namespace base
