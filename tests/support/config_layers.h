// tests/support/config_layers.h: which layer ids the product's store has,
// so that a test's fake store refuses a write the real one would refuse
// (a fake that took any layer once hid a write to a layer that does not
// exist).
#pragma once

#include <cstdint>

#include "app/config/config_store.h"

namespace test {

// True for the ids app::config_store_t builds a layer for.
constexpr bool product_has_layer(int32_t layer) {
    switch (layer) {
    case app::config_layer_defaults:
    case app::config_layer_custom_defaults:
    case app::config_layer_system:
    case app::config_layer_user:
    case app::config_layer_service:
    case app::config_layer_locked:
    case app::config_layer_locked_selector:
    case app::config_layer_custom_overrides:
    case app::config_layer_profiles: return true;
    default: return false;
    }
}

}  // namespace test
