#include "base/ids.h"

#include <csignal>

#include <gtest/gtest.h>

#include "base/string.h"

namespace base {
namespace {

TEST(guid_t, orders_halves_as_unsigned_numbers) {
    struct case_t {
        const char* name;
        guid_t a, b;
        bool less;
    };
    const case_t cases[] = {
        {"first half decides", guid_t::make(1, 9), guid_t::make(2, 0), true},
        {"top bit is large", guid_t::make(1, 0), guid_t::make(0x8000000000000000u, 0), true},
        {"top bit is large (reverse)", guid_t::make(0x8000000000000000u, 0), guid_t::make(1, 0), false},
        {"second half breaks ties", guid_t::make(5, 1), guid_t::make(5, ~0ull), true},
        {"equal", guid_t::make(5, 5), guid_t::make(5, 5), false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.less(c.b), c.less);
        EXPECT_EQ(c.a < c.b, c.less);
    }
}

TEST(guid_t, empty_set_equal_and_random) {
    guid_t id = guid_t::make(0, 1);
    EXPECT_TRUE(id.is_set());
    EXPECT_TRUE(guid_t::make(1, 0).is_set());
    EXPECT_FALSE(guid_t().is_set());
    EXPECT_TRUE(id.equals(guid_t::make(0, 1)));
    EXPECT_FALSE(id.equals(guid_t::make(1, 0)));
    id.clear();
    EXPECT_FALSE(id.is_set());
    const guid_t a = guid_t::random(), b = guid_t::random();
    EXPECT_TRUE(a.is_set());
    EXPECT_NE(a, b);
}

TEST(version_t, packed_form_and_text) {
    const version_t v = version_t::from_packed(0xabcd000600040002ull);   // bits 48..63 ignored
    EXPECT_EQ(v.major, 6u);
    EXPECT_EQ(v.minor, 4u);
    EXPECT_EQ(v.patch, 2u);
    EXPECT_EQ(v.build_stamp, 0u);
    EXPECT_EQ(v.commit, nullptr);
    EXPECT_EQ(v.to_string(), "6.4.2");
    EXPECT_STREQ(version_t::construct_empty().suffix, "");
    EXPECT_EQ(version_t::construct(1, 2, 3, 0, nullptr, nullptr, nullptr, "-beta").to_string(),
              "1.2.3-beta");
    EXPECT_EQ(version_t::construct(1, 2, 3, 0, nullptr, nullptr, nullptr, nullptr).to_string(),
              "1.2.3");
}

TEST(version_t, is_newer_by_stamps_when_both_have_them_else_by_numbers) {
    auto v = [](uint32_t a, uint32_t b, uint32_t c, uint64_t stamp) {
        return version_t::construct(a, b, c, stamp, nullptr, nullptr, nullptr, nullptr);
    };
    struct case_t {
        const char* name;
        version_t a, b;
        bool newer;
    };
    const case_t cases[] = {
        {"stamps decide", v(6, 4, 2, 20250219112508), v(6, 3, 0, 20250301000000), false},
        {"stamps decide (reverse)", v(6, 3, 0, 20250301000000), v(6, 4, 2, 20250219112508), true},
        {"numbers without stamps", v(6, 4, 2, 0), v(6, 3, 0, 0), true},
        {"one stamp missing: numbers", v(6, 4, 2, 0), v(6, 3, 0, 20250301000000), true},
        {"equal", v(6, 4, 2, 0), v(6, 4, 2, 0), false},
        {"equal stamps", v(6, 4, 2, 7), v(6, 4, 3, 7), false},
        {"major outweighs minor", v(7, 0, 0, 0), v(6, 65535, 65535, 0), true},
        {"minor outweighs patch", v(6, 5, 0, 0), v(6, 4, 65535, 0), true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.is_newer(c.b), c.newer);
    }
}

TEST(version_t, first_program_version_set_wins) {
    EXPECT_FALSE(program_version().is_set());
    program_version_set(version_t::construct_empty());   // unset: does not count
    program_version_set(version_t::construct(6, 4, 2, 20250219112508, "abc", "(unknown)", "", nullptr));
    program_version_set(version_t::construct(7, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(program_version().to_string(), "6.4.2");
    EXPECT_EQ(program_version().build_stamp, 20250219112508u);
    EXPECT_STREQ(program_version().branch, "(unknown)");
}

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
    EXPECT_EQ(b.current(), 5000u);   // jittered does not advance
    EXPECT_GE(low, 4000u);
    EXPECT_LT(high, 6000u);
    EXPECT_LT(low, 4500u);           // the spread is used, both ways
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
    EXPECT_EQ(lowered.current(), 5000u);   // until reset
    EXPECT_EQ(lowered.reset(), 1000u);
}

struct abstract_t {
    abstract_t() { call_through_base(); }
    virtual ~abstract_t() = default;
    virtual int value() = 0;
    // During construction the object is still an abstract_t, so this
    // reaches the pure virtual entry.
    void call_through_base() { value(); }
};

struct concrete_t : abstract_t {
    int value() override { return 1; }
};

TEST(pure_virtual_called, logs_and_ends_the_process) {
    EXPECT_EXIT({ concrete_t object; }, testing::KilledBySignal(SIGABRT),
                "pure virtual function called");
}

}  // namespace
}  // namespace base
