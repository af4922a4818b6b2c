// collab/installation_id.h: the installation's random identifier, kept in
// two places that restore each other: the file ".iid" of the global
// configuration folder and the key qx.inst.id of system.conf.
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace base {
class config_store_t;
}

namespace collab {

// The store layer that holds the key (system.conf); the defaults table's
// empty value is never consulted.
inline constexpr int32_t installation_id_layer = 6;
inline constexpr const char* installation_id_key = "qx.inst.id";

// ".iid" in `global_folder`; "" when the folder is "" (every file step
// then fails).
base::string_t installation_id_path(const base::string_t& global_folder);

// The file's text under a shared flock: a leading UTF-8 byte-order mark
// and one trailing NUL are dropped, everything else (line ends included)
// is kept. False when the file is missing, cannot be locked or reads short.
[[nodiscard]] bool installation_id_file_read(const base::string_t& path, base::string_t& out);
// Creates or truncates the file (mode 0644) and writes the text and one
// NUL under an exclusive flock. False on any failure.
[[nodiscard]] bool installation_id_file_write(const base::string_t& path,
                                              const base::string_t& text);

// The identifier, possibly empty: the file's text when the file reads
// (even empty); otherwise qx.inst.id of system.conf, or a new one made of
// 16 random bytes as 32 lower-case hex digits, written back to the file.
// Then qx.inst.id is rewritten when it differs (an absent key counts as
// empty). `store` may be null (no key read or written). Never throws for
// file problems. When no random bytes can be drawn nothing is written and
// "" is returned, so the next call tries again.
// Service main thread only.
base::string_t installation_id_get(base::config_store_t* store,
                                   const base::string_t& global_folder);

// The same operation under the name the service hub uses.
base::string_t ensure_installation_id(base::config_store_t* store,
                                      const base::string_t& global_folder);

}  // namespace collab
