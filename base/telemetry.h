// base/telemetry.h: where components record usage events (privacy mode on
// and off...). The telemetry subsystem implements it; a null recorder
// records nothing.
#pragma once

#include <cstdint>

namespace base {

class string_t;

class telemetry_t {
public:
    virtual ~telemetry_t();
    // `category` groups events (0x0103: the desktop); `parameters` are
    // "key=value" texts. Any thread.
    virtual void log_event(uint16_t category, const string_t& name, const string_t& parameters) = 0;
};

}  // namespace base
