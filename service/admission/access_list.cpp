#include "service/admission/access_list.h"

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "service/admission/permission_profile.h"

namespace service {
namespace {

const base::logger_t& access_list_logger() {
    static const base::logger_t log("acl");
    return log;
}

}  // namespace

bool acl_allows_peer(const base::config_store_t& config, uint32_t client_id,
                     const base::string_t& alias) {
    static const char* const enabled_key = "qx.security.acl_enabled";
    base::string_t text;
    if (!config.get_from(base::config_store_t::all_layers, enabled_key, text, nullptr, nullptr))
        access_list_logger().explode("no value for the configuration key %s", enabled_key);
    bool enabled = false;
    try {
        enabled = text_to_bool(text);
    } catch (const base::strconv_exception_t& e) {
        access_list_logger().error("%s: %s", enabled_key, e.what());
        throw;
    }
    if (!enabled)
        return true;
    base::string_t list;
    if (!config.get_from(base::config_store_t::all_layers, "qx.security.acl_list", list, nullptr,
                         nullptr))
        return false;
    base::config_pairs_t entries;
    base::config_list_parse(list, entries);
    const base::string_t id = base::string_t::format("%u", client_id);
    for (base::config_pair_t& entry : entries) {
        entry.name.to_lower();
        if (alias.match_wildcard(entry.name) || id == entry.name)
            return true;
    }
    return false;
}

}  // namespace service
