// service/admission/access_list.h: which peers may open a session when the access
// list (qx.security.acl_enabled, qx.security.acl_list) is switched on.
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace base {
class config_store_t;
}

namespace service {

// True admits the peer. List off: true. On: true when some entry, lower-
// cased, matches the whole alias as a wildcard pattern ("*", "?") or
// equals the client ID in decimal; false otherwise (also for an empty
// list). The ID never takes part in wildcard matching. A malformed flag
// logs an error naming the key and throws base::strconv_exception_t; a
// flag absent from every layer explodes.
bool acl_allows_peer(const base::config_store_t& config, uint32_t client_id,
                     const base::string_t& alias);

}  // namespace service
