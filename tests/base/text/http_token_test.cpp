#include "base/text/http_token.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(is_token_char, character_classes) {
    const std::string token = "!#$%&'*+-.^_`|~09azAZ";
    const std::string not_token = "\"(),/:;<=>?@[\\]{} \t\r\n\x7f\x80\xff";
    for (char ch : token)
        EXPECT_TRUE(is_token_char(ch)) << ch;
    for (char ch : not_token)
        EXPECT_FALSE(is_token_char(ch)) << int(uint8_t(ch));
    EXPECT_FALSE(is_token_char('\0'));

    for (char ch : std::string("\t\v\f "))
        EXPECT_TRUE(is_blank(ch)) << int(ch);
    for (char ch : std::string("\r\na"))
        EXPECT_FALSE(is_blank(ch)) << int(ch);
    EXPECT_TRUE(is_line_break('\r'));
    EXPECT_TRUE(is_line_break('\n'));
    EXPECT_FALSE(is_line_break(' '));
}

TEST(read_token, stops_at_a_separator_or_the_end) {
    const char header[] = "Content-Length: 5";
    const char* cursor = header;
    EXPECT_EQ(read_token(cursor, header + std::strlen(header)), "Content-Length");
    EXPECT_EQ(*cursor, ':');
    // Nothing to take: empty, cursor unmoved.
    EXPECT_EQ(read_token(cursor, header + std::strlen(header)), "");
    EXPECT_EQ(*cursor, ':');

    // The end bound is honoured even when the text goes on.
    const char* p = header;
    EXPECT_EQ(read_token(p, header + 3), "Con");
    EXPECT_EQ(p, header + 3);

    // Longer than the first 1024-byte buffer.
    std::string long_token(3000, 'x');
    long_token += ";";
    const char* q = long_token.data();
    EXPECT_EQ(read_token(q, long_token.data() + long_token.size()).length(), 3000u);
    EXPECT_EQ(*q, ';');
}

}  // namespace
}  // namespace base
