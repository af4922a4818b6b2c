// tests/support/map_store.h: a configuration store of one map, every layer
// reading the same keys; sets are kept with their layer. A set to a layer
// the product's store does not have fails, as it does there.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/config/config_store.h"
#include "tests/support/config_layers.h"

namespace test {

class map_store_t : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        auto it = values.find(key.c_str());
        if (it == values.end())
            return false;
        value = it->second.c_str();
        return true;
    }
    bool set_text(int32_t layer, const base::string_t& key, const base::string_t& text) override {
        if (!product_has_layer(layer))
            return false;
        values[key.c_str()] = text.c_str();
        writes.push_back(text.c_str());
        layers.push_back(layer);
        return true;
    }
    std::string value(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? "" : it->second;
    }

    std::map<std::string, std::string> values;
    std::vector<std::string> writes;  // the texts set, in order
    std::vector<int32_t> layers;      // and their layers
};

}  // namespace test
