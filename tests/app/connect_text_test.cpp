#include "app/frontend/connect_text.h"

#include <string>

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(normalise_connect_text, keeps_the_address_and_the_no_prompt_mark) {
    struct case_t {
        const char* typed;
        const char* address;
        bool no_prompt;
    };
    const case_t cases[] = {
        {"123 456 789", "123456789", false},
        {" 123\t456\r\n789\n", "123456789", false},
        {"123456789/np", "123456789", true},
        {"123456789\\np", "123456789", true},
        {"123 456 789 / np", "123456789", true},
        // Only a trailing mark counts, and only once.
        {"123/np/x", "123", false},
        {"123/np/np", "123", true},
        {"np", "np", false},
        {"/np", "", true},
        {"host.example.org/path", "host.example.org", false},
        {"host\\share\\x", "host", false},
        {"", "", false},
        {"   ", "", false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.typed);
        const connect_text_t t = normalise_connect_text(c.typed);
        EXPECT_EQ(std::string(t.address.c_str()), c.address);
        EXPECT_EQ(t.no_prompt, c.no_prompt);
    }
}

}  // namespace
}  // namespace app
