#include "base/crypto/guid.h"

#include <gtest/gtest.h>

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
        {"top bit is large (reverse)", guid_t::make(0x8000000000000000u, 0), guid_t::make(1, 0),
         false},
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

}  // namespace
}  // namespace base
