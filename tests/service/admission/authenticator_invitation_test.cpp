// Admission by an invitation token: the backend is asked about the token,
// and only its answer about that very token admits the peer, once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/admission/authenticator.h"
#include "tests/service/auth_vectors.h"
#include "tests/service/profile_fixture.h"

namespace service {
namespace {

using test::profile_config_t;
using test::run;
using kinds_t = std::vector<auth_action_t::kind_t>;

kinds_t kinds(const std::vector<auth_action_t>& actions) {
    kinds_t out;
    for (const auth_action_t& a : actions)
        out.push_back(a.kind);
    return out;
}

struct asking_t {
    bool allowed = true;
    std::vector<base::shared_buffer_t> asked;
};

auth_setup_t setup_for(profile_config_t& config, asking_t& asking) {
    auth_setup_t setup;
    setup.config = &config.store();
    setup.auth_flags = 0;
    setup.now_us = [] { return uint64_t(59000000); };
    setup.make_nonce = [] { return run(0x10, 8); };
    setup.ask_invitation = [&asking](const base::shared_buffer_t& token) {
        if (!asking.allowed)
            return false;
        asking.asked.push_back(token);
        return true;
    };
    return setup;
}

TEST(authenticator_invitation, the_backends_yes_to_the_token_asked_about_admits_once) {
    profile_config_t config;
    asking_t asking;
    authenticator_t auth(setup_for(config, asking));
    (void)auth.begin();
    const base::shared_buffer_t token = run(0x40, 16);
    EXPECT_TRUE(auth.on_token(token, token_invitation).empty()) << "waits for the backend";
    ASSERT_EQ(asking.asked.size(), 1u);
    EXPECT_EQ(asking.asked[0], token);
    EXPECT_FALSE(auth.done());

    EXPECT_TRUE(auth.on_token(run(0x50, 16), token_invitation).empty());
    EXPECT_EQ(asking.asked.size(), 1u) << "one question at a time";

    EXPECT_TRUE(auth.on_invitation_checked(run(0x41, 16), true).empty())
        << "a yes about another token admits nobody";
    EXPECT_FALSE(auth.done());

    EXPECT_EQ(kinds(auth.on_invitation_checked(token, true)),
              kinds_t{auth_action_t::send_accepted});
    EXPECT_EQ(auth.outcome(), uint32_t(auth_by_token));
    EXPECT_EQ(auth.grant().kind, 3);
    EXPECT_EQ(std::string(auth.grant().name.c_str()), "_session_invitation");
    EXPECT_EQ(auth.invitation_token(), token);
    EXPECT_TRUE(auth.on_invitation_checked(token, true).empty()) << "admitted once";
}

TEST(authenticator_invitation, declined_forbidden_and_unasked_tokens_admit_nobody) {
    struct case_t {
        const char* name;
        bool allowed;
        bool empty_token;
        bool ask_first;
        bool accepted;
        bool done;
        uint32_t outcome;
        result_t end;
    };
    const case_t cases[] = {
        {"declined", true, false, true, false, true, auth_protocol_error, result_t{0, 35}},
        {"may not be asked: the attempt ends", false, false, true, true, false, 0, result_t{}},
        {"an empty token is not asked about", true, true, true, true, false, 0, result_t{}},
        {"a yes nobody asked for", true, false, false, true, false, 0, result_t{}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        profile_config_t config;
        asking_t asking;
        asking.allowed = c.allowed;
        authenticator_t auth(setup_for(config, asking));
        (void)auth.begin();
        const base::shared_buffer_t token = c.empty_token ? base::shared_buffer_t() : run(7, 16);
        if (c.ask_first) {
            const std::vector<auth_action_t> after = auth.on_token(token, token_invitation);
            if (!c.allowed || c.empty_token) {
                EXPECT_EQ(kinds(after), kinds_t{auth_action_t::send_notice}) << "the next attempt";
                EXPECT_EQ(auth.attempt(), 1u);
            }
        }
        (void)auth.on_invitation_checked(run(7, 16), c.accepted);
        EXPECT_EQ(auth.done(), c.done);
        EXPECT_EQ(auth.outcome(), c.outcome);
        EXPECT_EQ(auth.grant().kind, -1);
        EXPECT_EQ(auth.invitation_token().size(), 0u);
        if (c.done) {
            EXPECT_EQ(auth.end_result(), c.end);
        }
    }
}

}  // namespace
}  // namespace service
