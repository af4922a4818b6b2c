// ui/settings/config_colour.h: a colour setting bound to one key ("#" and
// eight hexadecimal digits, red first, alpha last; six digits read with
// alpha 255, either letter case, characters after the eighth digit not
// read) and the writers of colours and unsigned numbers over the store.
// In the screen-frame colours the alpha byte is an opacity in percent; in
// the alternative background an ordinary alpha.
#pragma once

#include <cstdint>

#include "base/config/config_binding.h"
#include "base/math/color.h"

namespace settings {

class config_colour_t : public base::config_binding_t {
public:
    using config_binding_t::config_binding_t;
    ~config_colour_t() override;

    // Reads and parses the key. A text that is not a colour is logged with
    // the key and throws base::strconv_exception_t ("color_t"); the cached
    // colour keeps its value then.
    const base::color_t& load(uint32_t selector = base::config_store_t::all_layers,
                              uint8_t* locked = nullptr);
    // The colour last read (0, 0, 0, 0 before the first).
    const base::color_t& cached() const { return colour_; }

private:
    base::color_t colour_;
};

// "#%02X%02X%02X%02X" written with the store's set; its result.
bool set_colour(base::config_store_t& store, int32_t layer, const base::string_t& key,
                const base::color_t& colour);
// "%u" written with the store's set; its result.
bool set_u32(base::config_store_t& store, int32_t layer, const base::string_t& key, uint32_t value);

}  // namespace settings
