// relay/relay_registry.h: the relay's client identities: each client ID
// stays bound to the SHA-1 of the certificate that first got it, and each
// alias to the client that registered it, across restarts (one text file
// in the state folder, replaced whole on every change).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/text/string.h"

namespace base {
class shared_buffer_t;
}

namespace relay {

struct client_entry_t {
    uint32_t client_id = 0;
    std::string fingerprint_hex;  // lower-case SHA-1 of the certificate
    std::string alias;            // "" when none
};

// Used on one thread (the relay's scheduler).
class registry_t {
public:
    // IDs are handed out from here upwards: nine digits, like the
    // identifiers users read out to each other.
    static constexpr uint32_t first_id = 100000001;

    // `path` "" keeps everything in memory.
    explicit registry_t(std::string path);

    // Reads the file; a missing file is an empty registry, a malformed
    // line is logged and skipped. False when the file exists and cannot
    // be read.
    [[nodiscard]] bool load();

    // The ID bound to `fingerprint` (20 bytes), bound now when new; 0 for
    // a fingerprint of another length or a registry that cannot be saved.
    uint32_t identify(const base::shared_buffer_t& fingerprint);

    // vexnet_success with the alias now held by `client_id`;
    // vexnet_invalid_alias for a malformed alias or one another client
    // holds; vexnet_internal_error when the change cannot be saved.
    result_t set_alias(uint32_t client_id, const std::string& alias);

    const client_entry_t* find_id(uint32_t client_id) const;
    // True when `fingerprint` already has an ID (identify binds none).
    bool knows(const base::shared_buffer_t& fingerprint) const;
    // Aliases compare without regard to ASCII case.
    const client_entry_t* find_alias(const std::string& alias) const;
    size_t size() const { return by_id_.size(); }

    // 1 to 64 characters of letters, digits and ".-_@".
    static bool alias_valid(const std::string& alias);

private:
    [[nodiscard]] bool save() const;
    static std::string fold(const std::string& alias);

    base::logger_t logger_;
    std::string path_;
    std::map<uint32_t, client_entry_t> by_id_;
    std::map<std::string, uint32_t> by_fingerprint_;
    std::map<std::string, uint32_t> by_alias_;  // folded alias
    uint32_t next_id_ = first_id;
};

}  // namespace relay
