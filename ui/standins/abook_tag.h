// ui/standins/abook_tag.h: the address-book tag as the tag rows need it.
// Stands in until the address book provides its model (which replaces this
// file).
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace ui {

// A tag: levels separated by "/", a number and a flag byte.
struct abook_tag_t {
    base::string_t path;
    uint32_t number = 0;
    uint8_t flags = 0;
};

// The part after the last "/" (the whole text without one; empty when the
// text ends with "/").
base::string_t path_leaf(const base::string_t& path);

}  // namespace ui
