// base/log/telemetry.h: where components record usage events (privacy mode on
// and off, a window opened...). Until usage reporting exists this recorder
// records nothing; components hold or receive one so that their callers
// need not change when it does. Tests derive from it to see the events.
// It lives here, not in telemetry/, because x11/ and ui/ record through it
// and sit beside telemetry/, not above it: telemetry/ will derive the real
// recorder, as app/ implements config_store_t.
#pragma once

#include <cstdint>

namespace base {

class string_t;

class telemetry_t {
public:
    telemetry_t();
    telemetry_t(const telemetry_t&) = delete;
    telemetry_t& operator=(const telemetry_t&) = delete;
    virtual ~telemetry_t();

    // `category` groups events (0x0103: the desktop); `parameters` are
    // "key=value" texts. This recorder drops it. Any thread.
    virtual void log_event(uint16_t category, const string_t& name, const string_t& parameters);
    // Counts one occurrence of a named usage event; this recorder drops it.
    // Any thread.
    virtual void record(const char* event);
};

}  // namespace base
