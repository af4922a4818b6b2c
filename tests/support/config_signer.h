// tests/support/config_signer.h: a fresh EC P-256 key that signs client
// configuration entries as the relay does, and helpers that build entries
// and their cache text.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "vexnet/relay_config.h"

namespace test {

struct config_signer_t {
    config_signer_t() : key(EVP_EC_gen("P-256")) {}
    config_signer_t(const config_signer_t&) = delete;
    config_signer_t& operator=(const config_signer_t&) = delete;
    ~config_signer_t() { EVP_PKEY_free(key); }

    base::string_t public_pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        base::string_t pem = base::string_t::from_bytes(data, uint32_t(n));
        BIO_free(bio);
        return pem;
    }

    // Sorts the settings as a reader does and signs them.
    void sign(vexnet::config_entry_t& e) const {
        std::sort(e.items.begin(), e.items.end(),
                  [](const vexnet::config_item_t& x, const vexnet::config_item_t& y) {
                      return std::strcmp(x.key.c_str(), y.key.c_str()) < 0;
                  });
        std::string all;
        for (const vexnet::config_item_t& i : e.items)
            all += std::string(i.key.c_str()) + i.value.c_str();
        const base::shared_buffer_t digest = base::sha256(all.data(), uint32_t(all.size()));
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        size_t n = 0;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
        EVP_DigestSign(ctx, nullptr, &n, digest.data(), digest.size());
        std::vector<uint8_t> sig(n);
        EVP_DigestSign(ctx, sig.data(), &n, digest.data(), digest.size());
        EVP_MD_CTX_free(ctx);
        e.signature = base::shared_buffer_t::from_bytes(sig.data(), uint32_t(n));
        e.entry_flags |= vexnet::config_entry_t::flag_signed;
        e.signature_kind = 0;
    }

    // An entry of `id` holding (layer code, priority, key, value) settings,
    // signed with this key.
    vexnet::config_entry_t entry(uint32_t id, std::vector<vexnet::config_item_t> items,
                                 uint32_t version = 1) const {
        vexnet::config_entry_t e;
        e.id = id;
        e.version = version;
        e.items = std::move(items);
        sign(e);
        return e;
    }

    EVP_PKEY* key = nullptr;
};

// A successful configuration packet holding `entries`.
inline base::ref_ptr_t<vexnet::relay_pkt_3d_t> config_of(
    std::vector<vexnet::config_entry_t> entries) {
    base::ref_ptr_t<vexnet::relay_pkt_3d_t> p(new vexnet::relay_pkt_3d_t);
    p->result = vexnet_success;
    p->entries = std::move(entries);
    return p;
}

// The cache text of a configuration: base64 of its little-endian form.
inline base::string_t cache_text_of(const vexnet::relay_pkt_3d_t& config) {
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_le_t writer(bytes);
    config.serialise(writer);
    return base::base64_encode(bytes.read_pointer(), bytes.readable());
}

}  // namespace test
