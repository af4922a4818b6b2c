#include "ui/text_fill.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(fill_placeholders, puts_values_in_order_and_leaves_every_other_percent) {
    const struct {
        const char* pattern;
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {"%s of %d (%i)", {"a", "2", "3"}, "a of 2 (3)"},
        {"100% %x %n", {"unused"}, "100% %x %n"},  // no printf conversion reads anything
        {"%s and %s", {"one"}, "one and "},        // values run out: nothing
        {"ends with %", {}, "ends with %"},
        {"%s", {"%d"}, "%d"},  // a value is never read as a pattern
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(fill_placeholders(c.pattern, c.args), c.expected);
    }
}

}  // namespace
}  // namespace ui
