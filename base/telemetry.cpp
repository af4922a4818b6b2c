#include "base/telemetry.h"

namespace base {

telemetry_t::~telemetry_t() = default;

}  // namespace base
