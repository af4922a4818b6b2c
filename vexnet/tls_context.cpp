#include "vexnet/tls_context.h"

#include <cstring>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "vexnet/tls_holders.h"

namespace vexnet {

namespace {

base::logger_t& tls_logger() {
    static base::logger_t logger("tls");
    return logger;
}

// A refused certificate: its subject with the error, then its issuer.
void log_verify_failure(X509_STORE_CTX* store) {
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    if (!cert)
        return;
    char subject[256] = {};
    char issuer[256] = {};
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof issuer);
    int error = X509_STORE_CTX_get_error(store);
    tls_logger().error("certificate refused (verify error %d): %s", error, subject);
    if (issuer[0])
        tls_logger().error("issuer of the refused certificate: %s", issuer);
}

int verify_strict(int ok, X509_STORE_CTX* store) {
    if (!ok)
        log_verify_failure(store);
    return ok;
}

// OpenSSL does not check the signature of a self-signed certificate it
// was asked to accept untrusted: a certificate whose self-signature is
// broken, made with a weak digest or over a weak key would pass. All of
// this system's certificates are signed with SHA-256 over RSA-2048 or EC.
bool self_signature_sound(X509* cert, const char*& why) {
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key) {
        why = "no public key";
        return false;
    }
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_get_bits(key) < 2048) {
        why = "RSA key under 2048 bits";
        return false;
    }
    int digest = NID_undef;
    if (X509_get_signature_info(cert, &digest, nullptr, nullptr, nullptr) != 1 ||
        digest == NID_md5 || digest == NID_md4 || digest == NID_md2 || digest == NID_sha1 ||
        digest == NID_md5_sha1) {
        why = "weak signature digest";
        return false;
    }
    if (X509_verify(cert, key) != 1) {
        why = "broken self-signature";
        return false;
    }
    return true;
}

int verify_self_signed_ok(int ok, X509_STORE_CTX* store) {
    if (ok)
        return ok;
    if (X509_STORE_CTX_get_error(store) == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
        X509* cert = X509_STORE_CTX_get_current_cert(store);
        const char* why = "no certificate";
        if (cert && self_signature_sound(cert, why))
            return 1;
        ERR_clear_error();
        tls_logger().error("self-signed certificate refused: %s", why);
        return 0;
    }
    log_verify_failure(store);
    return 0;
}

// Forward-secret AEAD suites of TLS 1.2 only: every peer of this system
// speaks them. A configured list replaces it.
const char* const default_cipher_list = "ECDHE+AESGCM:ECDHE+CHACHA20";

[[noreturn]] void refuse(const char* message) {
    throw base::invalid_state_exception_t(base::string_t(message));
}

}  // namespace

void init_tls_library() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
}

base::shared_buffer_t encode_alpn(const base::string_t& list) {
    std::string wire;
    const char* p = list.c_str();
    while (*p) {
        const char* comma = std::strchr(p, ',');
        size_t n = comma ? size_t(comma - p) : std::strlen(p);
        if (n >= 256)
            tls_logger().explode("ALPN item of %zu bytes", n);
        if (n) {
            wire.push_back(char(n));
            wire.append(p, n);
        }
        p += n + (comma ? 1 : 0);
    }
    return base::shared_buffer_t::from_bytes(wire.data(), uint32_t(wire.size()));
}

tls_context_t::tls_context_t() = default;

tls_context_t::~tls_context_t() {
    for (X509* c : trusted_)
        X509_free(c);
    EVP_PKEY_free(key_);
    X509_free(certificate_);
    EVP_PKEY_free(dh_params_);
    SSL_CTX_free(shared_);
}

void tls_context_t::drop_shared() {
    SSL_CTX* gone;
    {
        base::spinlock_guard_t guard(shared_lock_);
        gone = shared_;
        shared_ = nullptr;
        ++generation_;
    }
    SSL_CTX_free(gone);
}

ssl_ctx_st* tls_context_t::shared_ssl_context() const {
    uint64_t generation;
    {
        base::spinlock_guard_t guard(shared_lock_);
        if (shared_) {
            SSL_CTX_up_ref(shared_);
            return shared_;
        }
        generation = generation_;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    // Each link's own context never resumed a session of another; the
    // shared one keeps it so.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    try {
        apply(ctx);
    } catch (...) {
        SSL_CTX_free(ctx);
        throw;
    }
    base::spinlock_guard_t guard(shared_lock_);
    // Settings changed meanwhile: this one serves its caller only.
    if (!shared_ && generation == generation_) {
        SSL_CTX_up_ref(ctx);
        shared_ = ctx;
    }
    return ctx;
}

void tls_context_t::add_trusted(const tls_certificate_t& certificate) {
    X509* c = certificate.get();
    if (c)
        X509_up_ref(c);
    trusted_.push_back(c);
    drop_shared();
}

void tls_context_t::set_cipher_list(const base::string_t& ciphers) {
    cipher_list_ = ciphers;
    drop_shared();
}

void tls_context_t::set_alpn(const base::string_t& list) {
    alpn_ = list;
    drop_shared();
}

void tls_context_t::set_credentials(const tls_private_key_t& key,
                                    const tls_certificate_t& certificate) {
    {
        base::spinlock_guard_t guard(key_lock_);
        if (key.get() != key_) {
            if (key.get())
                EVP_PKEY_up_ref(key.get());
            EVP_PKEY_free(key_);
            key_ = key.get();
        }
    }
    {
        base::spinlock_guard_t guard(certificate_lock_);
        if (certificate.get() != certificate_) {
            if (certificate.get())
                X509_up_ref(certificate.get());
            X509_free(certificate_);
            certificate_ = certificate.get();
        }
    }
    drop_shared();
}

void tls_context_t::set_dh_params(evp_pkey_st* params) {
    base::spinlock_guard_t guard(dh_lock_);
    if (params == dh_params_)
        return;
    if (params)
        EVP_PKEY_up_ref(params);
    EVP_PKEY_free(dh_params_);
    dh_params_ = params;
    drop_shared();
}

void tls_context_t::apply(ssl_ctx_st* ctx) const {
    if (!ctx || !SSL_CTX_get_cert_store(ctx))
        throw base::invalid_argument_exception_t(base::string_t("ctx"));
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    EVP_PKEY* key;
    X509* certificate;
    {
        base::spinlock_guard_t guard(key_lock_);
        key = key_;
        if (key)
            EVP_PKEY_up_ref(key);
    }
    {
        base::spinlock_guard_t guard(certificate_lock_);
        certificate = certificate_;
        if (certificate)
            X509_up_ref(certificate);
    }
    tls_private_key_t key_hold(key);
    tls_certificate_t certificate_hold(certificate);
    if (!key || !certificate)
        refuse("No credentials were given.");
    if (SSL_CTX_use_PrivateKey(ctx, key) != 1)
        refuse("Invalid private key.");
    if (SSL_CTX_use_certificate(ctx, certificate) != 1)
        refuse("Invalid certificate.");
    {
        base::spinlock_guard_t guard(dh_lock_);
        if (dh_params_) {
            EVP_PKEY_up_ref(dh_params_);
            if (SSL_CTX_set0_tmp_dh_pkey(ctx, dh_params_) != 1) {
                EVP_PKEY_free(dh_params_);
                refuse("Invalid DH params.");
            }
        }
    }
    for (X509* c : trusted_)
        if (!c || X509_STORE_add_cert(store, c) != 1)
            refuse("Invalid trusted certificate.");
    const char* ciphers = cipher_list_.empty() ? default_cipher_list : cipher_list_.c_str();
    if (SSL_CTX_set_cipher_list(ctx, ciphers) != 1)
        refuse("Invalid cipher list.");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       allow_self_signed_ ? &verify_self_signed_ok : &verify_strict);
    if (!alpn_.empty()) {
        base::shared_buffer_t wire = encode_alpn(alpn_);
        // 0 means success here.
        if (wire.size() && SSL_CTX_set_alpn_protos(ctx, wire.data(), wire.size()) != 0)
            refuse("Could not set ALPN protocols.");
    }
    ERR_clear_error();
}

}  // namespace vexnet
