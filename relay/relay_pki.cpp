#include "relay/relay_pki.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/crypto/crypto.h"
#include "base/system/file.h"
#include "base/text/string.h"
#include "vexnet/ip_address.h"

namespace relay {

namespace {

constexpr uint32_t key_bits = 2048;
constexpr long ca_validity_seconds = 20L * 365 * 86400;
constexpr long server_validity_seconds = 2L * 365 * 86400;

bool add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(certificate, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A version-3 certificate for `key` named `common_name`, valid from now;
// issuer and signature left to the caller.
X509* new_certificate(EVP_PKEY* key, const char* common_name, long validity) {
    X509* c = X509_new();
    if (!c)
        return nullptr;
    BIGNUM* serial = BN_new();
    const bool ok = serial && BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(c)) &&
                    X509_set_version(c, 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(c), -60) &&
                    X509_gmtime_adj(X509_getm_notAfter(c), validity) &&
                    X509_set_pubkey(c, key) == 1 &&
                    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>(common_name),
                                               -1, -1, 0) == 1;
    BN_free(serial);
    if (!ok) {
        X509_free(c);
        return nullptr;
    }
    return c;
}

bool read_text(const std::string& path, std::string& out) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

bool write_text(const std::string& path, const std::string& text, mode_t mode) {
    if (base::replace_file_contents(path.c_str(), text.data(), uint32_t(text.size())) !=
        base::io_ok)
        return false;
    return chmod(path.c_str(), mode) == 0;
}

}  // namespace

std::vector<std::string> default_relay_hosts() { return {"127.0.0.1", "::1", "localhost"}; }

bool make_ca(relay_identity_t& out) {
    if (!out.ca_key.generate_rsa(key_bits))
        return false;
    X509* c = new_certificate(out.ca_key.get(), "Quenlix Relay CA", ca_validity_seconds);
    out.ca.reset(c);
    if (!c || X509_set_issuer_name(c, X509_get_subject_name(c)) != 1 ||
        !add_extension(c, c, NID_basic_constraints, "critical,CA:TRUE") ||
        !add_extension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !add_extension(c, c, NID_subject_key_identifier, "hash") ||
        X509_sign(c, out.ca_key.get(), EVP_sha256()) <= 0)
        return false;
    out.ca_pem = base::certificate_to_pem_text(c).c_str();
    return true;
}

bool make_server_certificate(relay_identity_t& out, const std::vector<std::string>& hosts) {
    if (out.ca.empty() || hosts.empty() || !out.key.generate_rsa(key_bits))
        return false;
    std::string names;
    for (const std::string& h : hosts) {
        vexnet::ip_address_t ip;
        if (!names.empty())
            names += ",";
        names += (vexnet::ip_address_t::try_parse(h.c_str(), ip) ? "IP:" : "DNS:") + h;
    }
    X509* c = new_certificate(out.key.get(), hosts.front().c_str(), server_validity_seconds);
    out.certificate.reset(c);
    return c && X509_set_issuer_name(c, X509_get_subject_name(out.ca.get())) == 1 &&
           add_extension(c, out.ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
           add_extension(c, out.ca.get(), NID_key_usage,
                         "critical,digitalSignature,keyEncipherment") &&
           add_extension(c, out.ca.get(), NID_ext_key_usage, "serverAuth") &&
           add_extension(c, out.ca.get(), NID_subject_alt_name, names.c_str()) &&
           X509_sign(c, out.ca_key.get(), EVP_sha256()) > 0;
}

bool load_identity(const std::string& state_dir, const std::vector<std::string>& hosts,
                   relay_identity_t& out, std::string& error) {
    const std::string ca_path = state_dir + "/ca.pem";
    const std::string key_path = state_dir + "/ca.key";
    std::string ca_text, key_text;
    if (read_text(ca_path, ca_text) && read_text(key_path, key_text)) {
        if (!out.ca.load_pem(ca_text.c_str()) || !out.ca_key.load_private_pem(key_text.c_str()) ||
            X509_check_private_key(out.ca.get(), out.ca_key.get()) != 1) {
            error = "the CA in " + state_dir + " is unreadable or does not match its key";
            return false;
        }
        out.ca_pem = base::certificate_to_pem_text(out.ca.get()).c_str();
    } else {
        if (!make_ca(out)) {
            error = "a CA could not be made";
            return false;
        }
        const std::string key_pem = base::private_key_to_pem_text(out.ca_key.get()).c_str();
        if (!write_text(key_path, key_pem, 0600) || !write_text(ca_path, out.ca_pem, 0644)) {
            error = "the CA could not be stored in " + state_dir + ": " + strerror(errno);
            return false;
        }
    }
    if (!make_server_certificate(out, hosts)) {
        error = "the server certificate could not be made";
        return false;
    }
    return true;
}

}  // namespace relay
