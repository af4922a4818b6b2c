// abook/alias_format.h: the form an alias must have before it is looked
// up or registered. Plain function, any thread.
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace abook {

enum alias_format_t : uint32_t {
    alias_format_ok = 0,
    alias_format_invalid = 1,   // a byte other than letters, digits, '_', '-', '.'
    alias_format_too_long = 2,  // 26 bytes or more
};

// A trailing "@qx" is not part of the name unless "@qx" also occurs
// earlier. The empty name is valid (the user has not typed yet).
alias_format_t alias_check_format(const base::string_t& alias);

}  // namespace abook
