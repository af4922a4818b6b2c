#include "service/admission/access_list.h"

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "base/errors/exception.h"
#include "tests/support/trace_capture.h"

namespace service {
namespace {

// A store whose only layer is the given table.
struct acl_config_t {
    explicit acl_config_t(const std::string& table) {
        store.add_table_layer(1, table.data(), table.size());
    }
    app::config_store_t store;
};

TEST(acl_allows_peer, list_entries_by_id_and_alias) {
    struct case_t {
        const char* table;
        uint32_t id;
        const char* alias;
        bool admitted;
    };
    const case_t cases[] = {
        {"qx.security.acl_enabled=false\nqx.security.acl_list=1:true\n", 5, "", true},
        {"qx.security.acl_enabled=true\nqx.security.acl_list=\n", 5, "x@y", false},
        {"qx.security.acl_enabled=t\nqx.security.acl_list=*:true\n", 5, "", true},
        {"qx.security.acl_enabled=1\nqx.security.acl_list=123:true\n", 123, "", true},
        {"qx.security.acl_enabled=1\nqx.security.acl_list=0123:true\n", 123, "", false},
        {"qx.security.acl_enabled=1\nqx.security.acl_list=AbC*:true\n", 9, "abcd", true},
        {"qx.security.acl_enabled=1\nqx.security.acl_list=AbC*:true\n", 9, "ABCD", false},
        {"qx.security.acl_enabled=1\nqx.security.acl_list=12*:true\n", 123, "", false},
        {"qx.security.acl_enabled=1\nqx.security.acl_list=12*:true\n", 123, "12x", true},
        {"qx.security.acl_enabled=1\nqx.security.acl_list=a?c:true;7:true\n", 7, "", true},
        {"qx.security.acl_enabled=1\nqx.security.acl_list=a?c:true;7:true\n", 8, "abc", true},
        {"qx.security.acl_enabled=1\nqx.security.acl_list=123;456\n", 123, "123", false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.table);
        acl_config_t config(c.table);
        EXPECT_EQ(acl_allows_peer(config.store, c.id, c.alias), c.admitted) << c.alias;
    }
}

TEST(acl_allows_peer, malformed_flag_is_logged_with_its_key_and_thrown) {
    acl_config_t config("qx.security.acl_enabled=yes\n");
    ::test::trace_capture_t trace;
    EXPECT_THROW(acl_allows_peer(config.store, 1, ""), base::strconv_exception_t);
    EXPECT_TRUE(trace.contains("qx.security.acl_enabled")) << trace.contents();
}

TEST(acl_allows_peer_death, absent_flag_ends_the_process) {
    EXPECT_DEATH(
        {
            app::config_store_t store;
            (void)acl_allows_peer(store, 1, "");
        },
        "qx.security.acl_enabled");
}

}  // namespace
}  // namespace service
