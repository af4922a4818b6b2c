#include "session/tunnel/tcp_tunnel_rules.h"

#include <string_view>

#include "base/config/config_store.h"
#include "base/errors/exception.h"

namespace tunnel {

const base::string_t& tcp_tunnel_base_key(uint8_t direction) {
    static const base::string_t forward_key("qx.session.tcp_tunneling.fwd");
    static const base::string_t backward_key("qx.session.tcp_tunneling.bwd");
    return direction == tcp_tunnel_rules_t::forward ? forward_key : backward_key;
}

tcp_tunnel_rules_t::tcp_tunnel_rules_t(const base::config_store_t& store, uint8_t direction,
                                       uint32_t client_id, base::string_t alias)
    : direction_(direction), client_id_(client_id), alias_(std::move(alias)) {
    rules_.reserve(5);
    logger_.debug("rules for client %u, alias \"%s\"", unsigned(client_id_), alias_.c_str());
    const base::string_t& base_key = tcp_tunnel_base_key(direction_);
    if (alias_.length() != 0)
        alias_key_ = base::string_t::format("%s.local.%s", base_key.c_str(), alias_.c_str());
    cid_key_ = base::string_t::format("%s.local.%u", base_key.c_str(), unsigned(client_id_));
    if (alias_.length() != 0)
        load(store, alias_key_, scope_alias);
    if (client_id_ != 0)
        load(store, cid_key_, scope_cid);
    validate();
}

void tcp_tunnel_rules_t::load(const base::config_store_t& store, const base::string_t& key,
                              tcp_tunnel_scope_t scope) {
    logger_.info("loading tunnel rules of %s", key.c_str());
    base::string_t value;
    if (!store.get_from(base::config_store_t::all_layers, key, value, nullptr, nullptr))
        return;
    const std::string_view all(value.c_str(), value.length());
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(',', start);
        if (end == std::string_view::npos)
            end = all.size();
        if (end > start) {
            const std::string_view item = all.substr(start, end - start);
            rules_.push_back(tcp_tunnel_rule_t::from_stored_text(
                scope, base::string_t::from_bytes(item.data(), uint32_t(item.size()))));
        }
        start = end + 1;
    }
}

void tcp_tunnel_rules_t::save(base::config_store_t& store) const {
    if (alias_.length() != 0)
        save_scope(store, alias_key_, scope_alias);
    save_scope(store, cid_key_, scope_cid);
}

void tcp_tunnel_rules_t::save_scope(base::config_store_t& store, const base::string_t& key,
                                    tcp_tunnel_scope_t scope) const {
    std::string text;
    for (const tcp_tunnel_rule_t& rule : rules_) {
        if (rule.scope() != scope || rule.is_blank())
            continue;
        const base::string_t stored = rule.stored_text();
        text.append(stored.c_str(), stored.length());
        text += ',';
    }
    if (!store.set_text(user_layer, key,
                        base::string_t::from_bytes(text.data(), uint32_t(text.size()))))
        logger_.warning("could not save the tunnel rules of %s", key.c_str());
}

void tcp_tunnel_rules_t::check_index(size_t index) const {
    if (index >= rules_.size())
        throw base::invalid_argument_exception_t("index", uint32_t(index));
}

const tcp_tunnel_rule_t& tcp_tunnel_rules_t::at(size_t index) const {
    check_index(index);
    return rules_[index];
}

void tcp_tunnel_rules_t::remove_at(size_t index) {
    check_index(index);
    rules_.erase(rules_.begin() + std::ptrdiff_t(index));
    validate();
}

void tcp_tunnel_rules_t::append(const tcp_tunnel_rule_t& rule) {
    rules_.push_back(rule);
    validate();
}

void tcp_tunnel_rules_t::replace_at(size_t index, const tcp_tunnel_rule_t& rule) {
    check_index(index);
    rules_[index] = rule;
    validate();
}

void tcp_tunnel_rules_t::remove_blank() {
    std::erase_if(rules_, [](const tcp_tunnel_rule_t& rule) { return rule.is_blank(); });
    validate();
}

tcp_tunnel_scope_t tcp_tunnel_rules_t::default_scope() const {
    if (alias_.length() != 0)
        return scope_alias;
    return client_id_ != 0 ? scope_cid : scope_global;
}

void tcp_tunnel_rules_t::dump(const base::logger_t& logger, const char* label) const {
    logger.info("%s", label);
    for (const tcp_tunnel_rule_t& rule : rules_)
        logger.info("  %s", rule.debug_text().c_str());
}

void tcp_tunnel_rules_t::validate() {
    has_problem_ = has_invalid_ = has_conflict_ = false;
    for (tcp_tunnel_rule_t& rule : rules_) {
        rule.set_conflict(false);
        if (!rule.is_blank() && !rule.is_usable())
            has_problem_ = has_invalid_ = true;
    }
    // From the last rule down: a rule already marked by a later one is
    // passed over, so of three rules on one port the first keeps its
    // tunnel when the other two disagree with it in turn.
    for (size_t j = rules_.size(); j-- > 1;) {
        if (!rules_[j].is_usable())
            continue;
        for (size_t k = 0; k < j; ++k) {
            tcp_tunnel_rule_t& other = rules_[k];
            if (!other.is_usable() || other.listen_port() != rules_[j].listen_port() ||
                other.target() == rules_[j].target())
                continue;
            other.set_conflict(true);
            rules_[j].set_conflict(true);
            has_problem_ = has_conflict_ = true;
        }
    }
}

}  // namespace tunnel
