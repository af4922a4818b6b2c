// vexnet/tls_holders.h: owners of the OpenSSL private key and certificate
// of the TLS set-up. The base library's PEM and fingerprint functions
// (base/crypto.h) take the raw handles these hold.
#pragma once

struct evp_pkey_st;
struct x509_st;

namespace vexnet {

// Owns one private key (null when empty) and frees it on destruction.
// Movable, not copyable. One thread at a time.
class tls_private_key_t {
public:
    tls_private_key_t();
    // Takes ownership of `key` (may be null).
    explicit tls_private_key_t(evp_pkey_st* key);
    tls_private_key_t(const tls_private_key_t&) = delete;
    tls_private_key_t& operator=(const tls_private_key_t&) = delete;
    tls_private_key_t(tls_private_key_t&& other) noexcept;   // source left empty
    tls_private_key_t& operator=(tls_private_key_t&& other) noexcept;
    ~tls_private_key_t();

    // Borrowed: valid while the holder keeps it.
    evp_pkey_st* get() const { return key_; }
    bool empty() const { return key_ == nullptr; }
    // Frees the held key, then owns `key`.
    void reset(evp_pkey_st* key = nullptr);
    // Gives up ownership: the caller frees the result.
    evp_pkey_st* release();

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

private:
    x509_st* certificate_ = nullptr;
};

}  // namespace vexnet
