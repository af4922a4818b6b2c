// The relay's account service without a network: registration and its
// verification, sign-in by proof with and without a second factor,
// tokens, lock-out, and what the accounts file holds.
#include "relay/relay_accounts.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/text/encoding.h"
#include "tests/support/temp_dir.h"

namespace relay {
namespace {

using namespace vexnet;

constexpr uint32_t link_a = 1, link_b = 2;

struct store_fixture_t {
    ::test::temp_dir_t dir;
    int64_t now = 1700000000;
    std::unique_ptr<account_store_t> store;

    store_fixture_t() { reopen(); }
    void reopen() {
        account_settings_t s;
        s.path = dir.file("accounts");
        s.iterations = account_store_t::min_iterations;
        s.token_lifetime_s = 20;
        s.now_s = [this] { return now; };
        store = std::make_unique<account_store_t>(s);
        EXPECT_TRUE(store->load());
    }
    relay_pkt_3f_t ask(uint32_t link, const account_request_ref_t& r,
                       const base::shared_buffer_t& attached = {}) {
        relay_pkt_3f_t out;
        EXPECT_TRUE(store->answer(link, *r, attached, out));
        EXPECT_EQ(out.account_operation, r->account_operation);
        return out;
    }
    // Negotiate, register and verify as the client does: the token.
    base::shared_buffer_t register_user(const char* name, const char* password,
                                        uint32_t link = link_a) {
        relay_pkt_3f_t n = ask(link, account_builders::negotiate({3, 2}, {1, 2, 3}));
        EXPECT_TRUE(n.result.succeeded());
        EXPECT_EQ(n.reply_method, derived_key);
        const base::shared_buffer_t key = account_derive_key(n.login_params, password);
        relay_pkt_3f_t r =
            ask(link, account_builders::register_account(3, base::random_bytes(32), name, "Ada",
                                                         "L", "", key, false, 0, 0, {}, nullptr));
        EXPECT_EQ(r.result, vexnet_success);
        relay_pkt_3f_t v = ask(link, account_builders::await_verification(name));
        EXPECT_EQ(v.result, vexnet_success);
        return v.reply_block_a;
    }
    // Sets up and confirms a second factor with the token of a signed-in
    // link: its secret.
    base::shared_buffer_t enable_second_factor(const base::shared_buffer_t& token) {
        relay_pkt_3f_t setup = ask(link_a, account_builders::request_otp_setup(), token);
        EXPECT_EQ(setup.result, vexnet_success);
        const std::string code = account_store_t::totp_code(setup.reply_block_b, now);
        EXPECT_EQ(
            ask(link_a,
                account_builders::provide_otp_setup(setup.reply_block_b, code.c_str(), "", token),
                token)
                .result,
            vexnet_success);
        return setup.reply_block_b;
    }
    // Request login and prove the password: the answer.
    relay_pkt_3f_t login(const char* name, const char* password, const char* code = nullptr,
                         uint32_t link = link_a) {
        relay_pkt_3f_t c = ask(link, account_builders::request_login({1}, name, "", ""));
        EXPECT_EQ(c.result, vexnet_auth_required);
        EXPECT_EQ(c.reply_method, derived_key);
        account_request_ref_t proof =
            account_builders::derived_key_login(c.login_params, name, password);
        if (code) {
            proof->account_flags |= relay_pkt_3e_t::flag_second_factor;
            proof->acct_text_h = code;
        }
        return ask(link, proof);
    }
};

TEST(relay_accounts, register_verify_sign_in_refresh_and_log_out) {
    store_fixture_t f;
    const base::shared_buffer_t token = f.register_user("Ada.L@example", "correct horse");
    ASSERT_EQ(token.size(), 32u);
    EXPECT_TRUE(f.store->has_account("ada.l@EXAMPLE")) << "names match ignoring case";

    relay_pkt_3f_t s = f.ask(link_b, account_builders::sign_in_token(token, ""), token);
    EXPECT_EQ(s.result, vexnet_success);
    EXPECT_EQ(s.account_state, 1u);
    EXPECT_STREQ(s.reply_text_c.c_str(), "Ada.L@example");
    EXPECT_STREQ(s.reply_text_a.c_str(), "Ada");
    EXPECT_STREQ(s.attached.plan.c_str(), "Free");
    EXPECT_EQ(s.reply_value_32, 20u);

    relay_pkt_3f_t r = f.ask(link_b, account_builders::refresh_token(), token);
    ASSERT_EQ(r.result, vexnet_success);
    EXPECT_FALSE(r.reply_block_a.equals(token));
    EXPECT_EQ(f.ask(link_b, account_builders::refresh_token(), token).result, vexnet_auth_denied)
        << "a refreshed token is spent";
    const base::shared_buffer_t fresh = r.reply_block_a;

    EXPECT_EQ(f.ask(link_b, account_builders::logout(fresh), fresh).result, vexnet_success);
    relay_pkt_3f_t gone = f.ask(link_b, account_builders::sign_in_token(fresh, ""), fresh);
    EXPECT_EQ(gone.result, vexnet_auth_required);
    EXPECT_EQ(gone.reply_methods, (std::vector<uint8_t>{1, 3}));

    const relay_pkt_3f_t in = f.login("ada.l@example", "correct horse");
    EXPECT_EQ(in.result, vexnet_success);
    EXPECT_EQ(in.reply_block_a.size(), 32u);
    EXPECT_STREQ(in.reply_text_c.c_str(), "Ada.L@example");

    f.now += 21;
    EXPECT_EQ(f.ask(link_b, account_builders::refresh_token(), in.reply_block_a).result,
              vexnet_auth_denied)
        << "an expired token";
}

TEST(relay_accounts, proofs_and_challenges) {
    store_fixture_t f;
    f.register_user("ada", "pw-ada");
    EXPECT_EQ(f.login("ada", "wrong").result, vexnet_auth_denied);
    EXPECT_EQ(f.login("nobody", "pw-ada").result, vexnet_auth_denied);

    // A proof without its challenge, a stale challenge, a replayed one.
    relay_pkt_3f_t c = f.ask(link_a, account_builders::request_login({1}, "ada", "", ""));
    account_request_ref_t proof =
        account_builders::derived_key_login(c.login_params, "ada", "pw-ada");
    EXPECT_EQ(f.ask(link_b, proof).result, vexnet_auth_denied) << "the challenge is the link's";
    c = f.ask(link_a, account_builders::request_login({1}, "ada", "", ""));
    proof = account_builders::derived_key_login(c.login_params, "ada", "pw-ada");
    f.now += 61;
    EXPECT_EQ(f.ask(link_a, proof).result, vexnet_auth_denied) << "challenge older than 60 s";
    c = f.ask(link_a, account_builders::request_login({1}, "ada", "", ""));
    proof = account_builders::derived_key_login(c.login_params, "ada", "pw-ada");
    EXPECT_EQ(f.ask(link_a, proof).result, vexnet_success);
    EXPECT_EQ(f.ask(link_a, proof).result, vexnet_auth_denied) << "a challenge is used once";

    // Unknown names get parameters like any other, the same each time.
    relay_pkt_3f_t u1 = f.ask(link_a, account_builders::request_login({1}, "Nobody", "", ""));
    relay_pkt_3f_t u2 = f.ask(link_b, account_builders::request_login({1}, "nobody", "", ""));
    EXPECT_EQ(u1.result, vexnet_auth_required);
    EXPECT_EQ(u1.login_params.salt.size(), 16u);
    EXPECT_TRUE(u1.login_params.salt.equals(u2.login_params.salt));
    EXPECT_EQ(u1.login_params.iterations, c.login_params.iterations);
    EXPECT_FALSE(u1.login_params.challenge.equals(u2.login_params.challenge));
}

TEST(relay_accounts, ten_failures_lock_the_account_out_for_ten_minutes) {
    store_fixture_t f;
    f.register_user("ada", "pw");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(f.login("ada", "bad").result, vexnet_auth_denied);
    f.now += 50;
    EXPECT_EQ(f.login("ada", "pw").result, vexnet_auth_denied) << "locked out";
    f.now += 600;
    EXPECT_EQ(f.login("ada", "pw").result, vexnet_success) << "the lock-out ended";
    // Failures spread over more than ten minutes never lock.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(f.login("ada", "bad").result, vexnet_auth_denied);
        f.now += 70;
    }
    EXPECT_EQ(f.login("ada", "pw").result, vexnet_success);
}

// Strangers who know the name: their failures lock the name for strangers
// and each (name, address) and (name, ID) pair that failed, never an
// origin that signed in before.
TEST(relay_accounts, strangers_failures_leave_the_owner_a_way_in) {
    constexpr uint32_t owner_link = 10, owner_home = 11, owner_new_id = 12, stranger = 13;
    store_fixture_t f;
    f.register_user("ada", "pw");
    f.store->set_link_origin(owner_link, "198.51.100.7", 500000001);
    ASSERT_EQ(f.login("ada", "pw", nullptr, owner_link).result, vexnet_success);

    for (uint32_t i = 0; i < 10; ++i) {
        f.store->set_link_origin(100 + i, "203.0.113." + std::to_string(i), 600000000 + i);
        EXPECT_EQ(f.login("ada", "bad", nullptr, 100 + i).result, vexnet_auth_denied);
    }
    struct case_t {
        const char* name;
        uint32_t link;
        const char* address;
        uint32_t client;
        result_t expected;
    };
    const case_t cases[] = {
        {"a new stranger with the right password", stranger, "192.0.2.1", 700000001,
         vexnet_auth_denied},
        {"the owner's client ID from another address", owner_home, "192.0.2.99", 500000001,
         vexnet_success},
        {"a new client ID at the owner's address", owner_new_id, "198.51.100.7", 700000002,
         vexnet_success},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        f.store->set_link_origin(c.link, c.address, c.client);
        EXPECT_EQ(f.login("ada", "pw", nullptr, c.link).result, c.expected);
    }

    // Ten failures from the owner's address lock that pair, except for the
    // owner's own ID.
    for (int i = 0; i < 10; ++i) {
        f.store->set_link_origin(200, "198.51.100.7", 700000003);
        EXPECT_EQ(f.login("ada", "bad", nullptr, 200).result, vexnet_auth_denied);
    }
    f.store->set_link_origin(201, "198.51.100.7", 700000004);
    EXPECT_EQ(f.login("ada", "pw", nullptr, 201).result, vexnet_auth_denied);
    f.store->set_link_origin(202, "198.51.100.7", 500000001);
    EXPECT_EQ(f.login("ada", "pw", nullptr, 202).result, vexnet_success);
    // Past the lock-out a stranger's right proof is taken again.
    f.now += account_store_t::lockout_s + 1;
    EXPECT_EQ(f.login("ada", "pw", nullptr, stranger).result, vexnet_success);
}

// With a second factor the right password and code pass the name's lock.
TEST(relay_accounts, a_second_factor_passes_the_strangers_lock) {
    store_fixture_t f;
    const base::shared_buffer_t secret = f.enable_second_factor(f.register_user("ada", "pw"));
    for (uint32_t i = 0; i < 10; ++i) {
        f.store->set_link_origin(100 + i, "203.0.113." + std::to_string(i), 600000000 + i);
        EXPECT_EQ(f.login("ada", "bad", nullptr, 100 + i).result, vexnet_auth_denied);
    }
    f.store->set_link_origin(300, "192.0.2.1", 700000001);
    EXPECT_EQ(f.login("ada", "pw", nullptr, 300).result, vexnet_auth_denied);
    EXPECT_EQ(f.login("ada", "pw", account_store_t::totp_code(secret, f.now).c_str(), 300).result,
              vexnet_success);
}

// A name's login parameters do not tell whether it is an account: an
// unknown name shows the flags and iteration count of a stored account
// (here the only one: second factor on, iterations of its registration),
// the same each time.
TEST(relay_accounts, unknown_names_answer_like_an_account) {
    store_fixture_t f;
    f.enable_second_factor(f.register_user("ada", "pw"));
    // New accounts would now get more iterations than "ada" has.
    account_settings_t s;
    s.path = f.dir.file("accounts");
    s.iterations = 2 * account_store_t::min_iterations;
    s.now_s = [&f] { return f.now; };
    f.store = std::make_unique<account_store_t>(s);
    ASSERT_TRUE(f.store->load());

    const relay_pkt_3f_t known = f.ask(link_a, account_builders::request_login({1}, "ada", "", ""));
    ASSERT_EQ(known.reply_value_64 & 2, 2u);
    for (const char* name : {"nobody", "grace", "x"}) {
        SCOPED_TRACE(name);
        const relay_pkt_3f_t u = f.ask(link_a, account_builders::request_login({1}, name, "", ""));
        const relay_pkt_3f_t again =
            f.ask(link_b, account_builders::request_login({1}, name, "", ""));
        EXPECT_EQ(u.result, known.result);
        EXPECT_EQ(u.reply_value_64, known.reply_value_64);
        EXPECT_EQ(u.login_params.iterations, known.login_params.iterations);
        EXPECT_EQ(u.login_params.salt.size(), known.login_params.salt.size());
        EXPECT_EQ(again.reply_value_64, u.reply_value_64);
        EXPECT_TRUE(again.login_params.salt.equals(u.login_params.salt));
    }
}

TEST(relay_accounts, second_factor_setup_login_and_removal) {
    store_fixture_t f;
    const base::shared_buffer_t token = f.register_user("ada", "pw");
    relay_pkt_3f_t setup = f.ask(link_a, account_builders::request_otp_setup(), token);
    ASSERT_EQ(setup.result, vexnet_success);
    const base::shared_buffer_t secret = setup.reply_block_b;
    ASSERT_EQ(secret.size(), 20u);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(setup.reply_block_c.data()),
                          setup.reply_block_c.size())
                  .find("otpauth://totp/"),
              std::string::npos);
    const std::string now_code = account_store_t::totp_code(secret, f.now);
    EXPECT_EQ(f.ask(link_a, account_builders::provide_otp_setup(secret, "000000", "", token), token)
                  .result,
              now_code == "000000" ? vexnet_success : vexnet_auth_denied);
    ASSERT_EQ(f.ask(link_a,
                    account_builders::provide_otp_setup(secret, now_code.c_str(), "", token), token)
                  .result,
              vexnet_success);

    relay_pkt_3f_t c = f.ask(link_a, account_builders::request_login({1}, "ada", "", ""));
    EXPECT_EQ(c.reply_value_64 & 2, 2u) << "the account tells that a code is needed";
    EXPECT_EQ(f.login("ada", "pw").result, vexnet_auth_denied) << "no code";
    const std::string previous = account_store_t::totp_code(secret, f.now - 30);
    EXPECT_EQ(f.login("ada", "pw", previous.c_str()).result, vexnet_success)
        << "one step of clock skew";
    const std::string old = account_store_t::totp_code(secret, f.now - 90);
    if (old != now_code && old != previous &&
        old != account_store_t::totp_code(secret, f.now + 30)) {
        EXPECT_EQ(f.login("ada", "pw", old.c_str()).result, vexnet_auth_denied);
    }

    const relay_pkt_3f_t in = f.login("ada", "pw", now_code.c_str());
    ASSERT_EQ(in.result, vexnet_success);
    EXPECT_EQ(
        f.ask(link_a, account_builders::remove_otp(in.reply_block_a), in.reply_block_a).result,
        vexnet_success);
    EXPECT_EQ(f.login("ada", "pw").result, vexnet_success);
}

TEST(relay_accounts, what_the_service_refuses) {
    store_fixture_t f;
    const struct {
        const char* name;
        account_request_ref_t request;
        result_t expected;
    } cases[] = {
        {"plain password login", account_builders::plain_login("ada", "pw"), vexnet_not_supported},
        {"oauth login", account_builders::oauth_login("gh", "st"), vexnet_not_supported},
        {"sso request", account_builders::request_login({21}, "", "org", ""), vexnet_not_supported},
        {"password reset", account_builders::reset_password("ada", ""), vexnet_not_supported},
        {"negotiate without the derived key", account_builders::negotiate({2}, {2}),
         vexnet_not_supported},
        {"negotiate without SHA-256", account_builders::negotiate({3}, {1}), vexnet_not_supported},
        {"register without negotiating",
         account_builders::register_account(3, {}, "ada", "", "", "", base::random_bytes(32), false,
                                            0, 0, {}, nullptr),
         vexnet_not_supported},
        {"verification of a name this link did not register",
         account_builders::await_verification("ada"), vexnet_auth_denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.ask(link_a, c.request).result, c.expected);
    }

    const struct {
        const char* name;
        const char* text;
        uint8_t method;
        uint32_t key_bytes;
        result_t expected;
    } registrations[] = {
        {"", "", 3, 32, vexnet_invalid_email},
        {"a b", "", 3, 32, vexnet_invalid_email},
        {"ada", "Lovelace, Ada", 3, 32, vexnet_invalid_email},
        {"ada", "", 2, 32, vexnet_not_supported},
        {"ada", "", 3, 16, vexnet_decode_error},
        {"ada", "", 3, 32, vexnet_success},
        {"ADA", "", 3, 32, vexnet_conflict},
    };
    for (const auto& r : registrations) {
        SCOPED_TRACE(std::string(r.name) + "/" + r.text);
        ASSERT_TRUE(f.ask(link_a, account_builders::negotiate({3}, {2})).result.succeeded());
        EXPECT_EQ(
            f.ask(link_a, account_builders::register_account(
                              r.method, {}, r.name, r.text, "", "pw",
                              base::random_bytes(int32_t(r.key_bytes)), false, 0, 0, {}, nullptr))
                .result,
            r.expected);
    }
    EXPECT_FALSE(valid_login_name(std::string(65, 'a')));
    EXPECT_TRUE(valid_login_name(std::string(64, 'a')));
}

TEST(relay_accounts, the_file_keeps_accounts_but_no_password_or_token) {
    store_fixture_t f;
    const base::shared_buffer_t token = f.register_user("ada", "the-password");
    const relay_pkt_3f_t in = f.login("ada", "the-password");
    ASSERT_EQ(in.result, vexnet_success);

    struct stat st {};
    ASSERT_EQ(stat(f.dir.file("accounts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = ::test::read_file(f.dir.file("accounts"));
    EXPECT_EQ(text.find("the-password"), std::string::npos);
    for (const base::shared_buffer_t& t : {token, in.reply_block_a})
        EXPECT_EQ(text.find(base::to_hex(t).c_str()), std::string::npos) << "no token in clear";

    f.reopen();
    EXPECT_TRUE(f.store->has_account("ada"));
    EXPECT_EQ(f.store->live_tokens("ada"), 2u);
    EXPECT_EQ(f.ask(link_a, account_builders::sign_in_token(token, ""), token).result,
              vexnet_success);
    EXPECT_EQ(f.login("ada", "the-password").result, vexnet_success);
    f.store->revoke_tokens("ada");
    EXPECT_EQ(f.ask(link_a, account_builders::refresh_token(), token).result, vexnet_auth_denied);
}

TEST(relay_accounts, a_script_answers_or_withholds) {
    store_fixture_t f;
    f.store->set_script([](uint32_t, const relay_pkt_3e_t& r, relay_pkt_3f_t& out) {
        if (r.account_operation == refresh_token_request)
            return account_store_t::script_t::withhold;
        if (r.account_operation == request_login && r.method() == org_sso) {
            out.result = vexnet_auth_required;
            out.reply_method = org_oauth;
            out.reply_text_f = "https://example.org/sso";
            return account_store_t::script_t::answer;
        }
        return account_store_t::script_t::pass;
    });
    relay_pkt_3f_t out;
    EXPECT_FALSE(f.store->answer(link_a, *account_builders::refresh_token(), {}, out));
    out = f.ask(link_a, account_builders::request_login({21}, "", "org", ""));
    EXPECT_EQ(out.reply_method, org_oauth);
    EXPECT_EQ(f.ask(link_a, account_builders::reset_password("a", "")).result,
              vexnet_not_supported);
}

}  // namespace
}  // namespace relay
