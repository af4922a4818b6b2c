// quiver/except.h: the component framework's error, one 32-bit code in the
// COM result convention (the top bit marks a failure). It stands outside
// the base::exception_t family: handlers of that family do not catch it.
#pragma once

#include <cstdint>

namespace quiver {

using error_code_t = int32_t;

constexpr error_code_t e_unexpected = error_code_t(0x8000ffff);

// Thrown by value, caught by reference.
class except_t {
public:
    explicit except_t(error_code_t code) : code_(code) {}
    error_code_t code() const { return code_; }

private:
    error_code_t code_;
};

}  // namespace quiver
