#include "base/memory/ref_counted.h"

namespace base {

ref_counted_t::~ref_counted_t() = default;

}  // namespace base
