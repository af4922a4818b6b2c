// ui/internal/config_text.h: a text read of one configuration key through
// every layer; a key that no layer holds ends the process (explode).
#pragma once

#include "base/config/config_store.h"
#include "base/text/string.h"

namespace ui {

class config_text_t : public base::config_value_t {
public:
    using base::config_value_t::config_value_t;
    base::string_t load() { return read_text(base::config_store_t::all_layers, nullptr); }
};

}  // namespace ui
