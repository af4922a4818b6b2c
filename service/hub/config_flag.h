// service/hub/config_flag.h: a switch read over every layer where an absent
// value, or one that is not a flag, has a fixed meaning.
#pragma once

namespace base {
class config_store_t;
}

namespace service {

bool config_flag_or(const base::config_store_t& config, const char* key, bool fallback);

}  // namespace service
