#include "vexnet/proxy_search.h"

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/trace_capture.h"

namespace vexnet {
namespace {

// Sets http_proxy for the scope and restores it afterwards.
struct env_scope_t {
    std::string old;
    bool had;
    explicit env_scope_t(const char* value) {
        const char* v = getenv("http_proxy");
        had = v != nullptr;
        if (v)
            old = v;
        if (value)
            setenv("http_proxy", value, 1);
        else
            unsetenv("http_proxy");
    }
    ~env_scope_t() {
        if (had)
            setenv("http_proxy", old.c_str(), 1);
        else
            unsetenv("http_proxy");
    }
};

TEST(proxy_search_t, http_proxy_from_the_environment) {
    struct row_t {
        const char* value;
        bool found;
        std::string text;
        std::string user;
        std::string password;
    } rows[] = {
        {"http://10.1.1.1", true, "10.1.1.1:8080 (http)", "", ""},
        {"http://10.1.1.1:3128", true, "10.1.1.1:3128 (http)", "", ""},
        {"http://alice:s3cret@proxy.example:0", true, "proxy.example:8080 (http)", "alice",
         "s3cret"},
        {"http://proxy.example:#c38", true, "proxy.example:3128 (http)", "", ""},
        {"", false, "[none]", "", ""},
        {nullptr, false, "[none]", "", ""},
        {"not a url with:secret", false, "[none]", "", ""},
    };
    for (const row_t& r : rows) {
        env_scope_t env(r.value);
        ::test::trace_capture_t trace;
        proxy_search_t search;
        EXPECT_EQ(search.read_environment(), r.found) << (r.value ? r.value : "(unset)");
        EXPECT_EQ(search.found(), r.found);
        EXPECT_EQ(std::string(search.http_result().to_string().c_str()), r.text)
            << (r.value ? r.value : "(unset)");
        EXPECT_EQ(std::string(search.credentials().user.c_str()), r.user);
        const base::shared_buffer_t& pw = search.credentials().password;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(pw.data()), pw.size()), r.password);
        EXPECT_FALSE(trace.contains("secret")) << "the value is never logged";
    }
}

}  // namespace
}  // namespace vexnet
