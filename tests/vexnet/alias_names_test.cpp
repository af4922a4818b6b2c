#include "vexnet/alias_names.h"

#include <string>

#include <gtest/gtest.h>

#include "base/system/folders.h"

namespace vexnet {
namespace {

TEST(alias_names, suggestion_from_the_host_name) {
    ASSERT_EQ(std::string(alias_namespace().c_str()), "qx");
    struct row_t {
        const char* host;
        const char* alias;
    } rows[] = {
        {"Office-PC.example.com", "office-pc@qx"},
        {"build_01", "build_01@qx"},
        {"", ""},
        {".local", ""},
        {"my pc", ""},
        {"caf\xc3\xa9", ""},
    };
    for (const row_t& row : rows)
        EXPECT_STREQ(suggested_alias(base::string_t(row.host)).c_str(), row.alias) << row.host;
}

TEST(alias_names, custom_prefix_is_the_namespace) {
    static const char prefix[] = "acme";
    base::set_custom_prefix(prefix);
    EXPECT_STREQ(alias_namespace().c_str(), "acme");
    EXPECT_STREQ(suggested_alias(base::string_t("desk")).c_str(), "desk@acme");
    base::set_custom_prefix(nullptr);
    EXPECT_STREQ(alias_namespace().c_str(), "qx");
}

}  // namespace
}  // namespace vexnet
