#include "base/crypto/crypto.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/text/encoding.h"
#include "base/text/string.h"
#include "tests/support/trace_capture.h"

namespace base {
namespace {

using test::trace_capture_t;

shared_buffer_t bytes_of(const std::string& text) {
    return shared_buffer_t::from_bytes(text.data(), uint32_t(text.size()));
}

std::string text_of(const shared_buffer_t& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string hex(const shared_buffer_t& b) { return to_hex(b).c_str(); }

shared_buffer_t unhex(const char* text) { return from_hex(string_t(text)); }

// ---- random bytes

TEST(random_bytes, sizes_and_distinct_draws) {
    for (auto draw : {random_bytes, try_random_bytes}) {
        const shared_buffer_t none = draw(0);
        EXPECT_TRUE(none.has_storage());
        EXPECT_EQ(none.size(), 0u);
        const shared_buffer_t a = draw(32);
        const shared_buffer_t b = draw(32);
        ASSERT_EQ(a.size(), 32u);
        ASSERT_EQ(b.size(), 32u);
        EXPECT_NE(hex(a), hex(b));
        EXPECT_THROW(draw(-1), invalid_argument_exception_t);
    }
}

// ---- one-shot digests

TEST(digests, give_the_published_answers) {
    struct case_t {
        shared_buffer_t (*digest)(const shared_buffer_t&);
        const char* empty;
        const char* abc;
    };
    const case_t cases[] = {
        {md5, "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72"},
        {sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {sha512,
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.empty);
        EXPECT_EQ(hex(c.digest(bytes_of(""))), c.empty);
        EXPECT_EQ(hex(c.digest(shared_buffer_t())), c.empty);  // no storage: no bytes
        EXPECT_EQ(hex(c.digest(bytes_of("abc"))), c.abc);
    }
    // The string form digests the text without its terminator.
    EXPECT_EQ(hex(md5(string_t("abc"))), hex(md5(bytes_of("abc"))));
    EXPECT_EQ(hex(md5(string_t(""))), cases[0].empty);
    EXPECT_EQ(hex(sha256("abc", 3)), cases[2].abc);
}

// ---- key derivation

// 32-byte PBKDF2-HMAC-SHA256 of "password", empty salt, 1000 iterations, as
// computed by `openssl kdf -keylen 32 -kdfopt digest:SHA256
// -kdfopt pass:password -kdfopt hexsalt: -kdfopt iter:1000 PBKDF2`.
constexpr const char* password_key =
    "26939681d19995a2cefb7b90d13e1343f09b30f0abbd07416a23b9bc3c5b3536";

TEST(derive_key, matches_pbkdf2_hmac_sha256) {
    EXPECT_EQ(hex(derive_key(string_t("password"), 32)), password_key);
    EXPECT_EQ(hex(derive_key(bytes_of("password"), 32)), password_key);
    EXPECT_EQ(hex(derive_key("password", 8, 32)), password_key);
    // A shorter key is a prefix of the same key stream.
    EXPECT_EQ(hex(derive_key(string_t("password"), 16)), std::string(password_key, 32));
    // The published vector with a salt ("password", "salt", 4096, 20 bytes).
    EXPECT_EQ(hex(derive_key("password", 8, 20, "salt", 4, 4096)),
              "c5e478d59288c841aa530db6845c4c8d962893a0");
    const shared_buffer_t none = derive_key(string_t("password"), 0);
    EXPECT_TRUE(none.has_storage());
    EXPECT_EQ(none.size(), 0u);
}

TEST(derive_key, failure_gives_the_empty_result) {
    trace_capture_t trace;
    EXPECT_FALSE(derive_key("password", 8, 16, nullptr, 0, 0).has_storage());  // 0 iterations
    EXPECT_EQ(trace.lines(), 1u);
}

// ---- base64

TEST(base64_decode, decodes_standard_text_and_refuses_the_rest) {
    struct case_t {
        const char* text;
        std::string bytes;
    };
    const case_t cases[] = {
        {"YWJj", "abc"},    {"YWI=", "ab"},
        {"YQ==", "a"},      {"AAEC/w==", std::string("\x00\x01\x02\xff", 4)},
        {"YWJjZA", "abc"},                 // an unpadded last group is dropped
        {"", ""},           {"!!!!", ""},  // not base64
        {"YW Jj", ""},                     // no blanks inside
        {"YWJj\nYWJj", ""},                // and no line breaks
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        const shared_buffer_t out = base64_decode(string_t(c.text));
        EXPECT_TRUE(out.has_storage());
        EXPECT_EQ(text_of(out), c.bytes);
        EXPECT_EQ(text_of(base64_decode_slice(string_t(c.text))), c.bytes);
    }
    EXPECT_STREQ(base64_decode_text(string_t("w6l0w6k="), utf8).c_str(), "\xc3\xa9t\xc3\xa9");
}

// Long inputs pass through the filter in several internal steps; the text's
// terminating NUL goes in with them and must not cost any bytes.
TEST(base64_decode, long_inputs_decode_whole) {
    for (int n : {1000, 1001, 1002, 4096, 65537}) {
        SCOPED_TRACE(n);
        std::string raw;
        for (int i = 0; i < n; ++i)
            raw.push_back(char(i * 7 + (i >> 8)));
        std::string encoded(4 * ((raw.size() + 2) / 3) + 1, '\0');
        const int length =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                            reinterpret_cast<const unsigned char*>(raw.data()), int(raw.size()));
        encoded.resize(size_t(length));
        EXPECT_EQ(text_of(base64_decode(string_t(encoded.c_str()))), raw);
    }
}

// ---- HMAC-SHA1 (RFC 2202)

TEST(hmac_sha1, rfc_2202_vectors) {
    struct case_t {
        std::string key;
        std::string data;
        const char* mac;
    };
    std::string key4;
    for (int i = 1; i <= 25; ++i)
        key4.push_back(char(i));
    const case_t cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation",
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.mac);
        EXPECT_EQ(hex(hmac_sha1(bytes_of(c.key), bytes_of(c.data))), c.mac);
    }
    EXPECT_EQ(hex(hmac_sha1(shared_buffer_t(), shared_buffer_t())), cases[7].mac);
}

// ---- PEM export and fingerprints

// A P-256 key and a self-signed certificate for it.
class tls_material_test : public testing::Test {
protected:
    void SetUp() override {
        key_ = EVP_EC_gen("P-256");
        ASSERT_NE(key_, nullptr);
        certificate_ = X509_new();
        ASSERT_NE(certificate_, nullptr);
        X509_set_version(certificate_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 7);
        X509_gmtime_adj(X509_getm_notBefore(certificate_), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate_), 3600);
        X509_NAME* name = X509_get_subject_name(certificate_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
        X509_set_issuer_name(certificate_, name);
        X509_set_pubkey(certificate_, key_);
        ASSERT_GT(X509_sign(certificate_, key_, EVP_sha256()), 0);
    }
    void TearDown() override {
        X509_free(certificate_);
        EVP_PKEY_free(key_);
    }

    EVP_PKEY* key_ = nullptr;
    X509* certificate_ = nullptr;
};

TEST_F(tls_material_test, pem_export_reads_back_as_the_same_objects) {
    const shared_buffer_t key_pem = private_key_to_pem(key_);
    ASSERT_TRUE(key_pem.has_storage());
    EXPECT_EQ(text_of(key_pem).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(std::string(private_key_to_pem_text(key_).c_str()), text_of(key_pem));
    BIO* source = BIO_new_mem_buf(key_pem.data(), int(key_pem.size()));
    EVP_PKEY* key_back = PEM_read_bio_PrivateKey(source, nullptr, nullptr, nullptr);
    BIO_free(source);
    ASSERT_NE(key_back, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(key_back, key_), 1);
    EVP_PKEY_free(key_back);

    const shared_buffer_t certificate_pem = certificate_to_pem(certificate_);
    ASSERT_TRUE(certificate_pem.has_storage());
    EXPECT_EQ(text_of(certificate_pem).rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(std::string(certificate_to_pem_text(certificate_).c_str()), text_of(certificate_pem));
    source = BIO_new_mem_buf(certificate_pem.data(), int(certificate_pem.size()));
    X509* certificate_back = PEM_read_bio_X509(source, nullptr, nullptr, nullptr);
    BIO_free(source);
    ASSERT_NE(certificate_back, nullptr);
    EXPECT_EQ(X509_cmp(certificate_back, certificate_), 0);
    X509_free(certificate_back);
}

TEST_F(tls_material_test, fingerprint_is_the_sha1_of_the_der_form) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate_, &der);
    ASSERT_GT(length, 0);
    const std::string expected = hex(sha1(der, uint32_t(length)));
    OPENSSL_free(der);
    EXPECT_EQ(hex(certificate_sha1_fingerprint(certificate_)), expected);
}

TEST(certificate_to_pem, null_handles_and_empty_sinks_give_the_empty_result) {
    EXPECT_FALSE(private_key_to_pem(nullptr).has_storage());
    EXPECT_FALSE(certificate_to_pem(nullptr).has_storage());
    EXPECT_FALSE(certificate_sha1_fingerprint(nullptr).has_storage());
    EXPECT_STREQ(certificate_to_pem_text(nullptr).c_str(), "");

    BIO* sink = BIO_new(BIO_s_mem());
    EXPECT_FALSE(mem_bio_contents(sink).has_storage());
    BIO_write(sink, "xyz", 3);
    EXPECT_EQ(text_of(mem_bio_contents(sink)), "xyz");
    BIO_free(sink);
    EXPECT_FALSE(mem_bio_contents(nullptr).has_storage());
}

// ---- cipher_t

// NIST SP 800-38A, F.2.1 (CBC-AES128.Encrypt).
constexpr const char* nist_key = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr const char* nist_iv = "000102030405060708090a0b0c0d0e0f";
constexpr const char* nist_plain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
constexpr const char* nist_cipher =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

TEST(cipher_t, aes_128_cbc_known_answer_with_padding) {
    const cipher_t cipher;
    EXPECT_EQ(cipher.cipher(), cipher_by_kind(5));
    EXPECT_EQ(cipher.block_size(), 16);
    shared_buffer_t out;
    ASSERT_TRUE(cipher.encrypt(unhex(nist_key), unhex(nist_iv), unhex(nist_plain), out));
    ASSERT_EQ(out.size(), 80u);  // four blocks and a block of padding
    EXPECT_EQ(hex(out.slice_range(0, 64)), nist_cipher);
    shared_buffer_t back;
    ASSERT_TRUE(cipher.decrypt(unhex(nist_key), unhex(nist_iv), out, back));
    EXPECT_EQ(hex(back), nist_plain);
}

TEST(cipher_t, padded_sizes_and_round_trips) {
    const cipher_t cipher(cipher_t::kind_aes_128_cbc);
    const shared_buffer_t key = unhex(nist_key);
    const shared_buffer_t iv = unhex(nist_iv);
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {1000, 1008},
    };
    for (const auto& [plain_size, cipher_size] : cases) {
        SCOPED_TRACE(plain_size);
        std::string plain(plain_size, '\0');
        for (uint32_t i = 0; i < plain_size; ++i)
            plain[i] = char(i * 13);
        shared_buffer_t encrypted;
        ASSERT_TRUE(cipher.encrypt(key, iv, bytes_of(plain), encrypted));
        EXPECT_EQ(encrypted.size(), cipher_size);
        shared_buffer_t decrypted;
        ASSERT_TRUE(cipher.decrypt(key, iv, encrypted, decrypted));
        EXPECT_EQ(text_of(decrypted), plain);
    }
    // An input without storage is no bytes at all.
    shared_buffer_t encrypted;
    ASSERT_TRUE(cipher.encrypt(key, iv, shared_buffer_t(), encrypted));
    EXPECT_EQ(encrypted.size(), 16u);
}

// Every refusal returns false, writes one error line and leaves the
// caller's output as it was.
TEST(cipher_t, failures_leave_the_output_alone) {
    const cipher_t cbc;
    const cipher_t rc4(1);
    const shared_buffer_t key = unhex(nist_key);
    const shared_buffer_t iv = unhex(nist_iv);
    shared_buffer_t one_block;
    ASSERT_TRUE(cbc.encrypt(key, iv, bytes_of("short secret"), one_block));
    shared_buffer_t other_key = shared_buffer_t::clone(key);
    other_key.data()[0] ^= 1;
    shared_buffer_t other_iv = shared_buffer_t::clone(iv);
    other_iv.data()[15] ^= 1;  // changes the padding byte of the one block

    struct case_t {
        const char* name;
        const cipher_t& cipher;
        bool encrypting;
        shared_buffer_t key;
        shared_buffer_t iv;
        shared_buffer_t input;
    };
    const case_t cases[] = {
        {"wrong key", cbc, false, other_key, iv, one_block},
        {"wrong iv", cbc, false, key, other_iv, one_block},
        {"not whole blocks", cbc, false, key, iv, one_block.slice_range(0, 15)},
        {"short key", cbc, true, key.slice_range(0, 15), iv, bytes_of("x")},
        {"short iv", cbc, false, key, iv.slice_range(0, 15), one_block},
        {"no key", cbc, true, shared_buffer_t(), iv, bytes_of("x")},
        {"legacy rc4", rc4, true, key, iv, bytes_of("x")},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        trace_capture_t trace;
        const shared_buffer_t sentinel = bytes_of("untouched");
        shared_buffer_t out = sentinel;
        if (c.encrypting)
            EXPECT_FALSE(c.cipher.encrypt(c.key, c.iv, c.input, out));
        else
            EXPECT_FALSE(c.cipher.decrypt(c.key, c.iv, c.input, out));
        EXPECT_EQ(out.block(), sentinel.block());
        EXPECT_EQ(text_of(out), "untouched");
        EXPECT_EQ(trace.lines(), 1u) << trace.contents();
    }
}

TEST(cipher_t, null_cipher_copies_and_ctr_streams) {
    const cipher_t null_cipher(0);
    shared_buffer_t out;
    ASSERT_TRUE(null_cipher.encrypt(shared_buffer_t(), shared_buffer_t(), bytes_of("plain"), out));
    EXPECT_EQ(text_of(out), "plain");

    // A stream mode adds no padding.
    const cipher_t ctr(10);
    ASSERT_TRUE(ctr.encrypt(unhex(nist_key), unhex(nist_iv), bytes_of("seven b"), out));
    EXPECT_EQ(out.size(), 7u);
    shared_buffer_t back;
    ASSERT_TRUE(ctr.decrypt(unhex(nist_key), unhex(nist_iv), out, back));
    EXPECT_EQ(text_of(back), "seven b");
}

TEST(cipher_t, kinds_without_a_cipher_are_refused) {
    for (uint32_t kind : {36u, 39u})
        EXPECT_EQ(cipher_by_kind(kind), nullptr);
    for (uint32_t kind : {0u, 1u, 5u, 35u})
        EXPECT_NE(cipher_by_kind(kind), nullptr);
    EXPECT_THROW(cipher_by_kind(40), invalid_argument_exception_t);
    for (uint32_t kind : {36u, 40u, 0xffffffffu}) {
        SCOPED_TRACE(kind);
        try {
            cipher_t cipher(kind);
            ADD_FAILURE() << "no exception";
        } catch (const invalid_argument_exception_t& e) {
            EXPECT_EQ(std::string(e.what()), "The invalid value \"" + std::to_string(kind) +
                                                 "\" was passed as parameter \"kind\".");
        }
    }
}

TEST(cipher_t, password_forms_use_the_derived_key) {
    const cipher_t cipher;
    const shared_buffer_t iv = unhex(nist_iv);
    shared_buffer_t encrypted;
    ASSERT_TRUE(
        cipher.encrypt_with_password(string_t("password"), iv, bytes_of("hello"), encrypted));
    // The key is the first 16 bytes of the password's PBKDF2 key.
    shared_buffer_t plain;
    ASSERT_TRUE(cipher.decrypt(unhex(std::string(password_key, 32).c_str()), iv, encrypted, plain));
    EXPECT_EQ(text_of(plain), "hello");
    shared_buffer_t again;
    ASSERT_TRUE(cipher.decrypt_with_password(string_t("password"), iv, encrypted, again));
    EXPECT_EQ(text_of(again), "hello");

    trace_capture_t trace;
    shared_buffer_t wrong = bytes_of("untouched");
    EXPECT_FALSE(cipher.decrypt_with_password(string_t("Password"), iv, encrypted, wrong));
    EXPECT_EQ(text_of(wrong), "untouched");
}

TEST(cipher_t, one_object_serves_several_threads) {
    const cipher_t cipher;
    const shared_buffer_t key = unhex(nist_key);
    const shared_buffer_t iv = unhex(nist_iv);
    std::vector<std::thread> threads;
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string plain = "message " + std::to_string(t * 1000 + i);
                shared_buffer_t encrypted, decrypted;
                if (cipher.encrypt(key, iv, bytes_of(plain), encrypted) &&
                    cipher.decrypt(key, iv, encrypted, decrypted) && text_of(decrypted) == plain)
                    ++ok[t];
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(ok[t], 200);
}

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(base64_encode, padding_and_line_breaks) {
    struct row_t {
        std::string bytes;
        std::string flat;
    } rows[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"user:pw", "dXNlcjpwdw=="}};
    for (const row_t& r : rows)
        EXPECT_STREQ(base64_encode(r.bytes.data(), uint32_t(r.bytes.size())).c_str(),
                     r.flat.c_str())
            << r.bytes;
    const std::string bytes(48, 'x');
    const std::string flat = base64_encode(bytes.data(), 48).c_str();
    EXPECT_EQ(flat.size(), 64u);
    EXPECT_EQ(std::string(base64_encode_lines(bytes.data(), 48).c_str()), flat + "\n");
    const std::string longer(49, 'x');
    const std::string lines = base64_encode_lines(longer.data(), 49).c_str();
    EXPECT_EQ(lines.find('\n'), 64u);
    EXPECT_EQ(lines.back(), '\n');
    EXPECT_STREQ(base64_encode_lines("", 0).c_str(), "");
}

}  // namespace
}  // namespace base
