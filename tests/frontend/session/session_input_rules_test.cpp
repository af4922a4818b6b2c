#include "frontend/session/session_input_rules.h"

#include <string>

#include <gtest/gtest.h>

namespace session {
namespace {

std::string text(const option_list_t& options) {
    std::string out;
    for (const auto& [code, value] : options)
        out += (out.empty() ? "" : " ") + std::to_string(code) + "=" + std::to_string(value);
    return out;
}

TEST(quality_options, follow_preset_mode_and_lossless) {
    struct case_t {
        uint32_t preset;
        bool adaptive, available, active;
        uint32_t mode;
        bool reset;
        const char* options;
    };
    const case_t cases[] = {
        // Fixed quality.
        {0, false, false, false, 0, true, "7=0 1=9 8=45"},
        {1, false, false, false, 0, true, "7=0 1=7 8=20"},
        {2, false, false, false, 0, true, "7=0 1=4 8=0"},
        {2, false, false, false, 3, true, "7=0 1=4 8=10"},
        {5, false, false, false, 0, true, "7=0"},
        {0, false, true, false, 0, true, "7=0 19=0 1=9 8=45"},
        {0, false, true, true, 0, false, "7=0 19=1 1=9 8=45"},
        // Video mode turns lossless off first.
        {0, false, true, true, 1, true, "7=0 19=0 1=9 8=45"},
        {2, false, true, true, 1, true, "7=0 19=0 1=4 8=10"},
        {1, true, true, true, 1, false, "19=0 7=2"},
        // Adaptive quality.
        {0, true, false, false, 0, true, "1=7 8=20 7=1"},
        {0, true, false, false, 0, false, "7=1"},
        {1, true, true, false, 0, false, "19=0 7=2"},
        {2, true, true, true, 3, true, "1=7 8=20 19=1 7=3"},
        {5, true, true, true, 0, false, "19=1"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "preset " << c.preset << " adaptive " << c.adaptive << " available "
                     << c.available << " active " << c.active << " mode " << c.mode);
        quality_state_t s;
        s.preset = c.preset;
        s.adaptive = c.adaptive;
        s.lossless_available = c.available;
        s.lossless_wanted = c.active;
        s.lossless_active = c.active;
        s.encoding_mode = c.mode;
        EXPECT_EQ(text(quality_options(s, c.reset)), c.options);
        if (c.mode == 1) {
            EXPECT_FALSE(s.lossless_active || s.lossless_wanted);
        }
    }
}

TEST(quality_options, the_lossless_wish_is_sent_once_and_only_when_available) {
    quality_state_t s;
    s.lossless_wanted = true;
    EXPECT_EQ(text(lossless_options(s)), "");
    EXPECT_FALSE(s.lossless_active);
    s.lossless_available = true;
    EXPECT_EQ(text(lossless_options(s)), "19=1");
    EXPECT_TRUE(s.lossless_active);
    EXPECT_EQ(text(lossless_options(s)), "");
    // A start with lossless wanted and fixed quality ends at level 9 and 4:4:4.
    EXPECT_EQ(text(quality_options(s, true)), "7=0 19=1 1=9 8=45");
    s.lossless_wanted = false;
    EXPECT_EQ(text(lossless_options(s)), "19=0");
}

TEST(pointer_coalescer_t, paces_moves_and_keeps_the_last_one_of_a_burst) {
    using event_t = pointer_coalescer_t::event_t;
    struct step_t {
        int64_t at_ms;
        event_t event;
        bool sent;
    };
    const step_t steps[] = {
        {0, {0, 10, 10, 0}, true},   {5, {0, 11, 10, 0}, false},  // within 8 ms: kept back
        {7, {0, 12, 10, 0}, false},                               // replaces the kept move
        {12, {1, 12, 10, 0}, true},                               // a button goes at once
        {13, {0, 12, 10, 0}, false},                              // same place, no button
        {30, {0, 12, 10, 0}, false},                              // same place after the pace
        {31, {0, 12, 10, 5}, true},                               // a wheel step goes at once
        {45, {0, 40, 41, 0}, true},
    };
    pointer_coalescer_t pace;
    for (const step_t& s : steps) {
        SCOPED_TRACE(s.at_ms);
        EXPECT_EQ(pace.admit(s.event, s.at_ms * 1000), s.sent);
    }

    // A burst that stops: its last move is handed back once 8 ms passed.
    pointer_coalescer_t burst;
    event_t out;
    EXPECT_TRUE(burst.admit({0, 1, 1, 0}, 0));
    EXPECT_FALSE(burst.admit({0, 2, 1, 0}, 3000));
    EXPECT_FALSE(burst.admit({0, 3, 1, 0}, 6000));
    EXPECT_EQ(burst.due_us(), 8000);
    EXPECT_FALSE(burst.flush(7999, out));
    ASSERT_TRUE(burst.flush(8000, out));
    EXPECT_EQ(out.x, 3);
    EXPECT_EQ(burst.due_us(), -1);
    EXPECT_FALSE(burst.flush(20000, out));
    // The flushed position counts as the last one sent.
    EXPECT_FALSE(burst.admit({0, 3, 1, 0}, 30000));

    // A kept move at the place already sent is not handed back.
    pointer_coalescer_t same;
    EXPECT_TRUE(same.admit({0, 5, 5, 0}, 0));
    EXPECT_FALSE(same.admit({0, 6, 5, 0}, 2000));
    EXPECT_FALSE(same.admit({0, 5, 5, 0}, 4000));
    EXPECT_FALSE(same.flush(9000, out));
}

}  // namespace
}  // namespace session
