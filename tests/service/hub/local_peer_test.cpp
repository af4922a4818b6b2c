// The hub takes a local process's kind and desktop session from the
// namespace only where the kernel's credential backs the claim.
#include "service/hub/local_peer.h"

#include <gtest/gtest.h>

#include "base/system/session_provider.h"

namespace service {
namespace {

TEST(verify_local_peer, claims_count_only_with_the_kernel_s_pid_and_uid) {
    struct case_t {
        const char* name;
        base::peer_credential_t credential;
        namespace_claim_t claim;
        bool registered;
        uint32_t kind;
        uint32_t desktop_session;
    };
    constexpr uint32_t none = base::session_provider_t::no_session;
    const case_t cases[] = {
        {"own tray", {100, 1000, 1000}, {true, 100, 4, 1000}, true, 4, 1000},
        {"no entry", {100, 1000, 1000}, {}, false, 0, 1000},
        {"another process's pid", {100, 65534, 65534}, {true, 200, 4, 65534}, false, 0, 65534},
        {"another desktop session", {100, 65534, 65534}, {true, 100, 4, 1000}, false, 0, 65534},
        {"claims root's session", {100, 65534, 65534}, {true, 100, 1, 0}, false, 0, 65534},
        {"root acts for any session", {100, 0, 0}, {true, 100, 2, 1000}, true, 2, 1000},
        {"root with another pid", {100, 0, 0}, {true, 101, 2, 1000}, false, 0, 0},
        {"pid 0 never matches", {0, 1000, 1000}, {true, 0, 4, 1000}, false, 0, 1000},
        // Registered without a desktop-session provider: no session claimed.
        {"no session: taken in its uid's", {100, 1000, 1000}, {true, 100, 4, none}, true, 4, 1000},
        {"no session, another pid", {100, 1000, 1000}, {true, 200, 4, none}, false, 0, 1000},
        {"root without a session", {100, 0, 0}, {true, 100, 1, none}, true, 1, none},
        // A logind session is numbered apart from its user's uid.
        {"the provider's session of its uid",
         {100, 65534, 65534},
         {true, 100, 6, 77, 65534},
         true,
         6,
         77},
        {"the provider's session of another uid",
         {100, 65534, 65534},
         {true, 100, 6, 77, 1000},
         false,
         0,
         65534},
        {"a session of unknown owner",
         {100, 65534, 65534},
         {true, 100, 6, 77, -1},
         false,
         0,
         65534},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const local_peer_t peer = verify_local_peer(c.credential, c.claim);
        EXPECT_EQ(peer.registered, c.registered);
        EXPECT_EQ(peer.kind, c.kind);
        EXPECT_EQ(peer.desktop_session, c.desktop_session);
        EXPECT_EQ(peer.pid, c.credential.pid);
        EXPECT_EQ(peer.uid, c.credential.uid);
    }
}

TEST(service_channel_allowed, only_the_registered_service_of_root_or_our_uid) {
    EXPECT_TRUE(service_channel_allowed({50, 0, 0}, 1000, 50));
    EXPECT_TRUE(service_channel_allowed({50, 1000, 1000}, 1000, 50));
    EXPECT_FALSE(service_channel_allowed({50, 1001, 1001}, 1000, 50)) << "another user";
    EXPECT_FALSE(service_channel_allowed({51, 0, 0}, 1000, 50)) << "not the registered service";
    EXPECT_FALSE(service_channel_allowed({0, 0, 0}, 1000, 0)) << "no service registered";
}

}  // namespace
}  // namespace service
