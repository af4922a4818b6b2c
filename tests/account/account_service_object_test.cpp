// The account service object's own behaviour around the relay: the
// notifications it posts, the provider it registers, its retries and what
// it writes for the relay's answers (an in-process relay with scripted
// answers).
#include "account/account_service.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quiver/executor.h"
#include "quiver/runtime.h"
#include "relay/relay_codec.h"
#include "tests/quiver/recording_apartment.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"

namespace account {
namespace {

using quiver::iface_ptr_t;
using relay::account_store_t;
using vexnet::relay_pkt_3e_t;
using vexnet::relay_pkt_3f_t;

// A hub that notes what reached it, in order.
class hub_t final : public quiver::object_t<spine::i_notification_service_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == spine::i_notification_service_t::iid || id == quiver::iid_base)
            return answer(static_cast<spine::i_notification_service_t*>(this));
        return nullptr;
    }
    void notification_subscribe(const quiver::iid_t&,
                                const iface_ptr_t<spine::i_notification_subscriber_t>&) override {}
    void notification_unsubscribe(const quiver::iid_t&,
                                  const iface_ptr_t<spine::i_notification_subscriber_t>&) override {
    }
    void notification_register_provider(
        const quiver::iid_t& type, const iface_ptr_t<spine::i_notification_provider_t>&) override {
        events.push_back(std::string("register ") + name(type));
    }
    void notification_unregister_provider(
        const quiver::iid_t& type, const iface_ptr_t<spine::i_notification_provider_t>&) override {
        events.push_back(std::string("unregister ") + name(type));
    }
    void notify(const iface_ptr_t<quiver::i_base_t>& notification) override {
        auto value = quiver::query<quiver::i_custom_marshal_t>(notification);
        ASSERT_TRUE(value);
        const quiver::id_list_t ids = value->class_ids();
        events.push_back(std::string("notify ") + name(ids[0]));
        EXPECT_TRUE(ids[1] == iid_account_notification);
        EXPECT_TRUE(ids[2] == quiver::iid_value);
    }
    void request_notify(const quiver::iid_t&,
                        const iface_ptr_t<spine::i_notification_subscriber_t>&) override {}
    static const char* name(const quiver::iid_t& id) {
        if (id == iid_login_notification)
            return "login";
        if (id == iid_logout_notification)
            return "logout";
        return "other";
    }
    std::vector<std::string> events;
};

class heard_t : public quiver::object_t<i_account_listener_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == i_account_listener_t::iid || id == quiver::i_base_t::iid)
            return answer(static_cast<i_account_listener_t*>(this));
        return nullptr;
    }
    void account_on_login(int32_t s, const token_record_t& t) override {
        add("login", s, t.token.size());
    }
    void account_on_logout(int32_t s) override { add("logout", s, 0); }
    void account_on_login_info(int32_t s, const login_info_record_t& r) override {
        add("info", s, r.state);
    }
    void account_on_reset_password(int32_t s) override { add("reset", s, 0); }
    void account_on_register(int32_t s) override { add("register", s, 0); }
    void account_on_token_refresh(int32_t s, const token_record_t& t) override {
        add("refresh", s, t.token.size());
    }
    void add(const char* what, int32_t status, size_t n) {
        lines.push_back(std::string(what) + " " + std::to_string(status) + " " + std::to_string(n));
    }
    std::vector<std::string> lines;
};

// The key's account record and what was done to it, in order.
struct store_t {
    account_info_t info;
    std::vector<std::string> events;
    iface_ptr_t<hub_t> hub{new hub_t()};
    bool has_cache = true;
    int reads = 0;

    account_service_env_t env() {
        account_service_env_t e;
        e.get_info = [this](account_info_t& out) {
            ++reads;
            out = info;
            return has_cache;
        };
        e.set_info = [this](const account_info_t& in, uint32_t) {
            info = in;
            events.push_back("info " + std::to_string(in.state) + " " +
                             std::to_string(in.token.size()));
        };
        e.set_methods = [this](const std::vector<uint8_t>& methods,
                               const std::vector<base::string_t>& providers) {
            std::string line = "methods";
            for (uint8_t m : methods)
                line += " " + std::to_string(m);
            events.push_back(line + " providers " + std::to_string(providers.size()));
        };
        e.find_notifications = [this] {
            return iface_ptr_t<spine::i_notification_service_t>(hub.peek());
        };
        return e;
    }
    void signed_in() {
        info.state = 1;
        info.text_a = "ada";
        info.token = base::shared_buffer_t::from_bytes("old-token", 9);
    }
};

size_t timers() {
    iface_ptr_t<quiver::i_executor_t> executor = quiver::get_runtime()->get_executor();
    return static_cast<quiver::executor_base_t*>(executor.peek())->core().timer_count();
}

// Unbound: the provider is registered by bind (even without a relay) and
// leaves with quit; sign-outs are told whatever the outcome, sign-ins only
// on success.
TEST(account_service_object_t, notifications_follow_the_outcomes_even_offline) {
    quiver::runtime_guard_t runtime;
    store_t store;
    store.signed_in();
    bool quitted = false;
    iface_ptr_t<account_service_object_t> object(new account_service_object_t(1000, store.env()));
    object->set_on_quit([&] { quitted = true; });
    object->bind(nullptr);
    ASSERT_TRUE(object->provider());
    object->account_refresh_token({});  // offline: the account stays signed in
    object->account_login("ada", "pw", {});
    object->account_logout({}, {});
    object->quit();
    EXPECT_TRUE(quitted);
    EXPECT_EQ(store.hub->events,
              (std::vector<std::string>{"register login", "register logout", "notify logout",
                                        "unregister login", "unregister logout"}));
}

// Each operation cancels its own pending retry first: failures in a row
// leave one timer each, and the loop runs the operation again.
TEST(account_service_object_t, failed_refreshes_and_look_ups_leave_one_retry_each) {
    quiver::runtime_guard_t runtime;
    store_t store;
    store.signed_in();
    iface_ptr_t<account_service_object_t> object(new account_service_object_t(1000, store.env()));
    object->account_refresh_token({});
    const uint64_t first = object->refresh_retry();
    EXPECT_NE(first, 0u);
    object->account_refresh_token({});
    EXPECT_NE(object->refresh_retry(), first);
    EXPECT_EQ(timers(), 1u);
    object->account_get_login_info(store.info.token, {});
    EXPECT_NE(object->login_info_retry(), 0u);
    EXPECT_EQ(timers(), 2u);

    // A handle of neither retry does nothing.
    const int reads = store.reads;
    EXPECT_EQ(object->on_timer(first, 600000), 0u);
    EXPECT_EQ(object->on_timer(0, 600000), 0u);
    EXPECT_EQ(store.reads, reads);
    EXPECT_EQ(timers(), 2u);

    // Fired by the loop: both run again (offline, so both fail again and
    // each leaves exactly one new retry).
    object->set_retry_interval_ms(1);
    object->account_refresh_token({});
    object->account_get_login_info(store.info.token, {});
    const uint64_t refresh = object->refresh_retry();
    const uint64_t look_up = object->login_info_retry();
    iface_ptr_t<quiver::i_executor_t> executor = quiver::get_runtime()->get_executor();
    EXPECT_TRUE(::test::wait_until([&] {
        executor->run_once(5);
        return object->refresh_retry() != refresh && object->login_info_retry() != look_up;
    }));
    EXPECT_EQ(timers(), 2u);
    EXPECT_EQ(store.info.state, 1u) << "unanswered look-ups keep the account";
    EXPECT_EQ(store.info.token.size(), 9u);
}

TEST(account_service_object_t, without_a_cache_a_refresh_does_nothing) {
    quiver::runtime_guard_t runtime;
    store_t store;
    store.has_cache = false;
    iface_ptr_t<heard_t> heard(new heard_t());
    iface_ptr_t<account_service_object_t> object(new account_service_object_t(1000, store.env()));
    object->account_refresh_token(listener_ptr_t(heard.peek()));
    EXPECT_EQ(object->refresh_retry(), 0u);
    EXPECT_TRUE(heard->lines.empty());
    EXPECT_TRUE(store.hub->events.empty());
}

// The class map's own factories make arriving notifications objects of
// this module, also after the module's default holders are registered
// again.
TEST(account_service_object_t, arriving_notifications_become_the_modules_objects) {
    account_module_register();
    register_account_notification_factories();
    account_module_register();
    for (const quiver::iid_t& id : {iid_login_notification, iid_logout_notification}) {
        iface_ptr_t<quiver::i_base_t> sent =
            quiver::get_global_factory_registry().find_class(id)->create();
        const quiver::test::bytes_t bytes = quiver::test::write_bytes(
            false, [&](quiver::i_message_writer_t& w) { w.write_interface(sent.peek(), id); });
        iface_ptr_t<quiver::i_base_t> arrived;
        quiver::test::make_reader(false, bytes)->read_interface(arrived);
        ASSERT_TRUE(arrived);
        EXPECT_FALSE(quiver::query<quiver::i_value_holder_t>(arrived)) << "not a default holder";
        EXPECT_TRUE(quiver::interface_cast(arrived.peek(), id));
        EXPECT_TRUE(quiver::interface_cast(arrived.peek(), iid_account_notification));
        EXPECT_EQ(quiver::query<quiver::i_custom_marshal_t>(arrived)->class_ids().count(), 3u);
    }
    EXPECT_TRUE(dynamic_cast<login_notification_t*>(static_cast<quiver::i_custom_marshal_t*>(
        quiver::query<quiver::i_custom_marshal_t>(
            quiver::get_global_factory_registry().find_class(iid_login_notification)->create())
            .peek())));
    quiver::get_global_factory_registry().unregister_class(iid_login_notification);
    quiver::get_global_factory_registry().unregister_class(iid_logout_notification);
}

// ---- Against the relay ------------------------------------------------------

relay::server_settings_t settings() {
    relay::server_settings_t s;
    s.accounts.iterations = account_store_t::min_iterations;
    s.accounts.token_lifetime_s = 20;
    return s;
}

// Answers every token refresh with `result`; the rest is the relay's own.
void script_refresh(relay::test::relay_runner_t& relay, result_t result) {
    relay.call([result](relay::server_t& s) {
        s.accounts().set_script([result](uint32_t, const relay_pkt_3e_t& r, relay_pkt_3f_t& out) {
            if (r.account_operation != vexnet::refresh_token_request)
                return account_store_t::script_t::pass;
            out.result = result;
            out.account_operation = vexnet::refresh_token_request;
            return account_store_t::script_t::answer;
        });
    });
}

// Runs `body` on a fiber with a framework runtime and an object bound to
// a relay connection that is online.
void with_object(relay::test::relay_runner_t& relay, store_t& store,
                 const std::function<void(account_service_object_t&)>& body) {
    relay::test::conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t) {
        quiver::runtime_guard_t runtime;
        iface_ptr_t<account_service_object_t> object(
            new account_service_object_t(1000, store.env()));
        object->bind(f.conn.get());
        body(*object.peek());
    });
}

TEST(account_service_object_relay, a_refused_refresh_signs_out_once_without_a_retry) {
    relay::test::relay_runner_t relay(settings());
    script_refresh(relay, vexnet_auth_denied);
    store_t store;
    store.signed_in();
    iface_ptr_t<heard_t> heard(new heard_t());
    with_object(relay, store, [&](account_service_object_t& object) {
        object.account_refresh_token(listener_ptr_t(heard.peek()));
        EXPECT_EQ(object.refresh_retry(), 0u);
    });
    EXPECT_EQ(heard->lines, std::vector<std::string>{"refresh 4 0"});
    EXPECT_EQ(store.info.state, 0u);
    EXPECT_EQ(store.info.token.size(), 0u);
    EXPECT_STREQ(store.info.text_a.c_str(), "ada") << "only the token and the state go";
    EXPECT_EQ(store.hub->events,
              (std::vector<std::string>{"register login", "register logout", "notify logout"}));
}

TEST(account_service_object_relay, unanswered_refreshes_keep_the_account_and_one_retry) {
    relay::test::relay_runner_t relay(settings());
    script_refresh(relay, vexnet_invalid_cert);  // code 4: timeout
    store_t store;
    store.signed_in();
    iface_ptr_t<heard_t> heard(new heard_t());
    with_object(relay, store, [&](account_service_object_t& object) {
        object.account_refresh_token(listener_ptr_t(heard.peek()));
        object.account_refresh_token(listener_ptr_t(heard.peek()));
        EXPECT_NE(object.refresh_retry(), 0u);
        EXPECT_EQ(timers(), 1u);
    });
    EXPECT_EQ(heard->lines, (std::vector<std::string>{"refresh 3 0", "refresh 3 0"}));
    EXPECT_EQ(store.info.state, 1u);
    EXPECT_EQ(store.info.token.size(), 9u);
    EXPECT_EQ(store.hub->events.size(), 2u) << "registrations only: no sign-out";
}

// An unknown token: the relay asks for a sign-in. The methods and
// providers are stored before the record is emptied.
TEST(account_service_object_relay, a_look_up_that_needs_a_sign_in_stores_the_methods_first) {
    relay::test::relay_runner_t relay(settings());
    store_t store;
    store.signed_in();
    iface_ptr_t<heard_t> heard(new heard_t());
    with_object(relay, store, [&](account_service_object_t& object) {
        object.account_get_login_info(store.info.token, listener_ptr_t(heard.peek()));
        EXPECT_EQ(object.login_info_retry(), 0u);
    });
    EXPECT_EQ(store.events, (std::vector<std::string>{"methods 1 3 providers 0", "info 0 0"}));
    EXPECT_EQ(heard->lines, std::vector<std::string>{"info 9 0"});
}

std::string hex_of(const base::shared_buffer_t& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < bytes.size(); ++i) {
        out += digits[bytes.data()[i] >> 4];
        out += digits[bytes.data()[i] & 15];
    }
    return out;
}

// A whole account through the object: registered, signed in (a sign-in
// notification, the token to the listener and the record), signed out.
// Neither the password nor the token reaches a log line.
TEST(account_service_object_relay, sign_in_and_out_reach_the_record_listener_and_hub) {
    relay::test::relay_runner_t relay(settings());
    store_t store;
    iface_ptr_t<heard_t> heard(new heard_t());
    ::test::trace_capture_t trace;
    base::shared_buffer_t token;
    with_object(relay, store, [&](account_service_object_t& object) {
        object.account_register("ada", "correct horse", "Ada", "Lovelace", false,
                                listener_ptr_t(heard.peek()));
        object.account_login("ada", "wrong", listener_ptr_t(heard.peek()));
        object.account_login("ada", "correct horse", listener_ptr_t(heard.peek()));
        EXPECT_EQ(store.info.state, 1u);
        EXPECT_STREQ(store.info.text_a.c_str(), "ada");
        token = base::shared_buffer_t::clone(store.info.token);
        object.account_logout(store.info.token, listener_ptr_t(heard.peek()));
    });
    ASSERT_EQ(token.size(), 32u);
    EXPECT_GT(trace.count("account_service"), 0u) << "the failed sign-in was logged";
    EXPECT_FALSE(trace.contains("correct horse"));
    EXPECT_FALSE(trace.contains(hex_of(token)));
    EXPECT_FALSE(trace.contains(std::string(reinterpret_cast<const char*>(token.data()), 8)));
    EXPECT_EQ(heard->lines,
              (std::vector<std::string>{"register 0 0", "login 4 0", "login 0 32", "logout 0 0"}));
    EXPECT_TRUE(store.info.empty());
    EXPECT_EQ(store.hub->events, (std::vector<std::string>{"register login", "register logout",
                                                           "notify login", "notify logout"}));
}

}  // namespace
}  // namespace account
