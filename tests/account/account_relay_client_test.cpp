// The account relay client against an in-process relay: the login flows
// with scripted answers, the parameters it refuses, reachability, and a
// whole account's life against the relay's own account service.
#include "account/account_relay_client.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "relay/relay_codec.h"
#include "tests/relay/relay_conn_fixture.h"
#include "vexnet/conn_msgs.h"

namespace account {
namespace {

using relay::account_store_t;
using relay::test::conn_fixture_t;
using relay::test::relay_runner_t;
using vexnet::relay_pkt_3e_t;
using vexnet::relay_pkt_3f_t;

// What the relay saw of the account requests, across threads.
struct seen_t {
    std::mutex lock;
    std::vector<uint8_t> kinds;
    std::vector<std::vector<uint8_t>> methods;
    std::vector<relay_pkt_3e_t> requests;
    void add(const relay_pkt_3e_t& r) {
        std::lock_guard<std::mutex> guard(lock);
        kinds.push_back(r.account_operation);
        methods.push_back(r.acct_methods);
        requests.push_back(r);
    }
    std::vector<uint8_t> all_kinds() {
        std::lock_guard<std::mutex> guard(lock);
        return kinds;
    }
};

relay::server_settings_t settings() {
    relay::server_settings_t s;
    s.accounts.iterations = account_store_t::min_iterations;
    s.accounts.token_lifetime_s = 20;
    return s;
}

// Runs `body` on a fiber with a client bound to a relay connection that
// is online.
void with_client(relay_runner_t& relay,
                 const std::function<void(account_relay_client_t&, uint32_t)>& body) {
    conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t client_id) {
        account_relay_client_t client(f.conn.get(), nullptr);
        body(client, client_id);
    });
}

// A script that records every request and answers kind 2 with `offer`.
void script_offer(relay_runner_t& relay, seen_t& seen, const relay_pkt_3f_t& offer) {
    relay.call([&](relay::server_t& s) {
        s.accounts().set_script(
            [&seen, offer](uint32_t, const relay_pkt_3e_t& r, relay_pkt_3f_t& out) {
                seen.add(r);
                if (r.account_operation != vexnet::request_login)
                    return account_store_t::script_t::pass;
                const uint32_t id = out.request_id;
                out = offer;
                out.request_id = id;
                out.account_operation = vexnet::request_login;
                return account_store_t::script_t::answer;
            });
    });
}

relay_pkt_3f_t derived_offer(uint8_t digest, uint32_t iterations, uint8_t key_length = 32) {
    relay_pkt_3f_t offer;
    offer.result = vexnet_auth_required;
    offer.reply_method = vexnet::derived_key;
    offer.login_params.digest = digest;
    offer.login_params.key_length = key_length;
    offer.login_params.iterations = iterations;
    offer.login_params.salt = base::shared_buffer_t::from_bytes("0123456789abcdef", 16);
    offer.login_params.challenge = base::shared_buffer_t::from_bytes("fedcba9876543210", 16);
    return offer;
}

TEST(account_relay_client_t, second_factor_without_a_code_asks_the_user_first) {
    relay_runner_t relay(settings());
    seen_t seen;
    relay_pkt_3f_t offer = derived_offer(vexnet::digest_sha256, 10000);
    offer.reply_value_64 = 2;
    script_offer(relay, seen, offer);
    with_client(relay, [&](account_relay_client_t& client, uint32_t) {
        login_args_t args;
        args.login_name = "ada";
        args.password = "pw";
        login_out_t out;
        std::vector<user_action_t> actions;
        EXPECT_EQ(client.login(args, out, actions), vexnet_postponed);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0].kind, 2u);
    });
    EXPECT_EQ(seen.all_kinds(), std::vector<uint8_t>{vexnet::request_login})
        << "no credentials were sent";
}

TEST(account_relay_client_t, the_login_methods_offered_by_what_is_given) {
    relay_runner_t relay(settings());
    seen_t seen;
    relay_pkt_3f_t refusal;
    refusal.result = vexnet_auth_denied;
    script_offer(relay, seen, refusal);
    const struct {
        const char* organisation;
        const char* provider;
        uint8_t method;
    } cases[] = {{"org", "gh", 21}, {"org", "", 21}, {"", "gh", 11}, {"", "", 1}};
    with_client(relay, [&](account_relay_client_t& client, uint32_t) {
        for (const auto& c : cases) {
            login_args_t args;
            args.login_name = "ada";
            args.organisation = c.organisation;
            args.provider = c.provider;
            login_out_t out;
            std::vector<user_action_t> actions;
            EXPECT_EQ(client.login(args, out, actions), vexnet_auth_denied);
        }
    });
    ASSERT_EQ(seen.methods.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(seen.methods[i], std::vector<uint8_t>{cases[i].method}) << i;
}

TEST(account_relay_client_t, parameters_that_weaken_the_proof_are_refused) {
    relay_runner_t relay(settings());
    const struct {
        const char* name;
        relay_pkt_3f_t offer;
    } cases[] = {
        {"sha-1", derived_offer(vexnet::digest_sha1, 200000)},
        {"1000 iterations", derived_offer(vexnet::digest_sha256, 1000)},
        {"an 8-byte key", derived_offer(vexnet::digest_sha256, 200000, 8)},
        {"an unknown digest", derived_offer(7, 200000)},
        {"the plain password",
         [] {
             relay_pkt_3f_t o;
             o.result = vexnet_auth_required;
             o.reply_method = vexnet::plain_password;
             return o;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen_t seen;
        script_offer(relay, seen, c.offer);
        with_client(relay, [&](account_relay_client_t& client, uint32_t) {
            login_args_t args;
            args.login_name = "ada";
            args.password = "pw";
            login_out_t out;
            std::vector<user_action_t> actions;
            EXPECT_EQ(client.login(args, out, actions), vexnet_not_supported);
        });
        EXPECT_EQ(seen.all_kinds(), std::vector<uint8_t>{vexnet::request_login})
            << "nothing derived from the password was sent";
    }
}

TEST(account_relay_client_t, the_proof_is_made_with_one_derivation_of_the_offered_key) {
    relay_runner_t relay(settings());
    seen_t seen;
    script_offer(relay, seen, derived_offer(vexnet::digest_sha256, 10000));
    with_client(relay, [&](account_relay_client_t& client, uint32_t) {
        login_args_t args;
        args.login_name = "ada";
        args.password = "pencil";
        login_out_t out;
        std::vector<user_action_t> actions;
        EXPECT_EQ(client.login(args, out, actions), vexnet_auth_denied) << "the relay knows no ada";
    });
    ASSERT_EQ(seen.requests.size(), 2u);
    const relay_pkt_3e_t& proof = seen.requests[1];
    EXPECT_EQ(proof.method(), vexnet::derived_key);
    EXPECT_STREQ(proof.acct_text_a.c_str(), "ada");
    EXPECT_EQ(proof.acct_text_d.length(), 0u) << "no password on the wire";
    // The key by the plain derivation of the base layer.
    const base::shared_buffer_t key =
        base::derive_key("pencil", 6, 32, "0123456789abcdef", 16, 10000);
    const base::shared_buffer_t expected = base::sha256(base::shared_buffer_t::concat3(
        key, base::shared_buffer_t::from_bytes("fedcba9876543210", 16), proof.acct_block_b));
    EXPECT_TRUE(proof.acct_block_c.equals(expected));
}

TEST(account_relay_client_t, reachability_changes_are_told_once) {
    relay_runner_t relay(settings());
    std::atomic<int> asked{0};
    relay.call([&](relay::server_t& s) {
        s.accounts().set_script([&](uint32_t, const relay_pkt_3e_t&, relay_pkt_3f_t&) {
            ++asked;
            return account_store_t::script_t::withhold;
        });
    });
    with_client(relay, [&](account_relay_client_t& client, uint32_t) {
        client.subscribe();
        client.subscribe();
        client.set_request_timeout(300);
        base::shared_buffer_t token;
        uint32_t lifetime = 7;
        for (int i = 0; i < 2; ++i) {
            token = base::shared_buffer_t::from_bytes("x", 1);
            EXPECT_EQ(client.refresh_token({}, token, lifetime), result_timeout);
            EXPECT_FALSE(token.has_storage());
            EXPECT_EQ(lifetime, 0u);
        }
        EXPECT_EQ(client.status(), account_relay_client_t::status_unreachable);
        int changes = 0;
        while (fiber::msg_ref_t m = fiber::poll(fiber::current(), false))
            if (auto* s = fiber::msg_as<status_changed_msg_t>(m)) {
                ++changes;
                EXPECT_EQ(s->previous, 0);
                EXPECT_EQ(s->current, 2);
            }
        EXPECT_EQ(changes, 1);
    });
    EXPECT_EQ(asked.load(), 2);
}

TEST(account_relay_client_t, an_answer_of_another_type_is_a_protocol_error) {
    relay_runner_t relay(settings());
    relay::server_t* server = nullptr;
    relay.call([&](relay::server_t& s) { server = &s; });
    std::atomic<uint32_t> client_id{0};
    relay.call([&](relay::server_t& s) {
        s.accounts().set_script([&](uint32_t, const relay_pkt_3e_t& r, relay_pkt_3f_t&) {
            // An update answer under the account request's number.
            relay::frame_builder_t f(0x22);
            f.out().write_u8(0);
            f.out().write_u32(r.request_id);
            vexnet_success.write_vexnet(f.out());
            f.out().write_u8(2);
            EXPECT_TRUE(server->send_frame_to(client_id.load(), f.take()));
            return account_store_t::script_t::withhold;
        });
    });
    with_client(relay, [&](account_relay_client_t& client, uint32_t id) {
        client_id = id;
        base::ref_ptr_t<relay_pkt_3f_t> answer;
        EXPECT_EQ(client.request(vexnet::account_builders::refresh_token(), answer, {}),
                  result_protocol_error);
        EXPECT_FALSE(answer);
        EXPECT_EQ(client.status(), account_relay_client_t::status_unreachable);
    });
}

TEST(account_relay_client_t, an_account_from_registration_to_logout) {
    relay_runner_t relay(settings());
    with_client(relay, [&](account_relay_client_t& client, uint32_t) {
        register_args_t reg;
        reg.login_name = "ada";
        reg.password = "correct horse";
        reg.text_1 = "Ada";
        reg.text_2 = "Lovelace";
        reg.token = base::random_bytes(32);
        uint32_t verification = 0;
        ASSERT_EQ(client.register_account(reg, verification), vexnet_success);
        ASSERT_NE(verification, 0u);
        // The verification answer comes to this fiber.
        fiber::msg_ref_t m = ipc::test::wait_for_msg<vexnet::conn::request_success_msg_t>(5000);
        ASSERT_TRUE(m);
        auto* done = fiber::msg_as<vexnet::conn::request_success_msg_t>(m);
        EXPECT_EQ(done->request_id, verification);
        auto* verified = dynamic_cast<relay_pkt_3f_t*>(done->response.get());
        ASSERT_TRUE(verified);
        EXPECT_EQ(verified->result, vexnet_success);

        login_args_t args;
        args.login_name = "ada";
        args.password = "wrong";
        login_out_t out;
        std::vector<user_action_t> actions;
        EXPECT_EQ(client.login(args, out, actions), vexnet_auth_denied);
        args.password = "correct horse";
        ASSERT_EQ(client.login(args, out, actions), vexnet_success);
        EXPECT_EQ(out.token.size(), 32u);
        EXPECT_STREQ(out.texts[0].c_str(), "ada");
        EXPECT_STREQ(out.texts[1].c_str(), "Ada");
        EXPECT_STREQ(out.plan.c_str(), "Free");
        EXPECT_EQ(out.lifetime_s, 20u);
        EXPECT_EQ(client.status(), account_relay_client_t::status_reachable);

        login_info_t info;
        ASSERT_EQ(client.get_login_info(out.token, "", info), vexnet_success);
        EXPECT_EQ(info.state, 1u);
        EXPECT_STREQ(info.texts[0].c_str(), "ada");

        base::shared_buffer_t fresh;
        uint32_t lifetime = 0;
        ASSERT_EQ(client.refresh_token(out.token, fresh, lifetime), vexnet_success);
        EXPECT_EQ(lifetime, 20u);

        std::vector<user_action_t> setup;
        ASSERT_EQ(client.request_otp_setup(fresh, setup), vexnet_success);
        ASSERT_EQ(setup.size(), 1u);
        EXPECT_EQ(setup[0].kind, 3u);
        EXPECT_EQ(setup[0].buffer_2.size(), 20u) << "the secret";
        EXPECT_EQ(
            client.provide_otp_setup(
                setup[0].buffer_2,
                account_store_t::totp_code(setup[0].buffer_2, time(nullptr)).c_str(), "", fresh),
            vexnet_success);
        actions.clear();
        EXPECT_EQ(client.login(args, out, actions), vexnet_postponed);
        EXPECT_EQ(client.remove_otp(fresh), vexnet_success);

        EXPECT_EQ(client.logout(fresh), vexnet_success);
        login_info_t after;
        EXPECT_EQ(client.get_login_info(fresh, "", after), vexnet_auth_required);
        EXPECT_EQ(after.methods, (std::vector<uint8_t>{1, 3}));
    });
}

}  // namespace
}  // namespace account
