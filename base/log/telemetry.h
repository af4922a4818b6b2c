// base/log/telemetry.h: where components record usage events (privacy mode on
// and off, a window opened...). Until usage reporting exists this recorder
// records nothing; components hold or receive one so that their callers
// need not change when it does. Tests derive from it to see the events.
// It lives here, not in telemetry/, because x11/ and ui/ record through it
// and sit beside telemetry/, not above it: telemetry/ will derive the real
// recorder, as app/ implements config_store_t.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace base {

class string_t;

// Ordered "key=value" parameters of one event; text() joins them with '&'.
// A key may repeat with other values; a repeated pair is kept once.
class telemetry_params_t {
public:
    void add(const char* key, const string_t& value);
    void add(const char* key, uint32_t value);
    bool empty() const { return items_.empty(); }
    string_t text() const;

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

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
    // Records the event through log_event only the first time this
    // recorder sees its (category, name). Any thread.
    void log_event_once(uint16_t category, const string_t& name, const string_t& parameters);
    void log_event_once(uint16_t category, const string_t& name,
                        const telemetry_params_t& parameters);

private:
    std::mutex once_lock_;
    std::set<std::pair<uint16_t, std::string>> once_seen_;
};

}  // namespace base
