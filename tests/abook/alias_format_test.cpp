#include "abook/alias_format.h"

#include <string>

#include <gtest/gtest.h>

namespace abook {
namespace {

TEST(alias_format, length_and_characters) {
    const std::string max(25, 'a');
    struct row_t {
        std::string alias;
        alias_format_t expected;
    } rows[] = {
        {"", alias_format_ok},
        {"john.doe-2_x", alias_format_ok},
        {"John@qx", alias_format_ok},  // the suffix is not part of the name
        {max, alias_format_ok},
        {max + "@qx", alias_format_ok},
        {max + "a", alias_format_too_long},
        {"john doe", alias_format_invalid},
        {"john@other", alias_format_invalid},
        {"jöhn", alias_format_invalid},
        {"@qx@qx", alias_format_invalid},
        {"a@qxb@qx", alias_format_invalid},
        // An earlier "@qx" keeps the suffix counted: 28 bytes are too long.
        {std::string(21, 'a') + "@qxb@qx", alias_format_too_long},
        // Too long wins over invalid characters.
        {std::string(30, ' '), alias_format_too_long},
    };
    for (const row_t& row : rows)
        EXPECT_EQ(alias_check_format(base::string_t(row.alias.c_str())), row.expected) << row.alias;
}

}  // namespace
}  // namespace abook
