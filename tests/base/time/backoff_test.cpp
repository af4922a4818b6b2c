#include "base/time/backoff.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(backoff_t, delays_without_jitter_grow_to_the_maximum) {
    struct case_t {
        const char* name;
        double factor;
        uint32_t initial, maximum;
        std::vector<uint32_t> delays;
    };
    const case_t cases[] = {
        {"defaults", 3.0, 5000, 60000, {5000, 15000, 45000, 60000, 60000}},
        {"truncated products", 1.5, 5001, 60000, {5001, 7501, 11251, 16876}},
        {"zero stays zero", 3.0, 0, 60000, {0, 0, 0}},
        {"factor below one shrinks", 0.5, 5000, 60000, {5000, 2500, 1250}},
        {"huge factor is capped", 1e30, 5000, 60000, {5000, 60000, 60000}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        backoff_t b;
        b.set_jitter(0);
        b.set_factor(c.factor);
        b.set_maximum(c.maximum);
        b.set_initial(c.initial);
        b.reset();
        for (uint32_t expected : c.delays)
            EXPECT_EQ(b.next(), expected);
        EXPECT_EQ(b.reset(), c.initial);
        EXPECT_EQ(b.next(), c.initial);
    }
}

TEST(backoff_t, jitter_stays_within_its_fraction) {
    backoff_t b;
    EXPECT_EQ(b.factor(), 3.0);
    EXPECT_EQ(b.jitter(), 0.2);
    uint32_t low = UINT32_MAX, high = 0;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t d = b.jittered();
        low = std::min(low, d);
        high = std::max(high, d);
    }
    EXPECT_EQ(b.current(), 5000u);  // jittered does not advance
    EXPECT_GE(low, 4000u);
    EXPECT_LT(high, 6000u);
    EXPECT_LT(low, 4500u);  // the spread is used, both ways
    EXPECT_GT(high, 5500u);
    b.set_jitter(1.0);
    for (int i = 0; i < 200; ++i)
        EXPECT_LT(b.jittered(), 10000u);
    b.set_initial(0);
    b.reset();
    EXPECT_EQ(b.jittered(), 0u);
}

TEST(backoff_t, initial_and_maximum_pull_each_other) {
    backoff_t raised;
    raised.set_initial(90000);
    EXPECT_EQ(raised.initial(), 90000u);
    EXPECT_EQ(raised.maximum(), 90000u);
    backoff_t lowered;
    lowered.set_maximum(1000);
    EXPECT_EQ(lowered.maximum(), 1000u);
    EXPECT_EQ(lowered.initial(), 1000u);
    EXPECT_EQ(lowered.current(), 5000u);  // until reset
    EXPECT_EQ(lowered.reset(), 1000u);
}

}  // namespace
}  // namespace base
