// Once-only usage events: one record per (category, name) for the life of
// the recorder, whatever the parameters; the parameter map and its texts.
#include "base/log/telemetry.h"

#include <map>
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

TEST(telemetry_params_t, keys_are_ordered_and_a_repeated_key_keeps_every_value) {
    telemetry_params_t p;
    EXPECT_TRUE(p.empty());
    EXPECT_STREQ(p.text().c_str(), "");
    p.add("quality", 2u);
    p.add("featflag", 5u);
    p.add("featflag", 5u);
    p.add("qmode", string_t("lossless"));
    p.add("qmode", string_t("adaptive"));
    EXPECT_STREQ(p.text().c_str(), "featflag=5,5;qmode=lossless,adaptive;quality=2");
    // The text goes through the parameter-text parser of the real recorder:
    // it must come back as the same map.
    EXPECT_EQ(telemetry_params_t::parse(p.text()).items(), p.items());
    recording_t t;
    t.log_event_once(0x0103, "session_settings", p);
    EXPECT_EQ(t.lines, std::vector<std::string>{
                           "259 session_settings featflag=5,5;qmode=lossless,adaptive;quality=2"});
}

TEST(telemetry_params_t, parameter_texts_parse_by_their_rules) {
    const struct {
        const char* text;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"", {}},
        {" \r\n ", {}},
        {"state=start", {{"state", "start"}}},
        {" a = 1 ; b ;a=2", {{"a", "1"}, {"b", "ud"}}},
        {"x=1=2", {{"x", "1=2"}}},
        {";;k=;", {{"k", ""}}},
        {"b=2;a=1", {{"a", "1"}, {"b", "2"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(telemetry_params_t::parse(c.text).items(), c.expected) << c.text;
}

TEST(telemetry_params_t, json_text_escapes_and_orders_keys) {
    const struct {
        const char* text;
        const char* json;
    } cases[] = {
        {"", "{}"},
        {"a=1", "{\n\"a\":\"1\"\n}"},
        {"b=2;a=1", "{\n\"a\":\"1\",\n\"b\":\"2\"\n}"},
        {"q=a\"b\\c\td", "{\n\"q\":\"a\\\"b\\\\c\\td\"\n}"},
        {"n=gr\xc3\xbc\xc3\x9f", "{\n\"n\":\"gr\xc3\xbc\xc3\x9f\"\n}"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(telemetry_params_t::parse(c.text).to_json().c_str(), c.json) << c.text;
}

TEST(telemetry_params_t, json_text_reads_back) {
    telemetry_params_t consent("consent", "0,1,2,1");
    telemetry_params_t back;
    ASSERT_TRUE(back.from_json(consent.to_json()));
    EXPECT_EQ(back.items(), consent.items());

    // Several keys, values holding the separators and escapes.
    telemetry_params_t many;
    many.add("b", string_t("x,y:z;w"));
    many.add("a", string_t("q\"\\\n\r\t"));
    telemetry_params_t many_back;
    ASSERT_TRUE(many_back.from_json(many.to_json()));
    EXPECT_EQ(many_back.items(), many.items());

    telemetry_params_t empty;
    EXPECT_TRUE(empty.from_json("{}"));
    EXPECT_TRUE(empty.empty());

    const char* refused[] = {"{\"a\":\"1\"", "\"a\":\"1\"}", "{\"a\"}", "{a:1}", "{\"a\":\"1}"};
    for (const char* text : refused) {
        telemetry_params_t p;
        EXPECT_FALSE(p.from_json(text)) << text;
    }
}

}  // namespace
}  // namespace base
