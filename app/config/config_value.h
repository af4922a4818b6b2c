// app/config/config_value.h: the configuration bindings under their application
// names. The bindings themselves live in base/config/config_binding.h so
// that every layer can hold them; this header keeps the names app code
// and its tests have always used.
#pragma once

#include "app/config/config_store.h"
#include "app/config/config_table.h"
#include "base/config/config_binding.h"

namespace app {

using base::string_to_u64;
using config_value_t = base::config_binding_t;
using config_entry_t = base::config_entry_t;
using config_watch_t = base::config_watch_t;
using config_list_t = base::config_list_t;
using config_scope_t = base::config_scope_t;

}  // namespace app
