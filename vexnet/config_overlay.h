// vexnet/config_overlay.h: the configuration store's overlay of the signed
// client configuration, as the service's configuration component reaches
// it from below the application layer, and the check of a received
// configuration's entries.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "vexnet/relay_config.h"

namespace base {
class logger_t;
}

namespace vexnet {

// Keys that a delivered configuration never sets: the key that checks it
// and the cache of what was checked.
constexpr const char* config_key_pubkey = "qx.vxcl.pubkey";
constexpr const char* config_key_cache = "qx.vxcl.cached_config.v1";

class config_overlay_t {
public:
    virtual ~config_overlay_t();
    // The installed configuration; null before the first installation.
    // Never changed in place once installed.
    virtual base::ref_ptr_t<relay_pkt_3d_t> overlay() const = 0;
    // Installs `config` (not null) and tells the watchers of every key whose
    // effective value or lock changed.
    virtual void apply(const base::ref_ptr_t<relay_pkt_3d_t>& config) = 0;
};

// Checks every entry with the PEM public key `public_key_pem`: an entry
// whose signature fails (every entry when the key is empty or does not
// load) loses its settings but stays, so that merging removes the held
// entry of its id; a setting whose key, trimmed of white space, is one of
// the two protected keys is removed. Each drop is a warning of `logger`.
// Returns the number of entries that still hold a setting.
uint32_t verify_config_entries(std::vector<config_entry_t>& entries,
                               const base::string_t& public_key_pem, const base::logger_t& logger);

}  // namespace vexnet
