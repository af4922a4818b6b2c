#include "vexnet/tls_holders.h"

#include <utility>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

#include "base/text/string.h"

namespace vexnet {

tls_private_key_t::tls_private_key_t() = default;

tls_private_key_t::tls_private_key_t(evp_pkey_st* key) : key_(key) {}

tls_private_key_t::tls_private_key_t(tls_private_key_t&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)) {}

tls_private_key_t& tls_private_key_t::operator=(tls_private_key_t&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

tls_private_key_t::~tls_private_key_t() { EVP_PKEY_free(key_); }

void tls_private_key_t::reset(evp_pkey_st* key) {
    if (key == key_)
        return;
    EVP_PKEY_free(std::exchange(key_, key));
}

evp_pkey_st* tls_private_key_t::release() { return std::exchange(key_, nullptr); }

tls_certificate_t::tls_certificate_t() = default;

tls_certificate_t::tls_certificate_t(x509_st* certificate) : certificate_(certificate) {}

tls_certificate_t::tls_certificate_t(tls_certificate_t&& other) noexcept
    : certificate_(std::exchange(other.certificate_, nullptr)) {}

tls_certificate_t& tls_certificate_t::operator=(tls_certificate_t&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

tls_certificate_t::~tls_certificate_t() { X509_free(certificate_); }

void tls_certificate_t::reset(x509_st* certificate) {
    if (certificate == certificate_)
        return;
    X509_free(std::exchange(certificate_, certificate));
}

x509_st* tls_certificate_t::release() { return std::exchange(certificate_, nullptr); }

namespace {

constexpr long validity_seconds = 1576800000;

// A read-only memory BIO over the text and its terminating NUL.
BIO* text_bio(const base::string_t& text) {
    return BIO_new_mem_buf(text.c_str(), int(std::strlen(text.c_str()) + 1));
}

base::string_t name_text(X509_NAME* name) {
    if (!name)
        return base::string_t();
    char buffer[1024] = {};
    X509_NAME_oneline(name, buffer, sizeof buffer - 1);
    return base::string_t(buffer);
}

}  // namespace

bool tls_private_key_t::generate_rsa(uint32_t bits) {
    reset(EVP_RSA_gen(bits));
    return key_ != nullptr;
}

bool tls_private_key_t::load_private_pem(const base::string_t& text) {
    BIO* bio = text_bio(text);
    reset(bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    return key_ != nullptr;
}

bool tls_private_key_t::load_public_pem(const base::string_t& text) {
    BIO* bio = text_bio(text);
    reset(bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    return key_ != nullptr;
}

bool tls_private_key_t::make_self_signed(tls_certificate_t& certificate,
                                         const base::string_t& common_name, uint32_t bits) {
    if (!generate_rsa(bits))
        return false;
    X509* c = X509_new();
    certificate.reset(c);
    if (!c)
        return false;
    const auto* cn = reinterpret_cast<const unsigned char*>(common_name.c_str());
    return ASN1_INTEGER_set(X509_get_serialNumber(c), 1) == 1 &&
           X509_gmtime_adj(X509_getm_notBefore(c), 0) &&
           X509_gmtime_adj(X509_getm_notAfter(c), validity_seconds) &&
           X509_set_pubkey(c, key_) == 1 &&
           X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_UTF8, cn, -1, -1,
                                      0) == 1 &&
           X509_NAME_add_entry_by_txt(X509_get_issuer_name(c), "CN", MBSTRING_UTF8, cn, -1, -1,
                                      0) == 1 &&
           X509_sign(c, key_, EVP_sha256()) > 0;
}

bool tls_certificate_t::load_pem(const base::string_t& text) {
    BIO* bio = text_bio(text);
    reset(bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    return certificate_ != nullptr;
}

tls_certificate_t tls_certificate_t::from_pem(const base::string_t& text) {
    tls_certificate_t c;
    (void)c.load_pem(text);
    return c;
}

base::string_t tls_certificate_t::subject_text() const {
    return certificate_ ? name_text(X509_get_subject_name(certificate_)) : base::string_t();
}

base::string_t tls_certificate_t::issuer_text() const {
    return certificate_ ? name_text(X509_get_issuer_name(certificate_)) : base::string_t();
}

}  // namespace vexnet
