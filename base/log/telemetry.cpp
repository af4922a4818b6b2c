// base/log/telemetry.cpp: the recorder that records nothing.
#include "base/log/telemetry.h"

namespace base {

telemetry_t::telemetry_t() = default;
telemetry_t::~telemetry_t() = default;

void telemetry_t::log_event(uint16_t, const string_t&, const string_t&) {}

void telemetry_t::record(const char*) {}

}  // namespace base
