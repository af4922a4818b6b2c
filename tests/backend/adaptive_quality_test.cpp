// The adaptive quality record over a recording target and a manual clock:
// when it decides and which preset it applies.
#include "backend/adaptive_quality.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/desktop_options.h"
#include "tests/support/manual_clock.h"

namespace session {
namespace {

struct target_t final : adaptive_target_t {
    void set_screen_quality(uint8_t level, bool refresh) override {
        calls.push_back("Q" + std::to_string(level) + (refresh ? "r" : ""));
    }
    void set_vp8_quality(int32_t value) override { calls.push_back("V" + std::to_string(value)); }
    void set_audio_quality(uint32_t value) override {
        calls.push_back("A" + std::to_string(value));
    }
    desktop_options_t* adaptive_desktop_options() override { return holder ? &options : nullptr; }
    std::string taken() {
        std::string out;
        for (const std::string& c : calls)
            out += (out.empty() ? "" : " ") + c;
        calls.clear();
        return out;
    }
    std::vector<std::string> calls;
    desktop_options_t options;
    bool holder = true;
};

struct adaptive_test : ::testing::Test {
    target_t target;
    ::test::manual_clock_t clock;
    adaptive_quality_t record{target, &clock};
};

TEST_F(adaptive_test, the_preset_follows_the_estimate_class_and_the_mode) {
    struct case_t {
        double rate;
        const char* by_mode[3];
    };
    // A refresh flag that was cleared shows which classes honour it.
    const case_t cases[] = {
        {1500, {"Q9r V45 A32", "Q9r V45 A32", "Q8r V35 A16"}},
        {1499.9, {"Q9 V45 A16", "Q7 V35 A14", "Q4 V25 A10"}},
        {500, {"Q9 V45 A16", "Q7 V35 A14", "Q4 V25 A10"}},
        {250, {"Q9 V35 A16", "Q7 V25 A12", "Q4 V15 A8"}},
        {90, {"Q7 V15 A12", "Q4 V10 A8", "Q3 V5 A6"}},
        {89.9, {"Q4 V5 A8", "Q3 V2 A4", "Q2 V0 A2"}},
    };
    for (const case_t& c : cases) {
        for (int32_t mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE(std::to_string(c.rate) + " mode " + std::to_string(mode));
            target_t t;
            adaptive_quality_t r(t, &clock);
            r.connection_kind(true, false);
            r.set_refresh(false);
            r.set_mode(mode);
            r.start();
            EXPECT_FALSE(r.decided());
            r.estimate(c.rate);
            EXPECT_TRUE(r.decided());
            EXPECT_EQ(t.taken(), c.by_mode[mode]);
        }
    }
}

TEST_F(adaptive_test, a_lan_link_decides_as_soon_as_the_mode_is_known) {
    record.connection_kind(false, true);
    record.start();
    EXPECT_EQ(target.taken(), "");
    record.set_mode(1);
    EXPECT_TRUE(record.decided());
    EXPECT_EQ(target.taken(), "Q9r V45 A32");
    // Once only: later estimates change nothing but the zero fallback.
    record.estimate(100);
    EXPECT_EQ(target.taken(), "");
    record.estimate(0);
    EXPECT_EQ(target.taken(), "Q7r V20");
}

TEST_F(adaptive_test, a_relayed_link_waits_two_and_a_half_seconds_after_the_start) {
    record.connection_kind(false, false);
    record.set_mode(0);
    record.start();
    record.mark_start();
    clock.advance_us(adaptive_quality_t::relayed_wait_us - 1);
    record.estimate(600);
    EXPECT_FALSE(record.decided());
    clock.advance_us(1);
    record.estimate(700);
    EXPECT_TRUE(record.decided());
    EXPECT_EQ(target.taken(), "Q9r V45 A16");
}

TEST_F(adaptive_test, estimates_before_the_start_or_equal_to_the_last_are_ignored) {
    record.connection_kind(false, false);
    record.set_mode(0);
    record.estimate(2000);  // not started
    EXPECT_EQ(target.taken(), "");
    record.start();
    record.estimate(300);
    EXPECT_FALSE(record.decided()) << "relayed, and the wait never started";
    // An idle link measures nothing: the fallback until traffic shows.
    record.estimate(0.0);
    EXPECT_EQ(target.taken(), "Q7r V20");
    // Within the rounding of the last estimate: the same estimate.
    record.estimate(1e-300);
    EXPECT_EQ(target.taken(), "");
    record.mark_start();
    clock.advance_us(adaptive_quality_t::relayed_wait_us);
    record.estimate(300);
    EXPECT_TRUE(record.decided());
    EXPECT_EQ(target.taken(), "Q9r V35 A16");
}

TEST_F(adaptive_test, without_a_desktop_options_holder_it_never_decides) {
    target.holder = false;
    record.connection_kind(false, true);
    record.start();
    record.set_mode(0);
    record.estimate(2000);
    EXPECT_FALSE(record.decided());
    EXPECT_EQ(target.taken(), "");
}

}  // namespace
}  // namespace session
