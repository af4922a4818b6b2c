// The automatic proxy choice: reported records, the environment, and how
// often the environment is read.
#include "vexnet/proxy_finder.h"

#include <gtest/gtest.h>

#include "tests/support/env_scope.h"

namespace vexnet {
namespace {

TEST(proxy_finder_t, update_reports_only_real_changes) {
    proxy_finder_t f;
    const proxy_info_t a{"http", "10.0.0.1", 3128, ""};
    const proxy_info_t b{"socks", "10.0.0.2", 1080, ""};
    struct row_t {
        proxy_info_t first;
        proxy_info_t second;
        bool changed;
    } rows[] = {
        {{}, {}, false},                                       // the start state
        {{"http", "", 0, "x"}, {"socks", "h", 0, ""}, false},  // unset records are equal
        {a, b, true},
        {a, b, false},
        {a, {}, true},
        {{"http", "10.0.0.1", 3129, ""}, {}, true},
    };
    for (const row_t& r : rows)
        EXPECT_EQ(f.update(r.first, r.second), r.changed) << r.first.to_string().c_str();
    EXPECT_EQ(f.http_result().port, 3129);
    EXPECT_FALSE(f.socks_result().is_set());
}

TEST(proxy_finder_t, environment_wins_and_is_read_at_most_once_per_interval) {
    ::test::env_scope_t env("http_proxy", "http://bob:pw@127.0.0.1:3128");
    proxy_finder_t f(60000);
    (void)f.update({"http", "10.0.0.1", 8080, ""}, {"socks", "10.0.0.2", 1080, ""});
    EXPECT_EQ(f.http_result().host, "10.0.0.1");
    f.search();
    EXPECT_EQ(f.http_result().host, "127.0.0.1");
    EXPECT_EQ(f.credentials().user, "bob");
    EXPECT_EQ(f.socks_result().port, 1080);

    // Within the interval the environment is not read again.
    ::test::env_scope_t gone("http_proxy", nullptr);
    f.search();
    EXPECT_EQ(f.http_result().host, "127.0.0.1");
    f.set_min_search_interval(0);
    f.search();
    EXPECT_EQ(f.http_result().host, "10.0.0.1");
    EXPECT_TRUE(f.credentials().user.empty());
}

}  // namespace
}  // namespace vexnet
