// Rules for local processes: outgoing limit, direct or tunnel, greeting
// order by kind.
#include "service/hub/internal/local_requests.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/service/profile_fixture.h"

namespace service {
namespace {

using test::files;
using test::profile_config_t;

TEST(local_requests, outgoing_limit) {
    struct case_t {
        const char* system;
        uint32_t type;
        uint32_t running;
        bool allowed;
    };
    const case_t cases[] = {
        {"", 1, 50, true},
        {"qx.session.limit_outgoing=2\n", 1, 1, true},
        {"qx.session.limit_outgoing=2\n", 1, 2, false},
        {"qx.session.limit_outgoing=2\n", 2, 2, true},
        {"qx.session.limit_outgoing=2\n", 3, 9, true},
        {"qx.session.limit_outgoing=x\n", 1, 9, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.system) + std::to_string(c.type) + "/" +
                     std::to_string(c.running));
        profile_config_t config(files().system(c.system));
        EXPECT_EQ(outgoing_allowed(config.store(), c.type, c.running), c.allowed);
    }
    EXPECT_EQ(outgoing_limit_reached, result_t(0, 26));
}

TEST(local_requests, direct_or_tunnel) {
    profile_config_t on, off(files().system("qx.vexnet.direct=false\n"));
    EXPECT_TRUE(direct_allowed(on.store(), 0));
    EXPECT_FALSE(direct_allowed(on.store(), 1));
    EXPECT_FALSE(direct_allowed(off.store(), 0));
    EXPECT_FALSE(direct_allowed(off.store(), 1));
    EXPECT_TRUE(direct_allowed(on.store(), 2)) << "only bit 0 counts";
}

TEST(local_requests, greeting_order_by_kind) {
    using codes_t = std::vector<uint8_t>;
    struct case_t {
        const char* name;
        greeting_facts_t facts;
        codes_t codes;
    };
    const case_t cases[] = {
        {"tray", {4, false, true, true}, {0x1a, 0x6f, 0x2a, 0x07}},
        {"front end with discovery", {3, false, true, true}, {0x2a, 0x07, 0x46}},
        {"front end without discovery", {3, false, false, false}, {0x2a, 0x07}},
        {"backend with items", {2, false, true, true}, {0x2a, 0x07, 0x66}},
        {"backend without items", {2, false, false, false}, {0x2a, 0x07}},
        {"settings with the handshake", {6, true, true, true}, {0x62, 0x2a, 0x07}},
        {"tray with the handshake", {4, true, false, false}, {0x62, 0x1a, 0x6f, 0x2a, 0x07}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(greeting_packets(c.facts), c.codes);
    }
}

}  // namespace
}  // namespace service
