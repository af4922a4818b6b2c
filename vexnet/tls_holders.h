// vexnet/tls_holders.h: owners of the OpenSSL private key and certificate
// of the TLS set-up. The base library's PEM and fingerprint functions
// (base/crypto/crypto.h) take the raw handles these hold.
#pragma once

#include <cstdint>

namespace base {
class string_t;
}

struct evp_pkey_st;
struct x509_st;

namespace vexnet {

class tls_certificate_t;

// Owns one private key (null when empty) and frees it on destruction.
// Movable, not copyable. One thread at a time.
class tls_private_key_t {
public:
    tls_private_key_t();
    // Takes ownership of `key` (may be null).
    explicit tls_private_key_t(evp_pkey_st* key);
    tls_private_key_t(const tls_private_key_t&) = delete;
    tls_private_key_t& operator=(const tls_private_key_t&) = delete;
    tls_private_key_t(tls_private_key_t&& other) noexcept;  // source left empty
    tls_private_key_t& operator=(tls_private_key_t&& other) noexcept;
    ~tls_private_key_t();

    // Borrowed: valid while the holder keeps it.
    evp_pkey_st* get() const { return key_; }
    bool empty() const { return key_ == nullptr; }
    // Frees the held key, then owns `key`.
    void reset(evp_pkey_st* key = nullptr);
    // Gives up ownership: the caller frees the result.
    evp_pkey_st* release();

    // A new RSA key (exponent 65537) of `bits`; false (and empty) on failure.
    bool generate_rsa(uint32_t bits);
    // A private key from PEM text, or a public key from a "PUBLIC KEY"
    // block; false and empty when the text holds none.
    bool load_private_pem(const base::string_t& text);
    bool load_public_pem(const base::string_t& text);
    // A new key of `bits` and a certificate for it: version 1, serial 1,
    // valid from now for 1576800000 s, subject and issuer the one entry
    // CN = `common_name`, signed with SHA-256. False on failure.
    bool make_self_signed(tls_certificate_t& certificate, const base::string_t& common_name,
                          uint32_t bits);

private:
    evp_pkey_st* key_ = nullptr;
};

// Owns one X.509 certificate (null when empty); as tls_private_key_t.
class tls_certificate_t {
public:
    tls_certificate_t();
    explicit tls_certificate_t(x509_st* certificate);
    tls_certificate_t(const tls_certificate_t&) = delete;
    tls_certificate_t& operator=(const tls_certificate_t&) = delete;
    tls_certificate_t(tls_certificate_t&& other) noexcept;
    tls_certificate_t& operator=(tls_certificate_t&& other) noexcept;
    ~tls_certificate_t();

    x509_st* get() const { return certificate_; }
    bool empty() const { return certificate_ == nullptr; }
    void reset(x509_st* certificate = nullptr);
    x509_st* release();

    // A certificate from PEM text; false and empty when unreadable.
    bool load_pem(const base::string_t& text);
    static tls_certificate_t from_pem(const base::string_t& text);
    // One-line names ("/CN=..."); "" without a certificate.
    base::string_t subject_text() const;
    base::string_t issuer_text() const;

private:
    x509_st* certificate_ = nullptr;
};

// The names other parts of the system use for the same holders.
using private_key_t = tls_private_key_t;
using certificate_t = tls_certificate_t;

}  // namespace vexnet

namespace base::crypto {
using key_t = vexnet::tls_private_key_t;
using cert_t = vexnet::tls_certificate_t;
}  // namespace base::crypto
