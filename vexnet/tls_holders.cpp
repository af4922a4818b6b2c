#include "vexnet/tls_holders.h"

#include <utility>

#include <openssl/evp.h>
#include <openssl/x509.h>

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

tls_private_key_t::~tls_private_key_t() {
    EVP_PKEY_free(key_);
}

void tls_private_key_t::reset(evp_pkey_st* key) {
    if (key == key_)
        return;
    EVP_PKEY_free(std::exchange(key_, key));
}

evp_pkey_st* tls_private_key_t::release() {
    return std::exchange(key_, nullptr);
}

tls_certificate_t::tls_certificate_t() = default;

tls_certificate_t::tls_certificate_t(x509_st* certificate) : certificate_(certificate) {}

tls_certificate_t::tls_certificate_t(tls_certificate_t&& other) noexcept
    : certificate_(std::exchange(other.certificate_, nullptr)) {}

tls_certificate_t& tls_certificate_t::operator=(tls_certificate_t&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

tls_certificate_t::~tls_certificate_t() {
    X509_free(certificate_);
}

void tls_certificate_t::reset(x509_st* certificate) {
    if (certificate == certificate_)
        return;
    X509_free(std::exchange(certificate_, certificate));
}

x509_st* tls_certificate_t::release() {
    return std::exchange(certificate_, nullptr);
}

}  // namespace vexnet
