#include "ui/settings/config_colour.h"

#include <cstdio>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "ui/css.h"

namespace settings {

config_colour_t::~config_colour_t() = default;

const base::color_t& config_colour_t::load(uint32_t selector, uint8_t* locked) {
    const base::string_t text = load_string(selector, locked);
    base::color_t parsed;
    if (!ui::parse_colour_string(text, parsed)) {
        const base::strconv_exception_t e(text, base::string_t("color_t"));
        base::logger_t("config_colour").error("configuration key %s: %s", key().c_str(), e.what());
        throw e;
    }
    colour_ = parsed;
    return colour_;
}

bool set_colour(base::config_store_t& store, int32_t layer, const base::string_t& key,
                const base::color_t& colour) {
    char text[16];
    snprintf(text, sizeof text, "#%02X%02X%02X%02X", colour.r, colour.g, colour.b, colour.a);
    return store.set_text(layer, key, base::string_t(text));
}

bool set_u32(base::config_store_t& store, int32_t layer, const base::string_t& key,
             uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%u", value);
    return store.set_text(layer, key, base::string_t(text));
}

}  // namespace settings
