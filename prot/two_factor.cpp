#include "prot/two_factor.h"

#include "base/crypto/crypto.h"

namespace prot {

base::shared_buffer_t make_two_factor_secret() { return base::random_bytes(15); }

}  // namespace prot
