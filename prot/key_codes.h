// prot/key_codes.h: the names of the key codes that key events carry
// (the KC_* numbering of input/key_event.h).
#pragma once

#include <cstdint>

namespace prot {

// "KC_F1" for 3, ..., "KC_BREAK" for 122; "UNKNOWN" for every code
// without a name (112, 115 to 121, above 122).
const char* key_code_name(uint16_t code);

}  // namespace prot
