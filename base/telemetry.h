// base/telemetry.h: the usage-event recorder of a process. Until usage
// reporting exists this recorder records nothing; the GUI application and
// the services hold one so that their callers need not change later.
#pragma once

#include <cstdint>

namespace base {

class telemetry_t {
public:
    telemetry_t();
    telemetry_t(const telemetry_t&) = delete;
    telemetry_t& operator=(const telemetry_t&) = delete;
    virtual ~telemetry_t();

    // Counts one occurrence of a named usage event; this recorder drops it.
    // Any thread.
    virtual void record(const char* event);
};

}  // namespace base
