#include "vexnet/tls_holders.h"

#include <utility>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "base/crypto.h"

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
    key.reset(EVP_EC_gen("P-256"));            // the first key is freed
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
