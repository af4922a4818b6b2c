#include "prot/session_space.h"

namespace prot {

bool is_sequenced_session_code(uint8_t code) {
    for (uint8_t c : sequenced_session_codes)
        if (c == code)
            return true;
    return false;
}

}  // namespace prot
