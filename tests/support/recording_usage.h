// tests/support/recording_usage.h: a usage recorder that keeps every event
// as "<category> <name> <parameters>" (category in decimal), for tests of
// what a window or component records. Any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log/telemetry.h"
#include "base/text/string.h"

namespace test {

class recording_usage_t : public base::telemetry_t {
public:
    void log_event(uint16_t category, const base::string_t& name,
                   const base::string_t& parameters) override {
        std::lock_guard<std::mutex> hold(lock_);
        events_.push_back(std::to_string(category) + " " + name.c_str() + " " + parameters.c_str());
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> events_;
};

}  // namespace test
