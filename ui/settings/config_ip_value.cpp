#include "ui/settings/config_ip_value.h"

#include "base/errors/exception.h"
#include "base/log/log.h"

namespace settings {

config_ip_value_t::~config_ip_value_t() = default;

const vexnet::ip_address_t& config_ip_value_t::get(uint32_t selector, uint8_t* locked) {
    const base::string_t& text = load_string(selector, locked);
    vexnet::ip_address_t parsed;
    if (!vexnet::ip_address_t::parse_text(text, parsed)) {
        static const base::logger_t log("config");
        log.error("configuration key %s: \"%s\" is not an address", key().c_str(), text.c_str());
        (void)vexnet::ip_address_t::from_string(text);  // throws with the type's message
    }
    address_ = parsed;
    return address_;
}

void config_ip_value_t::set_address(const vexnet::ip_address_t& address) {
    address_ = address;
    set(address.to_config_text());
}

}  // namespace settings
