// The clipboard between A and B as a person uses it: a text copied on one
// desktop is there to paste on the other while the session runs with
// "Synchronize clipboards" on (its state when a session starts).
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/journey/journey_fixture.h"
#include "tests/support/xclip.h"

namespace test::journey {
namespace {

// Texts no other step copies, with blanks and symbols a text clipboard
// must keep.
constexpr const char* a_copied = "copied on A: 7 apples & 3 pears";
constexpr const char* b_copied = "copied on B: <tab>\tand \"quotes\"";

class journey_clipboard_test_t : public ::testing::Test {
protected:
    static void TearDownTestSuite() { journey_t::down(); }

    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the installations run as another user, which needs root";
        j_ = journey_t::up();
        ASSERT_NE(j_, nullptr);
    }
    void TearDown() override {
        if (!j_)
            return;
        const std::string step = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        j_->a_screen().save(step);
        j_->b_screen().save(step);
        j_->stop_frontend();
    }

    journey_t* j_ = nullptr;
};

TEST_F(journey_clipboard_test_t, a_text_copied_on_a_pastes_on_b) {
    ASSERT_FALSE(j_->connect_with_password().empty());
    ASSERT_TRUE(::test::xclip_copy(j_->a_screen().display(), a_copied));
    EXPECT_TRUE(journey_t::wait_for_clipboard(j_->b_screen().display(), a_copied))
        << "B's clipboard holds \"" << ::test::xclip_read(j_->b_screen().display()) << "\"\n"
        << j_->report();
}

TEST_F(journey_clipboard_test_t, a_text_copied_on_b_pastes_on_a) {
    ASSERT_FALSE(j_->connect_with_password().empty());
    ASSERT_TRUE(::test::xclip_copy(j_->b_screen().display(), b_copied));
    EXPECT_TRUE(journey_t::wait_for_clipboard(j_->a_screen().display(), b_copied))
        << "A's clipboard holds \"" << ::test::xclip_read(j_->a_screen().display()) << "\"\n"
        << j_->report();
}

}  // namespace
}  // namespace test::journey
