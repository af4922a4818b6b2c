// One authentication driven by what the peer sends; the expected proofs,
// tokens and codes were computed with Python's hashlib and hmac.
#include "service/admission/authenticator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/encoding.h"
#include "service/sessions/session_record.h"
#include "tests/service/auth_vectors.h"
#include "tests/service/profile_fixture.h"

namespace service {
namespace {

using test::digest_hex;
using test::files;
using test::hex;
using test::profile_config_t;
using test::proof_hex;
using test::run;
using test::token_hex;

const std::string key_line = "qx.vexnet.two_factor_key=0102030405060708090a0b0c0d0e0f\n";
const std::string token_salt_line = "qx.vexnet.token_salt=505152535455565758595a5b5c5d5e5f\n";

using kinds_t = std::vector<auth_action_t::kind_t>;
kinds_t kinds(const std::vector<auth_action_t>& actions) {
    kinds_t out;
    for (const auth_action_t& a : actions)
        out.push_back(a.kind);
    return out;
}

// "Sesame-Open-42" as the second of two password profiles.
auth_setup_t setup_for(profile_config_t& config, uint32_t auth_flags = 0x43) {
    auth_setup_t setup;
    setup.config = &config.store();
    setup.auth_flags = auth_flags;
    setup.profiles = {{base::string_t("_full_access"), run(0xa0, 32), run(0xb0, 16)},
                      {base::string_t("_default"), hex(digest_hex), run(0, 16)}};
    setup.fingerprint = run(0x30, 20);
    setup.now_us = [] { return uint64_t(59000000); };
    setup.make_nonce = [] { return run(0x10, 8); };
    return setup;
}

// Proofs for both profiles with the second one right.
base::shared_buffer_t right_proofs() {
    return base::shared_buffer_t::concat(run(0x77, 32), hex(proof_hex));
}

TEST(authenticator_t, the_right_proof_admits_by_password) {
    profile_config_t config;
    authenticator_t auth(setup_for(config));
    const std::vector<auth_action_t> first = auth.begin();
    ASSERT_EQ(kinds(first), kinds_t{auth_action_t::send_challenge});
    EXPECT_EQ(first[0].nonce, run(0x10, 8));
    EXPECT_EQ(first[0].salts, base::shared_buffer_t::concat(run(0xb0, 16), run(0, 16)))
        << "bit 6 sends every salt";
    EXPECT_TRUE(first[0].logon_tokens);
    EXPECT_EQ(first[0].value, 0x43u);
    EXPECT_EQ(kinds(auth.on_proof(run(0x20, 8), right_proofs(), false)),
              kinds_t{auth_action_t::send_accepted});
    EXPECT_EQ(auth.outcome(), uint32_t(auth_by_password));
    EXPECT_EQ(auth.grant().kind, 1);
    EXPECT_EQ(auth.grant().name, base::string_t("_default"));
}

TEST(authenticator_t, without_bit_6_only_the_first_salt_and_profile) {
    profile_config_t config;
    authenticator_t auth(setup_for(config, 0x03));
    EXPECT_EQ(auth.begin()[0].salts, run(0xb0, 16));
    // The right proof of profile 1 in piece 0 is compared with profile 0.
    EXPECT_EQ(kinds(auth.on_proof(run(0x20, 8), hex(proof_hex), false)),
              kinds_t{auth_action_t::send_challenge});
    EXPECT_EQ(auth.attempt(), 1u);
}

TEST(authenticator_t, three_wrong_proofs_fail) {
    profile_config_t config;
    authenticator_t auth(setup_for(config));
    (void)auth.begin();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(kinds(auth.on_proof(run(0x20, 8), run(0, 64), false)),
                  kinds_t{auth_action_t::send_challenge});
    EXPECT_TRUE(auth.on_proof(run(0x20, 8), run(0, 64), false).empty());
    EXPECT_EQ(auth.outcome(), uint32_t(auth_failed));
    EXPECT_EQ(auth.end_result(), desk_rt_auth_failed);
}

TEST(authenticator_t, token_mode_has_one_attempt_and_ignores_proofs) {
    profile_config_t config;
    auth_setup_t setup = setup_for(config);
    setup.token_mode = true;
    authenticator_t auth(std::move(setup));
    EXPECT_EQ(kinds(auth.begin()), kinds_t{auth_action_t::send_challenge});
    EXPECT_TRUE(auth.on_proof(run(0x20, 8), right_proofs(), false).empty());
    EXPECT_EQ(auth.outcome(), uint32_t(auth_failed));
}

TEST(authenticator_t, a_proof_asking_for_a_token_then_the_token_next_time) {
    profile_config_t config(files().service(token_salt_line));
    authenticator_t first(setup_for(config));
    (void)first.begin();
    const std::vector<auth_action_t> actions = first.on_proof(run(0x20, 8), right_proofs(), true);
    ASSERT_EQ(kinds(actions),
              (kinds_t{auth_action_t::send_logon_token, auth_action_t::send_accepted}));
    EXPECT_EQ(base::to_hex(actions[0].token), base::string_t(token_hex));

    authenticator_t second(setup_for(config));
    (void)second.begin();
    EXPECT_EQ(kinds(second.on_token(actions[0].token, token_logon)),
              kinds_t{auth_action_t::send_accepted});
    EXPECT_EQ(second.outcome(), uint32_t(auth_by_token));
    EXPECT_EQ(second.grant().name, base::string_t("_default"));

    // Another peer presenting the same token.
    auth_setup_t other = setup_for(config);
    other.fingerprint = run(0x31, 20);
    authenticator_t third(std::move(other));
    (void)third.begin();
    EXPECT_EQ(kinds(third.on_token(actions[0].token, token_logon)),
              kinds_t{auth_action_t::send_challenge});
}

TEST(authenticator_t, logon_tokens_switched_off) {
    profile_config_t config(files().system("qx.security.allow_logon_token=false\n"));
    authenticator_t auth(setup_for(config));
    EXPECT_FALSE(auth.begin()[0].logon_tokens);
    EXPECT_EQ(kinds(auth.on_proof(run(0x20, 8), right_proofs(), true)),
              kinds_t{auth_action_t::send_accepted});
}

TEST(authenticator_t, two_factor_codes_after_a_proof) {
    struct case_t {
        std::vector<std::string> codes;
        uint32_t outcome;
    };
    const case_t cases[] = {
        {{"591177"}, auth_by_two_factor},
        {{"000000", "694354"}, auth_by_two_factor},
        {{"000000", "111111", "694013"}, auth_by_two_factor},
        {{"000000", "111111", "222222"}, auth_failed},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.codes.back());
        profile_config_t config(files().service(key_line));
        authenticator_t auth(setup_for(config));
        (void)auth.begin();
        ASSERT_EQ(kinds(auth.on_proof(run(0x20, 8), right_proofs(), false)),
                  kinds_t{auth_action_t::send_code_request});
        for (const std::string& code : c.codes)
            (void)auth.on_code(base::string_t(code.c_str()));
        EXPECT_EQ(auth.outcome(), c.outcome);
    }
}

// The codes at 59 s are those of steps 0, 1 and 2: "591177", "694354"
// and "694013".
TEST(authenticator_t, codes_are_checked_against_the_code_clock) {
    struct case_t {
        const char* name;
        uint64_t local_us;
        uint64_t code_us;
        uint32_t outcome;
    };
    const case_t cases[] = {
        {"the network time decides, not a drifted local clock", 7000000000, 59000000,
         auth_by_two_factor},
        {"a local clock that agrees does not help against the network", 59000000, 7000000000,
         auth_failed},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        profile_config_t config(files().service(key_line));
        auth_setup_t setup = setup_for(config);
        setup.now_us = [&c] { return c.local_us; };
        setup.code_time_us = [&c] { return c.code_us; };
        authenticator_t auth(std::move(setup));
        (void)auth.begin();
        (void)auth.on_proof(run(0x20, 8), right_proofs(), false);
        for (int i = 0; i < 3 && !auth.done(); ++i)
            (void)auth.on_code(base::string_t("694354"));
        EXPECT_EQ(auth.outcome(), c.outcome);
    }
}

TEST(authenticator_t, an_accepted_code_is_not_accepted_again) {
    struct case_t {
        const char* first;
        const char* second;
        uint32_t outcome;
    };
    const case_t cases[] = {
        {"694354", "694354", auth_failed},         // the same code replayed
        {"694354", "591177", auth_failed},         // an older step of the window
        {"694354", "694013", auth_by_two_factor},  // the next step is new
        {"694013", "694354", auth_failed},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        profile_config_t config(files().service(key_line));
        two_factor_steps_t used;
        const auto admitted_with = [&](const char* code) {
            auth_setup_t setup = setup_for(config);
            setup.used_steps = &used;
            authenticator_t auth(std::move(setup));
            (void)auth.begin();
            (void)auth.on_proof(run(0x20, 8), right_proofs(), false);
            for (int i = 0; i < 3 && !auth.done(); ++i)
                (void)auth.on_code(base::string_t(code));
            return auth.outcome();
        };
        ASSERT_EQ(admitted_with(c.first), uint32_t(auth_by_two_factor));
        EXPECT_EQ(admitted_with(c.second), c.outcome);
    }
}

TEST(authenticator_t, protocol_errors_and_the_local_user) {
    profile_config_t config(files().service(key_line));
    authenticator_t early(setup_for(config));
    (void)early.begin();
    (void)early.on_code(base::string_t("591177"));
    EXPECT_EQ(early.outcome(), uint32_t(auth_protocol_error)) << "no code was asked for";
    EXPECT_EQ(early.end_result(), result_protocol_error);

    authenticator_t unattended(setup_for(config, 0x42));
    (void)unattended.begin();
    EXPECT_TRUE(unattended.on_user_accepted(base::string_t("_default")).empty());
    EXPECT_FALSE(unattended.done()) << "without bit 0 the user's answer is dropped";

    authenticator_t interactive(setup_for(config, 0x43));
    (void)interactive.begin();
    EXPECT_EQ(kinds(interactive.on_user_accepted(base::string_t("_default"))),
              kinds_t{auth_action_t::send_accepted});
    EXPECT_EQ(interactive.outcome(), uint32_t(auth_by_user));
    EXPECT_EQ(interactive.grant().kind, 0);
}

TEST(authenticator_t, peer_without_two_factor_gets_a_notice) {
    profile_config_t config;
    auth_setup_t setup = setup_for(config);
    setup.peer_lacks_two_factor = true;
    authenticator_t auth(std::move(setup));
    const std::vector<auth_action_t> first = auth.begin();
    ASSERT_EQ(kinds(first), kinds_t{auth_action_t::send_notice});
    EXPECT_EQ(first[0].value, 0u);
}

}  // namespace
}  // namespace service

namespace service {
namespace {

// A volatile token of fingerprint 30..43 made at 30 s; the test clock
// reads 59 s.
std::string volatile_lines(const base::shared_buffer_t& info) {
    const uint64_t created = 30000000ULL;
    const base::shared_buffer_t entry = base::shared_buffer_t::concat(
        run(0x90, 16), base::shared_buffer_t::from_bytes(&created, sizeof created));
    const std::string name = base::to_hex(run(0x30, 20)).c_str();
    return "qx.vexnet.accept_volatile_tokens=" + name + ":" + base::to_hex(entry).c_str() +
           "\nqx.vexnet.accept_volatile_tokens_info=" + name + ":" + base::to_hex(info).c_str() +
           "\n";
}

TEST(authenticator_t, volatile_token_restores_its_profile) {
    ipc::ipc_permissions_pkt_t record;
    record.entries = {{0, 11}, {13, 11}};
    record.profile = base::string_t("_default");
    struct case_t {
        const char* name;
        std::string service;
        uint32_t outcome;
        kinds_t actions;
    };
    const case_t cases[] = {
        {"accepted",
         volatile_lines(serialise_feature_record(record)),
         auth_by_token,
         {auth_action_t::send_accepted}},
        {"with two-factor: flags 1 need no code",
         volatile_lines(serialise_feature_record(record)) + key_line,
         auth_by_token,
         {auth_action_t::send_accepted}},
        {"flags 3 ask for a code",
         volatile_lines(serialise_feature_record(record)) + key_line +
             "qx.security.two_factor_auth_flags=3\n",
         0,
         {auth_action_t::send_code_request}},
        {"unreadable record", volatile_lines(run(0, 3)), auth_failed, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        profile_config_t config(files().service(c.service));
        auth_setup_t setup = setup_for(config);
        setup.token_mode = true;
        authenticator_t auth(std::move(setup));
        (void)auth.begin();
        EXPECT_EQ(kinds(auth.on_token(run(0x90, 16), token_volatile)), c.actions);
        EXPECT_EQ(auth.outcome(), c.outcome);
        if (c.outcome == auth_by_token) {
            EXPECT_EQ(auth.grant().kind, 2);
            EXPECT_EQ(auth.grant().name, base::string_t("_default"));
            EXPECT_EQ(auth.restored_record(), serialise_feature_record(record));
        }
    }
}

}  // namespace
}  // namespace service
