// vexnet/tls_identity.h: the client's TLS identity, kept in the service's
// configuration (the key pair in service.conf, the fingerprint in
// system.conf), and the two TLS contexts built on it: towards relays,
// which must be signed by an authority of qx.vexnet.ca_certs, and towards
// peers, whose self-signed certificates are accepted.
#pragma once

#include "base/text/string.h"
#include "vexnet/tls_context.h"
#include "vexnet/tls_holders.h"

namespace base {
class config_store_t;
}

namespace vexnet {

struct tls_identity_t {
    tls_private_key_t key;
    tls_certificate_t certificate;
    base::string_t fingerprint;  // 40 lower-case hex digits of the SHA-1
};

// Loads the pair of qx.vexnet.pkey/.cert, or makes a new one (RSA 2048,
// self-signed "Quenlix Client") and stores it in layer 8; writes the
// fingerprint to qx.vexnet.fpr in layer 6 every time. A pair that cannot
// be made ends the process.
void load_or_make_identity(base::config_store_t& store, tls_identity_t& out);
// The relay context: the identity, the authorities of qx.vexnet.ca_certs
// (";"-separated PEM texts; none trusted when empty, so no relay is) and
// the cipher list of qx.vexnet.svr_ciphers.
tls_context_ref_t make_relay_tls_context(base::config_store_t& store, const tls_identity_t& id);
// The peer context: the identity, self-signed peers accepted, the cipher
// list of qx.vexnet.cli_ciphers.
tls_context_ref_t make_peer_tls_context(base::config_store_t& store, const tls_identity_t& id);

}  // namespace vexnet
