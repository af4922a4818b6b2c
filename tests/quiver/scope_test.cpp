#include "quiver/scope.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "quiver/except.h"

namespace {

// The word is process-wide: each case leaves it unset again.
class scope_t : public testing::Test {
protected:
    void TearDown() override { quiver::set_scope(quiver::scope_unset); }
};

TEST_F(scope_t, reads_back_what_was_stored_or_refuses_other_values) {
    struct case_t {
        uint32_t stored;
        bool throws;
    };
    const case_t cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {0xffffffffu, true}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.stored);
        quiver::set_scope(c.stored);  // storing never fails
        if (!c.throws) {
            EXPECT_EQ(quiver::get_scope(), c.stored);
            continue;
        }
        try {
            quiver::get_scope();
            ADD_FAILURE() << "no exception";
        } catch (const base::exception_t&) {
            ADD_FAILURE() << "caught as a base exception";
        } catch (const quiver::except_t& e) {
            EXPECT_EQ(uint32_t(e.code()), 0x8000ffffu);
        }
    }
}

TEST_F(scope_t, guard_sets_global_or_local) {
    { quiver::scope_guard_t guard(true); }
    EXPECT_EQ(quiver::get_scope(), uint32_t(quiver::scope_global));  // the end changes nothing
    { quiver::scope_guard_t guard(false); }
    EXPECT_EQ(quiver::get_scope(), uint32_t(quiver::scope_local));
}

}  // namespace
