#include "vexnet/config_overlay.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <cstring>

#include "base/log/log.h"

namespace vexnet {
namespace {

bool key_loads(const base::string_t& pem) {
    BIO* bio = BIO_new_mem_buf(pem.c_str(), int(pem.length()));
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    EVP_PKEY_free(key);
    return key != nullptr;
}

bool is_protected(const base::string_t& key) {
    const char* begin = key.c_str();
    const char* end = begin + key.length();
    while (begin < end && std::isspace(uint8_t(*begin)))
        ++begin;
    while (end > begin && std::isspace(uint8_t(end[-1])))
        --end;
    const size_t n = size_t(end - begin);
    for (const char* name : {config_key_pubkey, config_key_cache})
        if (std::strlen(name) == n && std::memcmp(name, begin, n) == 0)
            return true;
    return false;
}

}  // namespace

config_overlay_t::~config_overlay_t() = default;

uint32_t verify_config_entries(std::vector<config_entry_t>& entries,
                               const base::string_t& public_key_pem, const base::logger_t& logger) {
    bool usable = !public_key_pem.empty();
    if (usable && !key_loads(public_key_pem)) {
        logger.warning("the configuration key in %s does not load", config_key_pubkey);
        usable = false;
    }
    uint32_t kept = 0;
    for (config_entry_t& e : entries) {
        if (!usable || !e.verify(public_key_pem)) {
            logger.warning("configuration entry %u fails its signature check: dropped", e.id);
            e.items.clear();
            continue;
        }
        for (size_t i = 0; i < e.items.size();) {
            if (is_protected(e.items[i].key)) {
                logger.warning("configuration entry %u may not set \"%s\": setting dropped", e.id,
                               e.items[i].key.c_str());
                e.items.erase(e.items.begin() + ptrdiff_t(i));
            } else {
                ++i;
            }
        }
        if (!e.items.empty())
            ++kept;
    }
    return kept;
}

}  // namespace vexnet
