// tests/vexnet/connector_store.h: an in-memory settings store holding the
// relay connector's keys with their built-in values; a read of a key it
// lacks returns false, and a write to a layer the product's store does not
// have fails, as in the real store. Records every write with its layer.
#pragma once

#include <map>
#include <string>

#include "base/config/config_store.h"
#include "tests/support/config_layers.h"

namespace vexnet::test {

class connector_store_t : public base::config_store_t {
public:
    connector_store_t() {
        values = {
            {"qx.vexnet.boot_addrs", ""},
            {"qx.vexnet.last_relay", ""},
            {"qx.vexnet.conn_methods",
             "connect:443;connect:80;socks:443;direct:443;direct:80;direct:6568"},
            {"qx.vexnet.proxy.mode", "1"},
            {"qx.vexnet.proxy.type", "0"},
            {"qx.vexnet.proxy.mandatory", "false"},
            {"qx.vexnet.proxy.min_search_interval", "60000"},
            {"qx.vexnet.proxy.addr", ""},
            {"qx.vexnet.proxy.port", "0"},
            {"qx.vexnet.proxy.auth", "false"},
            {"qx.vexnet.proxy.user", ""},
            {"qx.vexnet.proxy.pass", ""},
            {"qx.vexnet.proxy.pass_plain", ""},
        };
    }
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t* locked,
                  void*) const override {
        auto it = values.find(key.c_str());
        if (it == values.end()) {
            value.clear();
            return false;
        }
        value = it->second.c_str();
        if (locked)
            *locked = 0;
        return true;
    }
    bool set_text(int32_t layer, const base::string_t& key, const base::string_t& text) override {
        if (!::test::product_has_layer(layer))
            return false;
        values[key.c_str()] = text.c_str();
        ++writes;
        last_layer = layer;
        return true;
    }

    std::map<std::string, std::string> values;
    int writes = 0;
    int32_t last_layer = 0;  // of the last write taken
};

}  // namespace vexnet::test
