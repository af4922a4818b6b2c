#include "relay/relay_registry.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/memory/shared_buffer.h"
#include "base/system/file.h"
#include "base/text/encoding.h"

namespace relay {

registry_t::registry_t(std::string path) : logger_("relay_registry"), path_(std::move(path)) {}

bool registry_t::alias_valid(const std::string& alias) {
    if (alias.empty() || alias.size() > 64)
        return false;
    for (char c : alias)
        if (!isalnum(uint8_t(c)) && !strchr(".-_@", c))
            return false;
    return true;
}

std::string registry_t::fold(const std::string& alias) {
    std::string out = alias;
    for (char& c : out)
        c = char(tolower(uint8_t(c)));
    return out;
}

bool registry_t::load() {
    if (path_.empty())
        return true;
    std::ifstream in(path_);
    if (!in) {
        if (errno == ENOENT)
            return true;
        logger_.error("%s cannot be read: %s", path_.c_str(), strerror(errno));
        return false;
    }
    std::string line;
    for (uint32_t number = 1; std::getline(in, line); ++number) {
        // "<client ID> <fingerprint hex> [alias]"
        std::istringstream fields(line);
        client_entry_t e;
        std::string id_text;
        fields >> id_text >> e.fingerprint_hex >> e.alias;
        char* end = nullptr;
        const unsigned long id = strtoul(id_text.c_str(), &end, 10);
        const bool ok = !id_text.empty() && *end == 0 && id >= first_id && id <= 0xffffffffu &&
                        e.fingerprint_hex.size() == 40 &&
                        base::from_hex(e.fingerprint_hex.c_str()).size() == 20 &&
                        (e.alias.empty() || alias_valid(e.alias)) && !by_id_.count(uint32_t(id)) &&
                        !by_fingerprint_.count(e.fingerprint_hex) &&
                        (e.alias.empty() || !by_alias_.count(fold(e.alias)));
        if (!ok) {
            logger_.warning("%s line %u skipped: malformed or repeated", path_.c_str(), number);
            continue;
        }
        e.client_id = uint32_t(id);
        by_fingerprint_[e.fingerprint_hex] = e.client_id;
        if (!e.alias.empty())
            by_alias_[fold(e.alias)] = e.client_id;
        if (e.client_id >= next_id_)
            next_id_ = e.client_id + 1;
        by_id_[e.client_id] = e;
    }
    logger_.info("%zu clients known from %s", by_id_.size(), path_.c_str());
    return true;
}

bool registry_t::save() const {
    if (path_.empty())
        return true;
    std::string text;
    for (const auto& [id, e] : by_id_)
        text += std::to_string(id) + " " + e.fingerprint_hex + (e.alias.empty() ? "" : " ") +
                e.alias + "\n";
    return base::replace_file_contents(path_.c_str(), text.data(), uint32_t(text.size())) ==
           base::io_ok;
}

bool registry_t::knows(const base::shared_buffer_t& fingerprint) const {
    return fingerprint.size() == 20 && by_fingerprint_.count(base::to_hex(fingerprint).c_str());
}

uint32_t registry_t::identify(const base::shared_buffer_t& fingerprint) {
    if (fingerprint.size() != 20)
        return 0;
    const std::string hex = base::to_hex(fingerprint).c_str();
    auto found = by_fingerprint_.find(hex);
    if (found != by_fingerprint_.end())
        return found->second;
    if (next_id_ == 0) {
        logger_.error("no client ID left");
        return 0;
    }
    client_entry_t e;
    e.client_id = next_id_;
    e.fingerprint_hex = hex;
    by_id_[e.client_id] = e;
    by_fingerprint_[hex] = e.client_id;
    if (!save()) {
        by_id_.erase(e.client_id);
        by_fingerprint_.erase(hex);
        return 0;
    }
    ++next_id_;
    logger_.info("client ID %u bound to certificate %.12s", e.client_id, hex.c_str());
    return e.client_id;
}

result_t registry_t::set_alias(uint32_t client_id, const std::string& alias) {
    auto entry = by_id_.find(client_id);
    if (entry == by_id_.end() || !alias_valid(alias))
        return vexnet_invalid_alias;
    const std::string key = fold(alias);
    auto holder = by_alias_.find(key);
    if (holder != by_alias_.end() && holder->second != client_id)
        return vexnet_invalid_alias;
    const std::string before = entry->second.alias;
    if (!before.empty())
        by_alias_.erase(fold(before));
    entry->second.alias = alias;
    by_alias_[key] = client_id;
    if (!save()) {
        by_alias_.erase(key);
        entry->second.alias = before;
        if (!before.empty())
            by_alias_[fold(before)] = client_id;
        return vexnet_internal_error;
    }
    return vexnet_success;
}

const client_entry_t* registry_t::find_id(uint32_t client_id) const {
    auto it = by_id_.find(client_id);
    return it == by_id_.end() ? nullptr : &it->second;
}

const client_entry_t* registry_t::find_alias(const std::string& alias) const {
    auto it = by_alias_.find(fold(alias));
    return it == by_alias_.end() ? nullptr : find_id(it->second);
}

}  // namespace relay
