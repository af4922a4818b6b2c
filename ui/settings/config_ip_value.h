// ui/settings/config_ip_value.h: a configuration binding whose value is an
// IP address in its settings form (IPv4 as the decimal host-order number or
// "#hex", IPv6 as "v6_<low>_<high>"). Reads over the chosen layers; a text
// that does not convert is logged with its key and throws
// base::strconv_exception_t. Used by one thread at a time.
#pragma once

#include <cstdint>

#include "base/config/config_binding.h"
#include "vexnet/ip_address.h"

namespace settings {

class config_ip_value_t : public base::config_binding_t {
public:
    using base::config_binding_t::config_binding_t;
    ~config_ip_value_t() override;

    // The stored address (cached); `locked` receives the layer's lock.
    const vexnet::ip_address_t& get(uint32_t selector = base::config_store_t::all_layers,
                                    uint8_t* locked = nullptr);
    // Writes the settings form into the write layer.
    void set_address(const vexnet::ip_address_t& address);
    const vexnet::ip_address_t& cached() const { return address_; }

private:
    vexnet::ip_address_t address_;
};

}  // namespace settings
