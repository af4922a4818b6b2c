// session/tunnel/tcp_tunnel_rules.h: the forward or backward tunnel rules
// for one remote client, loaded from the settings under keys of its alias
// and its client ID, checked one by one and against each other, and saved
// to the user's file. Alias rules come first, client-ID rules after them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/log/log.h"
#include "base/text/string.h"
#include "session/tunnel/tcp_tunnel_rule.h"

namespace base {
class config_store_t;
}  // namespace base

namespace tunnel {

// "qx.session.tcp_tunneling.fwd" (direction 0), ".bwd" (any other).
const base::string_t& tcp_tunnel_base_key(uint8_t direction);

class tcp_tunnel_rules_t {
public:
    static constexpr uint8_t forward = 0;
    static constexpr uint8_t backward = 1;
    // The settings layer lists are written to: the user's file.
    static constexpr int32_t user_layer = 7;

    // Loads the alias list (alias not empty), then the client-ID list
    // (client ID not 0), and checks them.
    tcp_tunnel_rules_t(const base::config_store_t& store, uint8_t direction, uint32_t client_id,
                       base::string_t alias);

    // The non-blank alias rules under the alias key (alias not empty),
    // then the non-blank client-ID rules under the client-ID key, each
    // replacing the list stored before, an empty one included.
    void save(base::config_store_t& store) const;

    size_t count() const { return rules_.size(); }
    // An index not below count() throws base::invalid_argument_exception_t
    // ("index", the index) and changes nothing.
    const tcp_tunnel_rule_t& at(size_t index) const;
    void remove_at(size_t index);
    void append(const tcp_tunnel_rule_t& rule);
    void replace_at(size_t index, const tcp_tunnel_rule_t& rule);
    void remove_blank();
    // alias when an alias is known, else cid when a client ID is, else
    // global.
    tcp_tunnel_scope_t default_scope() const;
    // One info line with `label`, then one per rule with its debug text.
    void dump(const base::logger_t& logger, const char* label) const;

    uint8_t direction() const { return direction_; }
    uint32_t client_id() const { return client_id_; }
    const base::string_t& alias() const { return alias_; }
    const base::string_t& alias_key() const { return alias_key_; }
    const base::string_t& cid_key() const { return cid_key_; }
    // Some rule is invalid or conflicting.
    bool has_problem() const { return has_problem_; }
    // Some non-blank rule is unusable for another reason than a conflict.
    bool has_invalid() const { return has_invalid_; }
    bool has_conflict() const { return has_conflict_; }
    const std::vector<tcp_tunnel_rule_t>& rules() const { return rules_; }

private:
    void load(const base::config_store_t& store, const base::string_t& key,
              tcp_tunnel_scope_t scope);
    void save_scope(base::config_store_t& store, const base::string_t& key,
                    tcp_tunnel_scope_t scope) const;
    void validate();
    void check_index(size_t index) const;

    base::logger_t logger_{"tunnel_rules"};
    uint8_t direction_;
    uint32_t client_id_;
    base::string_t alias_;
    base::string_t alias_key_;
    base::string_t cid_key_;
    std::vector<tcp_tunnel_rule_t> rules_;
    bool has_problem_ = false;
    bool has_invalid_ = false;
    bool has_conflict_ = false;
};

}  // namespace tunnel
