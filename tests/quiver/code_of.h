// tests/quiver/code_of.h: the framework code an action throws.
#pragma once

#include <functional>

#include "quiver/except.h"

namespace test {

// The code of the quiver::except_t that `action` throws; 0 when none.
inline quiver::error_code_t code_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const quiver::except_t& e) {
        return e.code();
    }
    return 0;
}

}  // namespace test
