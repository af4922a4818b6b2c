// The account adapter of one session key against an in-process relay with
// its account service (scripted where a case needs it): what it answers
// to whom, the record it keeps, the refresh timer, postponed logins and
// the feature switch.
#include "service/hub/account_adapter.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "account/account_info_cache.h"
#include "account/account_relay_client.h"
#include "account/account_service.h"
#include "base/system/folders.h"
#include "ipc/ipc_socket.h"
#include "quiver/interproc/interproc_apartment.h"
#include "relay/relay_codec.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/service/map_store.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/name_scope.h"
#include "tests/support/trace_capture.h"

namespace service {
namespace {

using relay::account_store_t;
using relay::test::conn_fixture_t;
using relay::test::relay_runner_t;
using vexnet::relay_pkt_3e_t;
using vexnet::relay_pkt_3f_t;

constexpr uint32_t key = 1000;

TEST(account_adapter_t, refresh_delays_are_80_percent_at_most_a_day_and_never_spin) {
    const struct {
        uint32_t lifetime_s;
        uint32_t delay_ms;
    } cases[] = {{0, 60000},          {1, 60000},          {2, 1600},
                 {20, 16000},         {75, 60000},         {3600, 2880000},
                 {5368709, 86400000}, {5368710, 86400000}, {4294967295u, 86400000},
                 {108000, 86400000},  {100, 80000}};
    for (const auto& c : cases)
        EXPECT_EQ(account_adapter_t::refresh_delay_ms(c.lifetime_s), c.delay_ms) << c.lifetime_s;
}

struct answer_t {
    const ipc::ipc_socket_t* socket;
    base::ref_ptr_t<ipc::ipc_account_answer_pkt_t> packet;
};

// The adapter's surroundings: the key's record, the answers sent, a
// cache, and a real relay client bound to a relay connection.
struct adapter_world_t {
    test::map_store_t store;
    account::account_relay_client_t client{nullptr, nullptr};
    account_info_t info;
    int sets = 0;
    std::vector<answer_t> answers;
    quiver::iface_ptr_t<account::account_info_cache_t> cache;
    std::unique_ptr<account_adapter_t> adapter;
    base::ref_ptr_t<ipc::ipc_socket_t> gui{new ipc::ipc_socket_t(nullptr, false)};
    base::ref_ptr_t<ipc::ipc_socket_t> other{new ipc::ipc_socket_t(nullptr, false)};

    // `framework`: the adapter's fiber joins the framework and publishes
    // the key's account service object, bound to `relay`.
    explicit adapter_world_t(vexnet::relay_conn_t* relay, bool accounts_on = true,
                             bool framework = false) {
        store.values["qx.features.user_account"] = accounts_on ? "true" : "false";
        client.bind(relay);
        client.set_request_timeout(3000);
        cache = quiver::iface_ptr_t<account::account_info_cache_t>(
            new account::account_info_cache_t(store, nullptr));
        account_adapter_env_t env;
        env.client = &client;
        env.store = &store;
        env.set_info = [this](uint32_t k, const account_info_t& i) {
            EXPECT_EQ(k, key);
            info = i;
            ++sets;
        };
        env.get_info = [this](uint32_t, account_info_t& i) {
            i = info;
            return true;
        };
        env.find_cache = [this](uint32_t) {
            return quiver::iface_ptr_t<account::i_account_info_cache_t>(
                static_cast<account::i_account_info_cache_t*>(cache.peek()));
        };
        env.send_answer = [this](ipc::ipc_socket_t& s, const ipc::ipc_account_answer_pkt_t& a) {
            auto* copy = new ipc::ipc_account_answer_pkt_t(a.kind);
            copy->number = a.number;
            copy->result = a.result;
            copy->records = a.records;
            copy->request = a.request;
            copy->text_1 = a.text_1;
            answers.push_back({&s, base::ref_ptr_t<ipc::ipc_account_answer_pkt_t>(copy)});
        };
        env.framework = framework;
        env.relay = relay;
        adapter = std::make_unique<account_adapter_t>(key, std::move(env));
    }
    ~adapter_world_t() { adapter.reset(); }

    void ask(uint8_t kind, uint32_t number = 0, const char* name = "", const char* password = "",
             const char* provider = "", ipc::ipc_socket_t* socket = nullptr) {
        ipc::ipc_account_request_pkt_t r;
        r.kind = kind;
        r.number = number;
        r.text_a = name;
        r.text_b = password;
        r.text_f = provider;
        r.data = info.token;
        adapter->forward_request(socket ? *socket : *gui, r);
    }
    bool wait(const std::function<bool()>& done) { return ::test::fiber_wait_until(done, 10000); }
};

// Registers `name` at the relay directly, so that cases start signed out.
void register_at_relay(relay_runner_t& relay, const char* name, const char* password) {
    relay.call([&](relay::server_t& s) {
        relay_pkt_3f_t out;
        ASSERT_TRUE(
            s.accounts().answer(77, *vexnet::account_builders::negotiate({3}, {2}), {}, out));
        const base::shared_buffer_t key_bytes =
            vexnet::account_derive_key(out.login_params, password);
        ASSERT_TRUE(s.accounts().answer(
            77,
            *vexnet::account_builders::register_account(3, {}, name, "Ada", "L", "", key_bytes,
                                                        false, 0, 0, {}, nullptr),
            {}, out));
        ASSERT_EQ(out.result, vexnet_success);
    });
}

relay::server_settings_t settings(uint32_t lifetime_s = 3600) {
    relay::server_settings_t s;
    s.accounts.iterations = account_store_t::min_iterations;
    s.accounts.token_lifetime_s = lifetime_s;
    return s;
}

TEST(account_adapter_t, a_login_that_succeeds_is_told_through_the_record_only) {
    relay_runner_t relay(settings(3600));
    register_at_relay(relay, "ada", "pw");
    conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t) {
        adapter_world_t w(f.conn.get());
        w.ask(ipc::rt_login, 5, "ada", "pw");
        ASSERT_TRUE(w.wait([&] { return w.info.state == 1; }));
        EXPECT_STREQ(w.info.text_a.c_str(), "ada");
        EXPECT_STREQ(w.info.plan.c_str(), "Free");
        EXPECT_EQ(w.info.token.size(), 32u);
        EXPECT_TRUE(w.adapter->refresh_running());
        EXPECT_EQ(w.adapter->last_refresh_ms(), 3600u * 800);
        ASSERT_TRUE(::test::run_until_idle());
        EXPECT_TRUE(w.answers.empty()) << "no 0x65 for a login that succeeded";

        // A wrong password is answered, to the asking connection only.
        w.ask(ipc::rt_login, 6, "ada", "wrong", "", w.other.get());
        ASSERT_TRUE(w.wait([&] { return !w.answers.empty(); }));
        EXPECT_EQ(w.answers[0].socket, w.other.get());
        EXPECT_EQ(w.answers[0].packet->number, 6u);
        EXPECT_EQ(w.answers[0].packet->result, vexnet_auth_denied);
        EXPECT_TRUE(w.info.empty());
    });
}

TEST(account_adapter_t, refresh_and_a_refresh_the_relay_denies) {
    relay_runner_t relay(settings(3600));
    register_at_relay(relay, "ada", "pw");
    conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t) {
        adapter_world_t w(f.conn.get());
        w.ask(ipc::rt_login, 5, "ada", "pw");
        ASSERT_TRUE(w.wait([&] { return w.info.state == 1; }));
        const base::shared_buffer_t first = w.info.token;
        w.ask(ipc::rt_refresh_token);
        ASSERT_TRUE(w.wait([&] { return !w.info.token.equals(first); }));
        EXPECT_EQ(w.info.state, 1u) << "signed in with the new token";
        EXPECT_TRUE(w.adapter->refresh_running());

        relay.call([](relay::server_t& s) { s.accounts().revoke_tokens("ada"); });
        w.ask(ipc::rt_refresh_token);
        ASSERT_TRUE(w.wait([&] { return w.info.empty(); }));
        EXPECT_FALSE(w.adapter->refresh_running());
    });
}

TEST(account_adapter_t, a_sign_in_that_needs_a_login_stores_the_known_methods) {
    relay_runner_t relay(settings());
    relay.call([](relay::server_t& s) {
        s.accounts().set_script([](uint32_t, const relay_pkt_3e_t& r, relay_pkt_3f_t& out) {
            if (r.account_operation != vexnet::sign_in_token)
                return account_store_t::script_t::pass;
            out.result = vexnet_auth_required;
            out.reply_methods = {1, 9, 3};
            out.reply_texts = {"gh"};
            return account_store_t::script_t::answer;
        });
    });
    conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t) {
        adapter_world_t w(f.conn.get());
        w.info.state = 1;
        w.info.token = base::shared_buffer_t::from_bytes("t", 1);
        w.ask(ipc::rt_account_info);
        ASSERT_TRUE(w.wait([&] { return w.info.empty(); }));
        // The map store tells no watcher: what the cache wrote is read back.
        using cache_t = account::account_info_cache_t;
        EXPECT_STREQ(
            cache_t::decode_value(w.store.value(cache_t::key_auth_methods).c_str()).c_str(),
            "1,0,3,");
        EXPECT_STREQ(
            cache_t::decode_value(w.store.value(cache_t::key_oauth_providers).c_str()).c_str(),
            "gh");
        EXPECT_TRUE(w.answers.empty());
    });
}

// The relay's account service asks for a browser: kind 2 offers method 11
// and kind 3 is answered later (or never).
void script_browser(relay_runner_t& relay, std::atomic<uint32_t>& attempt_id) {
    relay.call([&](relay::server_t& s) {
        s.accounts().set_script([&](uint32_t, const relay_pkt_3e_t& r, relay_pkt_3f_t& out) {
            if (r.account_operation == vexnet::request_login) {
                out.result = vexnet_auth_required;
                out.reply_method = vexnet::oauth;
                out.reply_text_f = "GitHub";
                out.reply_text_g = "state-1";
                out.reply_text_h = "https://example.org/login";
                return account_store_t::script_t::answer;
            }
            if (r.account_operation == vexnet::login_attempt) {
                attempt_id = r.request_id;
                return account_store_t::script_t::withhold;
            }
            return account_store_t::script_t::pass;
        });
    });
}

TEST(account_adapter_t, a_browser_login_completes_later_or_times_out) {
    relay_runner_t relay(settings());
    std::atomic<uint32_t> attempt{0};
    script_browser(relay, attempt);
    conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t client_id) {
        adapter_world_t w(f.conn.get());
        w.ask(ipc::rt_login, 8, "", "", "GitHub");
        ASSERT_TRUE(w.wait([&] { return !w.answers.empty(); }));
        const ipc::ipc_account_answer_pkt_t& action = *w.answers[0].packet;
        EXPECT_EQ(action.kind, ipc::rt_user_action_req);
        EXPECT_EQ(action.number, 8u);
        EXPECT_EQ(action.result, vexnet_postponed);
        ASSERT_EQ(action.records.size(), 1u);
        EXPECT_EQ(action.records[0].kind, 1u);
        EXPECT_STREQ(action.records[0].text_1.c_str(), "https://example.org/login");
        EXPECT_STREQ(action.records[0].text_2.c_str(), "GitHub");
        ASSERT_TRUE(action.request);
        EXPECT_EQ(action.request->kind, ipc::rt_login) << "the login request rides along";
        EXPECT_TRUE(w.adapter->login_postponed());
        ASSERT_TRUE(w.wait([&] { return attempt.load() != 0; }));

        // The browser finished: the relay answers the attempt.
        relay.call([&](relay::server_t& s) {
            relay_pkt_3f_t done;
            done.request_id = attempt.load();
            done.result = vexnet_success;
            done.account_operation = vexnet::login_attempt;
            done.reply_block_a = base::shared_buffer_t::from_bytes("browser-token", 13);
            done.reply_text_c = "ada";
            done.attached.plan = "free";
            done.reply_value_32 = 3600;
            relay::frame_builder_t frame(relay_pkt_3f_t::type_code);
            done.write_body(frame.out());
            EXPECT_TRUE(s.send_frame_to(client_id, frame.take()));
        });
        ASSERT_TRUE(w.wait([&] { return w.info.state == 1; }));
        EXPECT_STREQ(w.info.plan.c_str(), "Free");
        EXPECT_FALSE(w.adapter->login_postponed());
        EXPECT_EQ(w.adapter->pending_count(), 0u);
        EXPECT_EQ(w.answers.size(), 1u) << "nothing more is answered";

        // Once more, and nobody comes back in time.
        w.answers.clear();
        w.adapter->set_postponed_login_ms(200);
        w.ask(ipc::rt_login, 9, "", "", "GitHub");
        ASSERT_TRUE(w.wait([&] { return w.answers.size() == 2; }));
        EXPECT_EQ(w.answers[1].packet->kind, ipc::rt_login);
        EXPECT_EQ(w.answers[1].packet->result, result_timeout);
        EXPECT_EQ(w.answers[1].socket, w.gui.get());
        EXPECT_TRUE(w.info.empty());
        EXPECT_FALSE(w.adapter->login_postponed());
    });
}

TEST(account_adapter_t, a_logout_ends_the_relay_request_that_waits) {
    relay_runner_t relay(settings());
    relay.call([](relay::server_t& s) {
        s.accounts().set_script([](uint32_t, const relay_pkt_3e_t& r, relay_pkt_3f_t&) {
            return r.account_operation == vexnet::request_login
                       ? account_store_t::script_t::withhold
                       : account_store_t::script_t::pass;
        });
    });
    conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t) {
        adapter_world_t w(f.conn.get());
        w.info.state = 1;
        w.info.token = base::shared_buffer_t::from_bytes("old", 3);
        w.ask(ipc::rt_login, 3, "ada", "pw");
        ASSERT_TRUE(::test::run_until_idle());
        w.ask(ipc::rt_logout);
        ASSERT_TRUE(w.wait([&] { return !w.answers.empty(); }));
        EXPECT_EQ(w.answers[0].packet->kind, ipc::rt_login);
        EXPECT_EQ(w.answers[0].packet->number, 3u);
        EXPECT_EQ(w.answers[0].packet->result, result_aborted);
        EXPECT_TRUE(w.info.empty());
        EXPECT_FALSE(w.adapter->refresh_running());
    });
}

// The quit of a join can reach the adapter while it waits for the relay
// inside a request; the adapter must still end.
TEST(account_adapter_t, a_quit_taken_by_a_waiting_relay_request_ends_the_adapter) {
    relay_runner_t relay(settings());
    relay.call([](relay::server_t& s) {
        s.accounts().set_script([](uint32_t, const relay_pkt_3e_t& r, relay_pkt_3f_t&) {
            return r.account_operation == vexnet::logout_request
                       ? account_store_t::script_t::withhold
                       : account_store_t::script_t::pass;
        });
    });
    conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t) {
        ::test::trace_capture_t trace;
        {
            adapter_world_t w(f.conn.get());
            w.client.set_request_timeout(0);  // only the quit can end the wait
            w.info.token = base::shared_buffer_t::from_bytes("old", 3);
            w.ask(ipc::rt_logout);
            ASSERT_TRUE(w.wait([&] { return trace.contains("key 1000: logout"); }));
            ASSERT_TRUE(::test::run_until_idle());
        }  // joins the adapter's fiber
        EXPECT_TRUE(trace.contains("logout: result_quit"));
    });
}

TEST(account_adapter_t, switched_off_it_answers_nothing) {
    relay_runner_t relay(settings());
    register_at_relay(relay, "ada", "pw");
    conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t) {
        ::test::trace_capture_t trace;
        adapter_world_t w(f.conn.get(), false);
        for (uint8_t kind : {ipc::rt_login, ipc::rt_register, ipc::rt_logout, ipc::rt_abort})
            w.ask(kind, 4, "ada", "pw");
        ASSERT_TRUE(w.wait([&] { return trace.count("not handled") == 4; }));
        ASSERT_TRUE(::test::run_until_idle());
        EXPECT_TRUE(w.answers.empty());
        EXPECT_EQ(w.sets, 0);
        EXPECT_FALSE(trace.contains("pw")) << "no credential in the log";
    });
}

TEST(account_adapter_t, an_answer_with_a_comma_in_a_text_is_refused) {
    relay_runner_t relay(settings());
    relay.call([](relay::server_t& s) {
        s.accounts().set_script([](uint32_t, const relay_pkt_3e_t& r, relay_pkt_3f_t& out) {
            if (r.account_operation != vexnet::sign_in_token)
                return account_store_t::script_t::pass;
            out.result = vexnet_success;
            out.account_state = 1;
            out.reply_text_c = "ada";
            out.reply_text_a = "Lovelace, Ada";
            out.reply_block_a = base::shared_buffer_t::from_bytes("t", 1);
            out.reply_value_32 = 3600;
            return account_store_t::script_t::answer;
        });
    });
    conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t) {
        adapter_world_t w(f.conn.get());
        w.info.state = 1;
        w.info.token = base::shared_buffer_t::from_bytes("t", 1);
        w.ask(ipc::rt_account_info);
        ASSERT_TRUE(w.wait([&] { return w.sets > 0; }));
        EXPECT_EQ(w.info.text_b.length(), 0u) << "the shifted record is not stored";
    });
}

}  // namespace
}  // namespace service

namespace service {
namespace {

// A listener that keeps what it heard.
class heard_t : public quiver::object_t<account::i_account_listener_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == account::i_account_listener_t::iid || id == quiver::i_base_t::iid)
            return answer(static_cast<account::i_account_listener_t*>(this));
        return nullptr;
    }
    void account_on_login(int32_t status, const account::token_record_t& t) override {
        lines.push_back("login " + std::to_string(status) + " " + t.text_1.c_str());
        token = t.token;
    }
    void account_on_logout(int32_t status) override {
        lines.push_back("logout " + std::to_string(status));
    }
    void account_on_login_info(int32_t status, const account::login_info_record_t& r) override {
        lines.push_back("info " + std::to_string(status) + " " + std::to_string(r.state));
    }
    void account_on_reset_password(int32_t status) override {
        lines.push_back("reset " + std::to_string(status));
    }
    void account_on_register(int32_t status) override {
        lines.push_back("register " + std::to_string(status));
    }
    void account_on_token_refresh(int32_t status, const account::token_record_t& t) override {
        lines.push_back("refresh " + std::to_string(status) + " " + std::to_string(t.token.size()));
    }
    std::vector<std::string> lines;
    base::shared_buffer_t token;
};

// The adapter publishes the key's service object; a sign-in through it
// keeps the key's record and its refresh as a login over IPC would, and a
// refused refresh signs the key out.
TEST(account_adapter_t, publishes_a_bound_service_object_that_keeps_the_keys_record) {
    ::test::name_scope_t scope{"qxas"};
    base::set_custom_prefix(scope.text().c_str());
    quiver::register_interproc_apartment();
    relay_runner_t relay(settings(3600));
    register_at_relay(relay, "ada", "pw");
    conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t) {
        adapter_world_t w(f.conn.get(), true, true);
        ASSERT_TRUE(w.wait([&] { return bool(w.adapter->service_object()); }));
        quiver::iface_ptr_t<account::account_service_object_t> object = w.adapter->service_object();
        EXPECT_TRUE(object->bound());
        object->client().set_request_timeout(3000);
        quiver::iface_ptr_t<heard_t> heard(new heard_t());
        const account::listener_ptr_t listener(heard.peek());

        object->account_login("ada", "wrong", listener);
        ASSERT_EQ(heard->lines.size(), 1u);
        EXPECT_EQ(heard->lines[0], "login 4 ");
        EXPECT_TRUE(w.info.empty());

        object->account_login("ada", "pw", listener);
        ASSERT_EQ(heard->lines.size(), 2u);
        EXPECT_EQ(heard->lines[1], "login 0 ada");
        EXPECT_EQ(w.info.state, 1u);
        EXPECT_TRUE(w.info.token.equals(heard->token));
        ASSERT_TRUE(w.wait([&] { return w.adapter->refresh_running(); }));
        EXPECT_EQ(w.adapter->last_refresh_ms(), 3600u * 800);

        object->account_get_login_info(w.info.token, listener);
        EXPECT_EQ(heard->lines.back(), "info 0 1");

        const base::shared_buffer_t first = w.info.token;
        object->account_refresh_token(listener);
        EXPECT_EQ(heard->lines.back(), "refresh 0 32");
        EXPECT_FALSE(w.info.token.equals(first));
        EXPECT_EQ(w.info.state, 1u);

        relay.call([](relay::server_t& s) { s.accounts().revoke_tokens("ada"); });
        object->account_refresh_token(listener);
        EXPECT_EQ(heard->lines.back(), "refresh 4 0");
        // Signed out with the token gone; the account's texts stay.
        EXPECT_EQ(w.info.state, 0u);
        EXPECT_EQ(w.info.token.size(), 0u);
        ASSERT_TRUE(w.wait([&] { return !w.adapter->refresh_running(); }));

        object->account_logout({}, listener);
        EXPECT_EQ(heard->lines.back(), "logout 0");
    });
}

TEST(account_adapter_t, without_the_framework_no_service_object_is_made) {
    relay_runner_t relay(settings(3600));
    conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t) {
        adapter_world_t w(f.conn.get());
        ASSERT_TRUE(::test::run_until_idle());
        EXPECT_FALSE(w.adapter->service_object());
    });
}

}  // namespace
}  // namespace service
