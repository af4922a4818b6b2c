// The user name the network layer reports: the user database first, then
// the USER variable, then "Unknown".
#include "vexnet/user_name.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/text/string.h"

namespace vexnet {
namespace {

TEST(user_name, database_then_user_variable_then_unknown) {
    const passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(user_name(-1), me->pw_name);
    EXPECT_EQ(user_name(0), "root");

    const char* saved = getenv("USER");
    const std::string saved_user = saved ? saved : "";
    const int64_t no_entry = 3999999;  // no such user in the database
    ASSERT_EQ(getpwuid(uid_t(no_entry)), nullptr);
    setenv("USER", "from-environment", 1);
    EXPECT_EQ(user_name(no_entry), "from-environment");
    unsetenv("USER");
    EXPECT_EQ(user_name(no_entry), "Unknown");
    if (saved)
        setenv("USER", saved_user.c_str(), 1);
}

}  // namespace
}  // namespace vexnet
