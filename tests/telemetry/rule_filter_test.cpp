// Which events pass the telemetry server's rules.
#include "telemetry/rule_filter.h"

#include <vector>

#include <gtest/gtest.h>

namespace telemetry {
namespace {

uint16_t pair(uint8_t category, uint8_t subcategory) {
    return uint16_t(category | (subcategory << 8));
}

TEST(telemetry_rule_filter_t, events_pass_by_pair_and_category_rules) {
    struct case_t {
        const char* what;
        std::vector<telemetry_rule_t> rules;
        uint16_t event;
        uint32_t consent_mask;
        bool passes;
    };
    const telemetry_rule_t cat3 = {1, 3, 0, 2, 0x4};
    const telemetry_rule_t block37 = {0, 3, 7, 0, 0};
    const case_t cases[] = {
        {"reset: the system's own events", {}, pair(255, 1), 0xffffffff, true},
        {"reset: a control event without consent", {}, pair(255, 0), 0, true},
        {"reset: anything else", {}, pair(3, 1), 0xffffffff, false},
        {"category rule, mask held", {cat3}, pair(3, 7), 0x5, true},
        {"category rule, mask not held", {cat3}, pair(3, 7), 0x1, false},
        {"pair rule of level 0 blocks", {cat3, block37}, pair(3, 7), 0x5, false},
        {"pair rule leaves other pairs", {cat3, block37}, pair(3, 8), 0x5, true},
        {"pair rule alone", {{0, 5, 1, 3, 0}}, pair(5, 1), 0, true},
        {"pair rule alone, other pair", {{0, 5, 1, 3, 0}}, pair(5, 2), 0, false},
        {"pair mask not held", {{0, 5, 1, 3, 2}}, pair(5, 1), 1, false},
        {"levels 0x0F and 0xF0", {{0, 6, 1, 0x0f, 0}, {1, 6, 0, 0xf0, 0}}, pair(6, 1), 0, true},
        {"category level 0 blocks", {{0, 6, 1, 1, 0}, {1, 6, 0, 0, 0}}, pair(6, 1), 0, false},
        {"the first rule of a category wins", {cat3, {1, 3, 0, 0, 0}}, pair(3, 1), 0x4, true},
        {"the first rule of a pair wins", {block37, {0, 3, 7, 1, 0}, cat3}, pair(3, 7), 0x4, false},
        {"category 255 stays built in", {{1, 255, 0, 0, 0}}, pair(255, 0), 0, true},
        {"kind 2 is ignored", {{2, 3, 1, 1, 0}}, pair(3, 1), 0xffffffff, false},
    };
    for (const case_t& c : cases) {
        telemetry_rule_filter_t filter;
        filter.apply(c.rules);
        EXPECT_EQ(filter.passes(c.event, c.consent_mask), c.passes) << c.what;
    }
}

TEST(telemetry_rule_filter_t, new_rules_replace_the_old_ones) {
    telemetry_rule_filter_t filter;
    filter.apply({{1, 3, 0, 1, 1}});
    EXPECT_TRUE(filter.passes(pair(3, 1), 1));
    filter.apply({});
    EXPECT_FALSE(filter.passes(pair(3, 1), 1));
    EXPECT_TRUE(filter.passes(pair(255, 2), 0));
}

}  // namespace
}  // namespace telemetry
