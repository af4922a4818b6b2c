// Tunnel rule lists for the panel tests, loaded from a map of stored
// values the way the user's file holds them ("<listen>@<host>:<port>,").
#pragma once

#include <string>

#include "session/tunnel/tcp_tunnel_rules.h"
#include "tests/support/map_store.h"

namespace test {

// The list of `direction` for client `client_id` (alias `alias`, "" for
// none), with `cid_rules` under the client ID and `alias_rules` under the
// alias.
inline tunnel::tcp_tunnel_rules_t rules_of(uint8_t direction, uint32_t client_id,
                                           const std::string& alias, const std::string& cid_rules,
                                           const std::string& alias_rules = "") {
    map_store_t store;
    const std::string base = direction == 0 ? "qx.session.tcp_tunneling.fwd.local."
                                            : "qx.session.tcp_tunneling.bwd.local.";
    store.values[base + std::to_string(client_id)] = cid_rules;
    if (!alias.empty())
        store.values[base + alias] = alias_rules;
    return tunnel::tcp_tunnel_rules_t(store, direction, client_id, base::string_t(alias.c_str()));
}

}  // namespace test
