#include "vexnet/tls_holders.h"

#include <utility>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "base/crypto/crypto.h"
#include "base/text/string.h"

namespace vexnet {
namespace {

// Ownership moves with the holder and ends exactly once: a leak or a double
// free shows up under the address sanitizer.
TEST(tls_private_key_t, owns_moves_and_releases_its_key) {
    tls_private_key_t empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(base::private_key_to_pem(empty.get()).has_storage());

    tls_private_key_t key(EVP_EC_gen("P-256"));
    ASSERT_FALSE(key.empty());
    const base::shared_buffer_t pem = base::private_key_to_pem(key.get());
    EXPECT_TRUE(pem.has_storage());

    tls_private_key_t moved(std::move(key));
    EXPECT_TRUE(key.empty());
    EXPECT_TRUE(base::private_key_to_pem(moved.get()).equals(pem));
    key = std::move(moved);
    EXPECT_TRUE(moved.empty());
    key.reset(EVP_EC_gen("P-256"));  // the first key is freed
    EVP_PKEY* loose = key.release();
    EXPECT_TRUE(key.empty());
    EVP_PKEY_free(loose);
}

TEST(tls_certificate_t, owns_moves_and_releases_its_certificate) {
    tls_certificate_t certificate(X509_new());
    ASSERT_FALSE(certificate.empty());
    tls_certificate_t other;
    other = std::move(certificate);
    EXPECT_TRUE(certificate.empty());
    EXPECT_FALSE(other.empty());
    other.reset(X509_new());
    other.reset();
    EXPECT_TRUE(other.empty());
}

}  // namespace
}  // namespace vexnet

namespace vexnet {
namespace {

TEST(tls_private_key_t, makes_a_self_signed_identity) {
    tls_private_key_t key;
    tls_certificate_t cert;
    ASSERT_TRUE(key.make_self_signed(cert, "Quenlix Client", 2048));
    EXPECT_STREQ(cert.subject_text().c_str(), "/CN=Quenlix Client");
    EXPECT_STREQ(cert.issuer_text().c_str(), "/CN=Quenlix Client");
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert.get())), 1);
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()),
                             X509_get0_notAfter(cert.get())),
              1);
    EXPECT_EQ(int64_t(days) * 86400 + seconds, 1576800000);
    EXPECT_EQ(X509_verify(cert.get(), key.get()), 1);
    EXPECT_EQ(X509_get_version(cert.get()), 0) << "version 1, no extensions";

    // PEM forms load back into the right holder only.
    const base::string_t key_pem = base::private_key_to_pem_text(key.get());
    const base::string_t cert_pem = base::certificate_to_pem_text(cert.get());
    tls_private_key_t k2;
    EXPECT_TRUE(k2.load_private_pem(key_pem));
    EXPECT_FALSE(k2.load_private_pem(cert_pem));
    EXPECT_TRUE(k2.empty());
    tls_certificate_t c2 = tls_certificate_t::from_pem(cert_pem);
    EXPECT_FALSE(c2.empty());
    EXPECT_FALSE(c2.load_pem(key_pem));
    EXPECT_TRUE(c2.empty());
    EXPECT_TRUE(c2.subject_text().empty());

    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key.get());
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    tls_private_key_t pub;
    EXPECT_TRUE(pub.load_public_pem(base::string_t(std::string(data, size_t(n)).c_str())));
    BIO_free(bio);
}

}  // namespace
}  // namespace vexnet
