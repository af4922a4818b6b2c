// Tunnel rule lists for the panel tests, loaded from a map of stored
// values the way the user's file holds them ("<listen>@<host>:<port>,").
#pragma once

#include <map>
#include <string>

#include "base/config/config_store.h"
#include "session/tunnel/tcp_tunnel_rules.h"

namespace test {

class map_store_t final : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        const auto it = values.find(key.c_str());
        if (it == values.end())
            return false;
        value = it->second.c_str();
        return true;
    }
    std::map<std::string, std::string> values;
};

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
