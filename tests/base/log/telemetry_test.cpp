// Once-only usage events: one record per (category, name) for the life of
// the recorder, whatever the parameters, and parameter lists in order.
#include "base/log/telemetry.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/string.h"

namespace base {
namespace {

class recording_t final : public telemetry_t {
public:
    void log_event(uint16_t category, const string_t& name, const string_t& parameters) override {
        std::lock_guard<std::mutex> hold(lock_);
        lines.push_back(std::to_string(category) + " " + name.c_str() + " " + parameters.c_str());
    }
    std::mutex lock_;
    std::vector<std::string> lines;
};

TEST(telemetry_t, once_events_are_recorded_the_first_time_per_category_and_name) {
    recording_t t;
    t.log_event_once(0x0103, "lock", "lock=1");
    t.log_event_once(0x0103, "lock", "lock=0");  // another value: still once
    t.log_event_once(0x0203, "lock", "");        // another category
    t.log_event_once(0x0103, "switch_sides", "");
    t.log_event(0x0103, "lock", "lock=0");  // the plain form always records
    const std::vector<std::string> expected = {"259 lock lock=1", "515 lock ", "259 switch_sides ",
                                               "259 lock lock=0"};
    EXPECT_EQ(t.lines, expected);
}

TEST(telemetry_t, once_holds_across_threads) {
    recording_t t;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 50; ++k)
                t.log_event_once(1, "x", "");
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(t.lines.size(), 1u);
}

TEST(telemetry_params_t, parameters_keep_their_order_and_repeated_pairs_once) {
    telemetry_params_t p;
    EXPECT_TRUE(p.empty());
    EXPECT_STREQ(p.text().c_str(), "");
    p.add("featflag", 5u);
    p.add("quality", 2u);
    p.add("featflag", 5u);
    p.add("qmode", string_t("lossless"));
    p.add("qmode", string_t("adaptive"));
    EXPECT_STREQ(p.text().c_str(), "featflag=5&quality=2&qmode=lossless&qmode=adaptive");
    recording_t t;
    t.log_event_once(0x0103, "session_settings", p);
    EXPECT_EQ(t.lines,
              std::vector<std::string>{
                  "259 session_settings featflag=5&quality=2&qmode=lossless&qmode=adaptive"});
}

}  // namespace
}  // namespace base
