// The session start's decision: road, refusal, authentication flags.
#include "service/sessions/session_start.h"

#include <gtest/gtest.h>

#include "tests/service/profile_fixture.h"

namespace service {
namespace {

constexpr uint64_t two_factor_cap = uint64_t(1) << 29;

// Interactive access 1 with a running front end, desktop channels, X11.
start_facts_t base_facts() {
    start_facts_t facts;
    facts.interactive_access = 1;
    facts.frontend = true;
    facts.interactive_allowed = true;
    facts.channels = 61;
    facts.level = 4;
    return facts;
}

TEST(plan_session_start, decision_table) {
    struct case_t {
        const char* name;
        start_facts_t facts;
        start_road_t road;
        bool authenticate;
        bool token_mode;
        bool lacks;
        uint32_t outcome;
        result_t result;
    };
    auto with = [](auto change) {
        start_facts_t facts = base_facts();
        change(facts);
        return facts;
    };
    const start_road_t inter = start_road_t::interactive, unatt = start_road_t::unattended;
    const case_t cases[] = {
        {"interactive", base_facts(), inter, true, false, false, 0, result_success},
        {"access 2 without password", with([](start_facts_t& f) {
             f.interactive_access = 2;
             f.interactive_allowed = false;
         }),
         unatt, false, false, false, 4, desk_rt_logon_disabled},
        {"access 1 without front end or password", with([](start_facts_t& f) {
             f.frontend = false;
             f.interactive_allowed = false;
             f.no_frontend = 1;
         }),
         unatt, false, false, false, 5, desk_rt_no_logon_frontend},
        {"unattended by password", with([](start_facts_t& f) {
             f.interactive_allowed = false;
             f.password = true;
         }),
         unatt, true, false, false, 0, result_success},
        {"non-X11 interactive", with([](start_facts_t& f) { f.x11 = false; }), inter, false, false,
         false, 0, display_server_not_supported},
        {"non-X11 unattended", with([](start_facts_t& f) {
             f.x11 = false;
             f.interactive_allowed = false;
             f.password = true;
         }),
         unatt, true, false, false, 0, display_server_not_supported},
        {"non-X11 without the desktop channel", with([](start_facts_t& f) {
             f.x11 = false;
             f.channels = 2 | 8;
         }),
         inter, true, false, false, 0, result_success},
        {"file manager only, file manager off, no password", with([](start_facts_t& f) {
             f.channels = 2;
             f.file_manager = false;
         }),
         inter, true, false, false, 0, desk_rt_file_transfer_not_supported},
        {"file manager only, off, with password: unattended", with([](start_facts_t& f) {
             f.channels = 2;
             f.file_manager = false;
             f.password = true;
         }),
         unatt, true, false, false, 0, desk_rt_file_transfer_not_supported},
        {"two-factor, access 2, password, peer without bit 29", with([](start_facts_t& f) {
             f.interactive_access = 2;
             f.interactive_allowed = false;
             f.password = true;
             f.two_factor_enabled = true;
         }),
         unatt, false, false, false, 4, desk_rt_two_factor_auth_not_supported},
        {"two-factor, interactive, peer without bit 29", with([](start_facts_t& f) {
             f.password = true;
             f.two_factor_enabled = true;
         }),
         inter, true, false, true, 0, result_success},
        {"two-factor, access 2, password, peer with bit 29", with([](start_facts_t& f) {
             f.interactive_access = 2;
             f.interactive_allowed = false;
             f.password = true;
             f.two_factor_enabled = true;
             f.peer_caps = two_factor_cap;
         }),
         unatt, true, false, false, 0, result_success},
        {"volatile token without password", with([](start_facts_t& f) {
             f.interactive_allowed = false;
             f.volatile_entry = start_facts_t::entry;
         }),
         unatt, true, true, false, 0, result_success},
        {"volatile token, two-factor peer lacking", with([](start_facts_t& f) {
             f.interactive_allowed = false;
             f.volatile_entry = start_facts_t::entry;
             f.two_factor_enabled = true;
         }),
         unatt, true, true, true, 0, result_success},
        {"empty volatile entry without password", with([](start_facts_t& f) {
             f.interactive_allowed = false;
             f.volatile_entry = start_facts_t::empty_entry;
         }),
         unatt, false, false, false, 4, desk_rt_logon_disabled},
        {"empty volatile entry with password", with([](start_facts_t& f) {
             f.interactive_allowed = false;
             f.volatile_entry = start_facts_t::empty_entry;
             f.password = true;
         }),
         unatt, true, false, false, 0, result_success},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const start_plan_t plan = plan_session_start(c.facts);
        EXPECT_EQ(plan.road, c.road);
        EXPECT_EQ(plan.authenticate, c.authenticate);
        EXPECT_EQ(plan.token_mode, c.token_mode);
        EXPECT_EQ(plan.peer_lacks_two_factor, c.lacks);
        EXPECT_EQ(plan.outcome, c.outcome);
        EXPECT_EQ(plan.result, c.result);
        EXPECT_EQ(plan.auth_flags, start_auth_flags(c.facts));
    }
}

TEST(plan_session_start, auth_flags) {
    start_facts_t facts = base_facts();
    facts.password = true;
    EXPECT_EQ(start_auth_flags(facts), 0x4bu);
    facts = start_facts_t();
    facts.interactive_access = 0;
    facts.level = 3;
    EXPECT_EQ(start_auth_flags(facts), 0x05u);
    facts.interactive_access = 5;
    EXPECT_EQ(start_auth_flags(facts), 0x04u);
}

TEST(plan_session_start, trace_kinds) {
    const int32_t expected[] = {-1, -1, -1, -1, -1, -1, -1, -1, 2, 1, 0, 5, -1, -1};
    for (uint32_t outcome = 0; outcome < 14; ++outcome)
        EXPECT_EQ(start_trace_kind(outcome), expected[outcome]) << outcome;
}

}  // namespace
}  // namespace service

namespace service {
namespace {

TEST(own_identity, from_the_configuration_and_the_kept_identity) {
    struct case_t {
        const char* system;
        const char* name;
        uint32_t id;
    };
    const case_t cases[] = {
        {"qx.vexnet.id=77\nqx.vexnet.alias=desk\n", "desk", 77},
        {"qx.vexnet.id=77\n", "77", 77},
        {"", "-", 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.system);
        test::profile_config_t config(test::files().system(c.system));
        const prot::ipc_user_identity_t own =
            own_identity(config.store(), base::string_t("alice"), nullptr);
        EXPECT_EQ(own.name, base::string_t(c.name));
        EXPECT_EQ(own.number, c.id);
        EXPECT_EQ(own.second_name, base::string_t("alice"));
        EXPECT_EQ(own.picture.size(), 0u);
    }
    test::profile_config_t config(test::files().system("qx.vexnet.id=77\n"));
    prot::ipc_user_identity_t kept;
    kept.picture = base::shared_buffer_t::from_bytes("pic", 3);
    kept.second_name = base::string_t("Alice A.");
    prot::ipc_user_identity_t own = own_identity(config.store(), base::string_t("alice"), &kept);
    EXPECT_EQ(own.second_name, base::string_t("Alice A."));
    EXPECT_EQ(own.picture.size(), 3u);
    kept.second_name.clear();
    own = own_identity(config.store(), base::string_t("alice"), &kept);
    EXPECT_EQ(own.second_name, base::string_t("alice"));
    EXPECT_EQ(own.name, base::string_t("77")) << "the kept identity never changes id or name";
}

// What the socket vouches for replaces the claim; a socket that vouches for
// no ID leaves the peer unverified, with ID 0 and its address for a name.
TEST(apply_socket_peer, the_socket_s_client_id_replaces_the_claim) {
    const struct {
        const char* name;
        uint32_t socket_id;
        const char* alias;
        const char* address;
        bool flag;
        uint32_t number;
        const char* shown;
    } cases[] = {
        {"by IP", 0, "x", "192.0.2.7", false, 0, "192.0.2.7"},
        {"by IP without address", 0, "", "", false, 0, "-"},
        {"relay, no alias", 900, "", "198.51.100.1", true, 900, "900"},
        {"relay, alias", 901, "bob@example", "", true, 901, "bob@example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prot::ipc_user_identity_t peer;
        peer.flag = true;
        peer.number = 5;
        peer.name = base::string_t("claimed");
        apply_socket_peer(peer, c.socket_id, base::string_t(c.alias), base::string_t(c.address));
        EXPECT_EQ(peer.flag, c.flag);
        EXPECT_EQ(peer.number, c.number);
        EXPECT_EQ(peer.name, base::string_t(c.shown));
    }
}

}  // namespace
}  // namespace service
