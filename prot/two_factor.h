// prot/two_factor.h: the secret of a new two-factor set-up.
#pragma once

#include "base/memory/shared_buffer.h"

namespace prot {

// 15 raw bytes (120 bits) from the cryptographic random generator. Throws
// base::out_of_memory_exception_t when the buffer cannot be allocated.
base::shared_buffer_t make_two_factor_secret();
inline base::shared_buffer_t new_two_factor_key() { return make_two_factor_secret(); }

}  // namespace prot
