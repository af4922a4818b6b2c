// Admission by an invitation token through the real network side of an
// in-process service: which tokens go to the backend for its check, and
// that a peer by IP, which proves no client ID, has none checked. The
// invited client getting in once through the relay is
// invitation_two_services_test.cpp.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config.h"
#include "app/config/config_store.h"
#include "base/text/encoding.h"
#include "base/time/clock.h"
#include "collab/invitation_list.h"
#include "collab/invitation_packets.h"
#include "ipc/session_packets.h"
#include "prot/setup_packets.h"
#include "service/admission/session_auth.h"
#include "service/hub/raw_packets.h"
#include "service/sessions/service_session.h"
#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "vexnet/conn_attr.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::request;
using viewing::viewer_t;

// A user.conf in `folder` whose created list holds `created`: its path.
std::string with_created(::test::temp_dir_t& folder, std::vector<collab::invitation_t> created) {
    const std::string user_conf = folder.file("user.conf");
    if (FILE* f = fopen(user_conf.c_str(), "w")) {
        fprintf(f, "%s=%s\n", collab::created_list_key,
                collab::invitation_list_t::encode(created).c_str());
        fclose(f);
    }
    return user_conf;
}

// The created list of the user.conf at `path`, loaded.
std::vector<collab::invitation_t> created_in(const std::string& path) {
    app::config_paths_t paths;
    paths.user_conf = path.c_str();
    app::config_t config(2, app::config_load_user, paths);
    collab::invitation_list_t list(&config.store(), collab::created_list_key);
    list.load();
    return list.records();
}

// By IP a peer proves no client ID: whatever ID it claims, its token goes
// to no backend (which would vanish if asked), nobody is admitted by it,
// and every invitation stays.
TEST(invitation_admission, a_peer_by_ip_has_no_token_checked_whatever_id_it_claims) {
    ::test::temp_dir_t folder;
    const base::shared_buffer_t mine = base::from_hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    const base::shared_buffer_t theirs = base::from_hex("b0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
    const uint64_t valid = base::now_us() + 3600000000ull;
    const std::string user_conf = with_created(
        folder, {collab::invitation_t(48, mine, valid), collab::invitation_t(49, theirs, valid)});
    ::test::env_scope_t list("QX_STANDIN_USER_CONF", user_conf.c_str());
    ::test::env_scope_t mode("QX_STANDIN_MODE", "vanish_on_invitation");
    struct row_t {
        const char* what;
        uint32_t client_id;
        const char* presented;
    } rows[] = {
        {"the invited client's ID", 48, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"},
        {"another ID with a real token", 50, "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf"},
        {"a forged token", 49, "00000000000000000000000000000000"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        // On the interactive road the backend runs while the local user
        // would decide, which the session then waits for.
        served_t served([](app::config_store_t& store) {
            EXPECT_TRUE(
                store.set_text(app::config_layer_system, "qx.security.interactive_access", "0"));
        });
        as_viewer([&] {
            viewer_t v(served.port());
            ASSERT_TRUE(v.open(request(row.client_id)));
            ASSERT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
            ASSERT_TRUE(v.next<prot::sess_hello_reply_pkt_t>());
            v.send(prot::sess_pkt_1a_t(base::from_hex(row.presented), token_invitation));
            EXPECT_TRUE(::test::wait_here([&] {
                return served.trace.contains(
                    "an invitation token of 127.0.0.1 not checked: the "
                    "peer's client ID is not verified");
            })) << served.trace.contents();
            EXPECT_FALSE(served.trace.contains("the backend checks an invitation token"));
        });
    }
    const std::vector<collab::invitation_t> left = created_in(user_conf);
    ASSERT_EQ(left.size(), 2u) << "no invitation was used up";
    EXPECT_EQ(left[0].client_id(), 48u);
    EXPECT_EQ(left[1].client_id(), 49u);
}

// Only a connection the relay did not flag, with invitations on and a
// backend to ask, has its token checked; every other token is refused
// without a question to the backend.
TEST(invitation_admission, which_tokens_go_to_the_backend) {
    const uint8_t scam = vexnet::conn_attr_t::scam;
    const uint8_t direct = vexnet::conn_attr_t::direct;
    const struct {
        const char* what;
        uint8_t attributes;
        bool verified, service, may_send, backend;
        bool asked;
    } rows[] = {
        {"plain connection", 0, true, true, true, true, true},
        {"direct connection", direct, true, true, true, true, true},
        {"a peer whose ID nobody vouched for", direct, false, true, true, true, false},
        {"flagged as a scam", scam, true, true, true, true, false},
        {"a direct one flagged as a scam", uint8_t(scam | direct), true, true, true, true, false},
        {"no invitation service", 0, true, false, true, true, false},
        {"invitations switched off", 0, true, true, false, true, false},
        {"no backend", 0, true, true, true, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(invitation_check_refusal(r.attributes, r.verified, r.service, r.may_send,
                                           r.backend) == nullptr,
                  r.asked);
    }
}

}  // namespace
}  // namespace service
