#include "base/log/signal_safe_text.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(signal_safe_text_t, prints_numbers_across_the_whole_range) {
    struct case_t {
        int64_t value;
        const char* text;
    };
    const case_t cases[] = {
        {0, "0"},
        {7, "7"},
        {-1, "-1"},
        {1000, "1000"},
        {INT32_MAX, "2147483647"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[64];
        signal_safe_text_t line(buffer, sizeof buffer);
        line.text("[").number(c.value).text("]");
        EXPECT_EQ(std::string(line.data(), line.length()), std::string("[") + c.text + "]");
    }
}

TEST(signal_safe_text_t, cuts_what_does_not_fit_and_keeps_room_for_the_newline) {
    struct case_t {
        size_t size;
        const char* kept;
    };
    const case_t cases[] = {
        {1, ""},  // only the newline fits
        {4, "pid"}, {8, "pid 123"}, {9, "pid 1234"}, {32, "pid 12345"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[32];
        signal_safe_text_t line(buffer, c.size);
        line.text("pid ").number(12345);
        EXPECT_EQ(std::string(line.data(), line.length()), c.kept);

        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        line.write_line(fds[1]);
        char read_back[64] = {};
        ssize_t n = read(fds[0], read_back, sizeof read_back);
        close(fds[0]);
        close(fds[1]);
        EXPECT_EQ(std::string(read_back, size_t(n)), std::string(c.kept) + "\n");
    }
}

}  // namespace
}  // namespace base
