// base/log/telemetry.cpp: the recorder that records nothing.
#include "base/log/telemetry.h"

#include <algorithm>

#include "base/text/string.h"

namespace base {

telemetry_t::telemetry_t() = default;
telemetry_t::~telemetry_t() = default;

void telemetry_t::log_event(uint16_t, const string_t&, const string_t&) {}

void telemetry_t::record(const char*) {}

void telemetry_t::log_event_once(uint16_t category, const string_t& name,
                                 const string_t& parameters) {
    {
        std::lock_guard<std::mutex> hold(once_lock_);
        if (!once_seen_.emplace(category, std::string(name.c_str())).second)
            return;
    }
    log_event(category, name, parameters);
}

void telemetry_t::log_event_once(uint16_t category, const string_t& name,
                                 const telemetry_params_t& parameters) {
    log_event_once(category, name, parameters.text());
}

void telemetry_params_t::add(const char* key, const string_t& value) {
    if (std::any_of(items_.begin(), items_.end(), [&](const auto& item) {
            return item.first == key && item.second == value.c_str();
        }))
        return;
    items_.emplace_back(key, value.c_str());
}

void telemetry_params_t::add(const char* key, uint32_t value) {
    add(key, string_t::format("%u", value));
}

string_t telemetry_params_t::text() const {
    std::string out;
    for (const auto& [key, value] : items_) {
        if (!out.empty())
            out += '&';
        out += key + '=' + value;
    }
    return string_t(out.c_str());
}

}  // namespace base
