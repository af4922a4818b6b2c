// relay/relay_pki.h: the relay's certificates: a CA of its own, which the
// clients trust through qx.vexnet.ca_certs, and a server certificate it
// signs, naming every host and address the clients use for the relay.
#pragma once

#include <string>
#include <vector>

#include "vexnet/tls_holders.h"

namespace relay {

struct relay_identity_t {
    vexnet::tls_private_key_t ca_key;
    vexnet::tls_certificate_t ca;
    vexnet::tls_private_key_t key;
    vexnet::tls_certificate_t certificate;
    std::string ca_pem;  // what clients put in qx.vexnet.ca_certs
};

// The names a server certificate carries when none are given.
std::vector<std::string> default_relay_hosts();

// A new CA (RSA, "Quenlix Relay CA", CA:TRUE); false on failure.
[[nodiscard]] bool make_ca(relay_identity_t& out);

// A new server key and a certificate signed by `out`'s CA whose
// subjectAltName lists `hosts` (IP literals as IP addresses, anything
// else as DNS names); the first host is also its common name.
[[nodiscard]] bool make_server_certificate(relay_identity_t& out,
                                           const std::vector<std::string>& hosts);

// The CA of `state_dir` ("ca.pem", "ca.key"; made and stored there when
// missing, the key readable by the owner only), then a fresh server
// certificate for `hosts`. False with a reason in `error`.
[[nodiscard]] bool load_identity(const std::string& state_dir,
                                 const std::vector<std::string>& hosts, relay_identity_t& out,
                                 std::string& error);

}  // namespace relay
