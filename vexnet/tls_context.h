// vexnet/tls_context.h: the shared TLS configuration (credentials, trust
// list, ciphers, DH parameters, ALPN, self-signed acceptance) and the SSL
// context built from it that TLS streams share.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/threads/lock.h"

struct evp_pkey_st;
struct ssl_ctx_st;
struct x509_st;

namespace vexnet {

class tls_certificate_t;
class tls_private_key_t;

// Initialises the crypto and TLS libraries with their error texts; once,
// when the service is built.
void init_tls_library();

// The ALPN wire list of a comma-separated text: each non-empty item as a
// length byte and its bytes (empty items skipped, nothing trimmed). An
// item of 256 bytes or more is logged at level explode.
base::shared_buffer_t encode_alpn(const base::string_t& list);

// Reference-counted; one context serves many streams. It keeps its own
// references to the key, certificates and DH parameters (OpenSSL up-refs),
// so the caller's holders may go away. The setters and apply may run on
// any thread; the counted members are guarded by their own locks.
class tls_context_t : public base::ref_counted_t {
public:
    tls_context_t();
    tls_context_t(const tls_context_t&) = delete;
    tls_context_t& operator=(const tls_context_t&) = delete;
    ~tls_context_t() override;

    // An empty holder is kept too: apply then fails with "Invalid trusted
    // certificate.".
    void add_trusted(const tls_certificate_t& certificate);
    void set_cipher_list(const base::string_t& ciphers);
    void set_credentials(const tls_private_key_t& key, const tls_certificate_t& certificate);
    // DH parameters as a key object of type DH; null for none.
    void set_dh_params(evp_pkey_st* params);
    void set_alpn(const base::string_t& list);
    void set_agent_text(const base::string_t& list) { set_alpn(list); }
    void set_allow_self_signed(bool on) {
        allow_self_signed_ = on;
        drop_shared();
    }
    void set_self_signed_ok(bool on) { set_allow_self_signed(on); }
    bool allow_self_signed() const { return allow_self_signed_; }

    // Configures `ctx`: key, certificate, DH parameters, trusted
    // certificates, cipher list, peer verification (a certificate is
    // required), ALPN. Throws base::invalid_argument_exception_t("ctx")
    // without a context, else base::invalid_state_exception_t with the
    // failing step ("No credentials were given.", "Invalid private key.",
    // "Invalid certificate.", "Invalid DH params.", "Invalid trusted
    // certificate.", "Invalid cipher list.", "Could not set ALPN
    // protocols."); the context may then be partly configured.
    void apply(ssl_ctx_st* ctx) const;

    // An SSL context that apply configured, built on first use and shared
    // by the streams that take this context, so that a server's thousands
    // of links do not each build and hold one. It keeps no sessions, so
    // every handshake checks its peer afresh. One reference goes to the
    // caller; a setter drops the context's own, so later streams see the
    // change. Null when the library cannot make one; throws as apply does.
    ssl_ctx_st* shared_ssl_context() const;

private:
    void drop_shared();

    std::vector<x509_st*> trusted_;  // owned references; null entries kept
    base::string_t cipher_list_;
    base::string_t alpn_;
    mutable base::spinlock_t key_lock_;
    evp_pkey_st* key_ = nullptr;
    mutable base::spinlock_t certificate_lock_;
    x509_st* certificate_ = nullptr;
    mutable base::spinlock_t dh_lock_;
    evp_pkey_st* dh_params_ = nullptr;
    bool allow_self_signed_ = false;
    mutable base::spinlock_t shared_lock_;
    mutable ssl_ctx_st* shared_ = nullptr;
    mutable uint64_t generation_ = 0;  // of the settings; a setter bumps it
};

using tls_context_ref_t = base::ref_ptr_t<tls_context_t>;

}  // namespace vexnet
