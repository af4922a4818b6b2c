#include "vexnet/tls_identity.h"

#include <string>

#include "base/config/config_store.h"
#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "base/text/encoding.h"
#include "base/text/string_containers.h"

namespace vexnet {

namespace {

constexpr int32_t key_layer = 8;          // service.conf, private
constexpr int32_t fingerprint_layer = 6;  // system.conf

base::logger_t& id_logger() {
    static base::logger_t* logger = new base::logger_t("tls_identity");
    return *logger;
}

base::string_t read(const base::config_store_t& store, const char* key) {
    base::string_t text;
    if (!store.get_from(base::config_store_t::all_layers, base::string_t(key), text, nullptr,
                        nullptr))
        return base::string_t();
    return text;
}

void write(base::config_store_t& store, int32_t layer, const char* key,
           const base::string_t& text) {
    if (!store.set_text(layer, base::string_t(key), text))
        id_logger().error("cannot write %s", key);
}

}  // namespace

void load_or_make_identity(base::config_store_t& store, tls_identity_t& out) {
    const base::string_t key_text = read(store, "qx.vexnet.pkey");
    const base::string_t cert_text = read(store, "qx.vexnet.cert");
    bool loaded = false;
    if (!key_text.empty() && !cert_text.empty()) {
        id_logger().info("loading the client's key pair");
        loaded = out.key.load_private_pem(key_text) && out.certificate.load_pem(cert_text);
        if (!loaded)
            id_logger().error("the stored key pair does not load: making a new one");
    }
    if (!loaded) {
        id_logger().info("making the client's key pair");
        if (!out.key.make_self_signed(out.certificate, "Quenlix Client", 2048))
            id_logger().explode("no key pair could be made");
        write(store, key_layer, "qx.vexnet.pkey", base::private_key_to_pem_text(out.key.get()));
        write(store, key_layer, "qx.vexnet.cert",
              base::certificate_to_pem_text(out.certificate.get()));
    }
    out.fingerprint = base::to_hex(base::certificate_sha1_fingerprint(out.certificate.get()));
    write(store, fingerprint_layer, "qx.vexnet.fpr", out.fingerprint);
}

tls_context_ref_t make_relay_tls_context(base::config_store_t& store, const tls_identity_t& id) {
    tls_context_ref_t context(new tls_context_t());
    context->set_credentials(id.key, id.certificate);
    base::string_array_t authorities;
    base::split(read(store, "qx.vexnet.ca_certs"), authorities, ';', false);
    if (authorities.empty()) {
        id_logger().error(
            "no relay authority configured (qx.vexnet.ca_certs): no relay is trusted");
    } else {
        uint32_t pieces = 0;
        for (const base::string_t& piece : authorities) {
            ++pieces;
            tls_certificate_t ca;
            if (!ca.load_pem(piece))
                id_logger().error("qx.vexnet.ca_certs: entry %u is no PEM certificate", pieces);
            // Kept even when empty: every relay TLS set-up then fails
            // instead of trusting less than configured.
            context->add_trusted(ca);
        }
        id_logger().info("%u relay authorities", pieces);
    }
    const base::string_t ciphers = read(store, "qx.vexnet.svr_ciphers");
    if (!ciphers.empty())
        context->set_cipher_list(ciphers);
    return context;
}

tls_context_ref_t make_peer_tls_context(base::config_store_t& store, const tls_identity_t& id) {
    tls_context_ref_t context(new tls_context_t());
    context->set_credentials(id.key, id.certificate);
    context->set_self_signed_ok(true);
    const base::string_t ciphers = read(store, "qx.vexnet.cli_ciphers");
    if (!ciphers.empty())
        context->set_cipher_list(ciphers);
    return context;
}

}  // namespace vexnet
