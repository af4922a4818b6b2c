// base/log/telemetry.h: where components record usage events (privacy mode on
// and off, a window opened...). This recorder records nothing; the GUI
// processes hand their components telemetry/'s client, derived from it, and
// tests derive from it to see the events. It lives here, not in telemetry/,
// because x11/ and ui/ record through it and sit beside telemetry/, not
// above it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace base {

class string_t;

// The parameters of one event: text keys to text values, ordered by key in
// byte order, each key once.
class telemetry_params_t {
public:
    telemetry_params_t() = default;
    telemetry_params_t(const string_t& key, const string_t& value);

    // The parameter text: parts split at ';' (empty ones skipped), each
    // trimmed and split at its first '=' into a trimmed key and value; a
    // part without '=' is a key with the value "ud". The first value of a
    // key stays. Never fails.
    static telemetry_params_t parse(const string_t& text);

    // A new key is inserted; a present key's value grows by ',' and the
    // new value (so a key added twice keeps both).
    void add(const char* key, const string_t& value);
    void add(const char* key, uint32_t value);
    bool empty() const { return items_.empty(); }
    // The parameter text that parse reads back: "key=value" joined by ';'.
    string_t text() const;
    // "{}" when empty, else '{', one line "\"key\":\"value\"," per key
    // (escaped; the last line without the comma) and '}', joined by '\n'.
    string_t to_json() const;
    // Reads the object text to_json makes (also ';'-separated pairs of
    // hand-made texts). False for a text without braces or with a pair that
    // is not two quoted texts; pairs read before a failure stay.
    bool from_json(const string_t& text);
    const std::map<std::string, std::string>& items() const { return items_; }

private:
    std::map<std::string, std::string> items_;
};

class telemetry_t {
public:
    telemetry_t();
    telemetry_t(const telemetry_t&) = delete;
    telemetry_t& operator=(const telemetry_t&) = delete;
    virtual ~telemetry_t();

    // `category` is the category pair as one value: the category in the low
    // byte, the subcategory in the high byte (0x0103: a feature was used).
    // `parameters` is a parameter text (telemetry_params_t::parse). This
    // recorder drops it. Any thread.
    virtual void log_event(uint16_t category, const string_t& name, const string_t& parameters);
    // The same with a ready map.
    virtual void log_event_params(uint16_t category, const string_t& name,
                                  const telemetry_params_t& parameters);
    // Counts one occurrence of a named usage event; this recorder drops it.
    // Any thread.
    virtual void record(const char* event);
    // Records the event through log_event_params only the first time this
    // recorder sees its (category, name) while it is active. Any thread.
    void log_event_once(uint16_t category, const string_t& name, const string_t& parameters);
    void log_event_once(uint16_t category, const string_t& name,
                        const telemetry_params_t& parameters);

    // The user's consent to the collection of usage data (1 allowed, 0
    // not); this recorder has none and takes none.
    virtual uint32_t consent() const;
    // Stores and reports a new consent; returns the previous value.
    virtual uint32_t set_consent(uint32_t value);

protected:
    // Whether events are recorded at all: a once event seen while inactive
    // is not marked as seen.
    virtual bool active() const { return true; }

private:
    std::mutex once_lock_;
    std::set<std::pair<uint16_t, std::string>> once_seen_;
};

}  // namespace base
