#include "service/hub/config_flag.h"

#include "base/config/config_store.h"
#include "service/admission/permission_profile.h"

namespace service {

bool config_flag_or(const base::config_store_t& config, const char* key, bool fallback) {
    base::string_t text;
    bool value = fallback;
    if (!config.get_from(base::config_store_t::all_layers, key, text, nullptr, nullptr) ||
        !base::string_to_bool(text, value))
        return fallback;
    return value;
}

}  // namespace service
