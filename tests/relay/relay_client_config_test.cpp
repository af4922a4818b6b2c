#include "relay/relay_client_config.h"

#include <string>

#include <gtest/gtest.h>

namespace relay {
namespace {

TEST(parse_client_config, entries_and_their_settings) {
    std::vector<vexnet::config_entry_t> entries;
    std::string error;
    ASSERT_TRUE(
        parse_client_config("# operator's settings\n"
                            "entry 7 2 3\n"
                            "set 4 1 qx.ui.lang=de\r\n"
                            "\n"
                            "  set 65535 9 qx.a=x=y \n"
                            "entry 8 1 0\n",
                            entries, error))
        << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, 7u);
    EXPECT_EQ(entries[0].version, 2u);
    EXPECT_EQ(entries[0].kind, 3u);
    ASSERT_EQ(entries[0].items.size(), 2u);
    EXPECT_EQ(entries[0].items[0].layer_code, 4u);
    EXPECT_EQ(entries[0].items[0].priority, 1u);
    EXPECT_STREQ(entries[0].items[0].key.c_str(), "qx.ui.lang");
    EXPECT_STREQ(entries[0].items[0].value.c_str(), "de");
    EXPECT_EQ(entries[0].items[1].layer_code, 0xffffu);
    EXPECT_STREQ(entries[0].items[1].value.c_str(), "x=y ");
    EXPECT_TRUE(entries[1].items.empty());
}

TEST(parse_client_config, bad_lines_name_their_number) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"set 4 1 qx.a=b\n", "line 1: a setting before any entry"},
        {"entry 1 1\n", "line 1: wants \"entry <id> <version> <variant>\""},
        {"entry 1 1 65536\n", "line 1: wants \"entry <id> <version> <variant>\""},
        {"entry 1 1 0 extra\n", "line 1: wants \"entry <id> <version> <variant>\""},
        {"entry -1 1 0\n", "line 1: wants \"entry <id> <version> <variant>\""},
        {"entry 1 1 0\nset 65536 1 qx.a=b\n",
         "line 2: wants \"set <layer code> <priority> <key>=<value>\""},
        {"entry 1 1 0\nset 4 1 qx.a\n",
         "line 2: wants \"set <layer code> <priority> <key>=<value>\""},
        {"entry 1 1 0\nset 4 1 =b\n",
         "line 2: wants \"set <layer code> <priority> <key>=<value>\""},
        {"entry 1 1 0\n\nput 4 1 qx.a=b\n", "line 3: starts with neither \"entry\" nor \"set\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<vexnet::config_entry_t> entries(1);
        std::string error;
        EXPECT_FALSE(parse_client_config(c.text, entries, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(entries.size(), 1u);  // untouched
    }
}

}  // namespace
}  // namespace relay
