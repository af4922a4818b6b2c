// The account client of a GUI process: observers, the notifications a
// changed account brings, the routing of the service's answers, the
// requests it builds and the remembered user.
#include "account/account_client.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prot/packet_sink.h"
#include "tests/account/account_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace account {
namespace {

// Records every call as "<observer name>:<call>".
struct recorder_t : account_observer_t {
    recorder_t(std::vector<std::string>& log, std::string name) : log_(log), name_(name) {}
    void note(const std::string& what) { log_.push_back(name_ + ":" + what); }
    void on_login(result_t r, const base::string_t& a) override {
        note(std::string("login ") + r.to_name().c_str() + " " + a.c_str());
    }
    void on_account_info(result_t, const base::string_t& a, const base::string_t& plan,
                         const base::string_t&, const base::string_t&) override {
        note(std::string("info ") + a.c_str() + "/" + plan.c_str());
    }
    void on_logout(result_t, const base::string_t&) override { note("logout"); }
    void on_register(result_t, const base::string_t&) override { note("register"); }
    void on_request_login(result_t, uint8_t method, const base::string_t& provider,
                          const base::string_t&) override {
        note("request_login " + std::to_string(method) + " " + provider.c_str());
    }
    void on_user_action(const base::ref_ptr_t<user_action_answer_t>& a) override {
        note("user_action " + std::to_string(a->actions().size()));
    }
    void on_otp_setup(result_t) override { note("otp_setup"); }
    void on_otp_remove(result_t) override { note("otp_remove"); }
    void on_auth_methods_changed() override { note("methods"); }

    std::vector<std::string>& log_;
    std::string name_;
};

// The requests sent, kept whole.
struct sink_t : prot::packet_sink_t, prot::packet_source_t {
    void send(const prot::packet_t& packet, uint8_t send_class, int32_t channel) override {
        auto& r = dynamic_cast<const ipc::ipc_account_request_pkt_t&>(packet);
        sent.emplace_back(new ipc::ipc_account_request_pkt_t(r));
        classes.push_back(send_class);
        channels.push_back(channel);
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    void subscribe(const base::prot::packet_handler_t& h) override { types.push_back(h.type()); }
    void unsubscribe(const base::prot::packet_handler_t&) override { ++unsubscribed; }
    std::vector<base::ref_ptr_t<ipc::ipc_account_request_pkt_t>> sent;
    std::vector<uint8_t> classes;
    std::vector<int32_t> channels;
    std::vector<uint32_t> types;
    int unsubscribed = 0;
};

struct client_fixture_t {
    ::test::temp_dir_t dir;
    std::unique_ptr<test::user_config_t> config = test::user_store(dir.file("user.conf"));
    account_info_cache_client_t client{config->store()};
    std::vector<std::string> log;
};

account_info_t signed_in(const char* name) {
    account_info_t info;
    info.state = 1;
    info.text_a = name;
    info.plan = "pro";
    info.token = base::shared_buffer_t::from_bytes("\x09\x08", 2);
    return info;
}

TEST(account_info_cache_client_t, observers_get_ids_once_and_the_current_account) {
    client_fixture_t f;
    f.client.cache().set_account_info(signed_in("ada"));
    recorder_t a(f.log, "a"), b(f.log, "b");
    EXPECT_EQ(f.client.add_observer(&a), 1u);
    EXPECT_EQ(f.client.add_observer(&a), 1u) << "the same observer keeps its id";
    EXPECT_EQ(f.log, std::vector<std::string>{"a:info ada/Pro"}) << "told once";
    f.client.remove_observer(1);
    f.client.remove_observer(42);
    EXPECT_EQ(f.client.add_observer(&b), 2u) << "ids are not given twice";
}

TEST(account_info_cache_client_t, a_changed_account_is_told_in_observer_order) {
    client_fixture_t f;
    recorder_t a(f.log, "a"), b(f.log, "b");
    f.client.add_observer(&a);
    f.client.add_observer(&b);
    f.log.clear();
    f.client.cache().set_account_info(signed_in("ada"));
    EXPECT_EQ(f.log, (std::vector<std::string>{"a:info ada/Pro", "b:info ada/Pro",
                                               "a:login vexnet_success ada",
                                               "b:login vexnet_success ada"}));
    EXPECT_TRUE(f.client.is_logged_in());
    EXPECT_EQ(f.client.get_token().size(), 2u);
    f.log.clear();
    f.client.cache().set_account_info(account_info_t());
    EXPECT_EQ(f.log, (std::vector<std::string>{"a:info /", "b:info /", "a:logout", "b:logout"}));
    f.log.clear();
    account_info_t registered = signed_in("bob");
    registered.state = 2;
    f.client.cache().set_account_info(registered);
    EXPECT_EQ(f.log.back(), "b:register");
    f.log.clear();
    f.client.cache().set_auth_methods({1, 99, 3});
    EXPECT_EQ(f.log, (std::vector<std::string>{"a:methods", "b:methods"}));
    EXPECT_EQ(f.client.get_login_methods(), (std::vector<uint8_t>{1, 0, 3}));
}

TEST(account_info_cache_client_t, answers_reach_the_observer_that_asked) {
    client_fixture_t f;
    std::vector<std::unique_ptr<recorder_t>> observers;
    for (int i = 1; i <= 8; ++i) {
        observers.push_back(std::make_unique<recorder_t>(f.log, std::to_string(i)));
        f.client.add_observer(observers.back().get());
    }
    f.client.remove_observer(8);
    const struct {
        const char* name;
        uint8_t kind;
        uint32_t number;
        size_t calls;       // observer calls
        const char* first;  // the first of them
        bool warned;        // an unknown observer
    } cases[] = {
        {"login for 7", ipc::rt_login, 7, 1, "7:login vexnet_auth_denied ada", false},
        {"login for all", ipc::rt_login, 0, 7, "1:login vexnet_auth_denied ada", false},
        {"login for nobody", ipc::rt_login, 9, 0, "", true},
        {"login for a removed observer", ipc::rt_login, 8, 0, "", true},
        {"otp removal for 3 reaches all", ipc::rt_request_otp_remove, 3, 7, "1:otp_remove", false},
        {"otp set-up for 3 reaches all", ipc::rt_provide_otp_setup, 3, 7, "1:otp_setup", false},
        {"request login for 2", ipc::rt_request_login, 2, 1, "2:request_login 23 gh", false},
        {"user actions for 4", ipc::rt_user_action_req, 4, 1, "4:user_action 2", false},
        {"refresh answers are no kind of answer", ipc::rt_refresh_token, 0, 0, "", false},
        {"unknown kind", 200, 0, 0, "", false},
        {"no kind", ipc::rt_invalid, 0, 0, "", false},
        {"abort", ipc::rt_abort, 0, 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.log.clear();
        ::test::trace_capture_t trace;
        ipc::ipc_account_answer_pkt_t answer(c.kind);
        answer.number = c.number;
        answer.result = vexnet_auth_denied;
        answer.text_1 = "ada";
        answer.byte_value = 23;
        answer.text_7 = "gh";
        answer.records.resize(2);
        f.client.on_answer(answer);
        ASSERT_EQ(f.log.size(), c.calls);
        if (c.calls) {
            EXPECT_EQ(f.log.front(), c.first);
        }
        EXPECT_EQ(trace.contains("not registered"), c.warned);
    }
}

// The tray writes the account in its own process; this one learns of it
// from the service's notice alone, once per change.
TEST(account_info_cache_client_t, the_change_notice_reads_another_process_write) {
    client_fixture_t f;
    auto tray = test::user_store(f.dir.file("user.conf"));
    account_info_cache_t tray_cache(tray->store(), nullptr);
    recorder_t a(f.log, "a");
    f.client.add_observer(&a);
    f.log.clear();
    tray_cache.set_account_info(signed_in("ada"));
    EXPECT_TRUE(f.log.empty()) << "another process's write is not seen without the notice";
    EXPECT_FALSE(f.client.is_logged_in());

    f.client.on_account_changed();
    EXPECT_EQ(f.log, (std::vector<std::string>{"a:info ada/Pro", "a:login vexnet_success ada"}));
    EXPECT_TRUE(f.client.is_logged_in());
    f.log.clear();
    f.client.on_account_changed();
    EXPECT_TRUE(f.log.empty()) << "a notice without a change tells nothing";

    tray_cache.set_account_info(account_info_t());
    f.client.on_account_changed();
    EXPECT_EQ(f.log, (std::vector<std::string>{"a:info /", "a:logout"}));
}

TEST(account_info_cache_client_t, requests_carry_their_fields_and_the_token) {
    client_fixture_t f;
    sink_t sink;
    f.client.send_logout();  // without a channel: nothing, no crash
    f.client.set_channel(&sink, &sink);
    EXPECT_EQ(sink.types, (std::vector<uint32_t>{0x65, 0x74}));
    f.client.cache().set_account_info(signed_in("ada"));

    f.client.send_login(5, "ada", "pw", "org", "gh", "123456");
    f.client.send_logout();
    f.client.send_request_otp_remove(2);
    f.client.send_register(3, "bob", "pw2", "Bob", "B", true, 0x04, {"1", "2", "3", "4"}, 9,
                           {{"k", "v"}});
    f.client.send_refresh_token();
    ASSERT_EQ(sink.sent.size(), 5u);
    EXPECT_EQ(sink.classes, (std::vector<uint8_t>{3, 3, 3, 3, 3}));
    EXPECT_EQ(sink.channels, (std::vector<int32_t>{-1, -1, -1, -1, -1}));

    const ipc::ipc_account_request_pkt_t& login = *sink.sent[0];
    EXPECT_EQ(login.kind, ipc::rt_login);
    EXPECT_EQ(login.number, 5u);
    EXPECT_STREQ(login.text_a.c_str(), "ada");
    EXPECT_STREQ(login.text_b.c_str(), "pw");
    EXPECT_STREQ(login.text_e.c_str(), "org");
    EXPECT_STREQ(login.text_f.c_str(), "gh");
    EXPECT_STREQ(login.text_g.c_str(), "123456");
    for (size_t i : {1u, 2u})
        EXPECT_TRUE(sink.sent[i]->data.equals(signed_in("").token)) << "the cache's token";
    const ipc::ipc_account_request_pkt_t& reg = *sink.sent[3];
    EXPECT_EQ(reg.kind, ipc::rt_register);
    EXPECT_EQ(reg.data.size(), 32u) << "random bytes of the user interface";
    EXPECT_STREQ(reg.extra_4.c_str(), "4");
    EXPECT_TRUE(reg.flag);
    EXPECT_EQ(reg.value, 9u);
    EXPECT_FALSE(reg.text_j.empty()) << "a language";
    EXPECT_EQ(sink.sent[4]->kind, ipc::rt_refresh_token);

    f.client.set_channel(nullptr, nullptr);
    EXPECT_EQ(sink.unsubscribed, 2) << "both handlers go";
}

TEST(account_info_cache_client_t, the_remembered_user) {
    const struct {
        const char* setting;  // null: missing from every layer
        bool kept;
    } cases[] = {{"0", false}, {"abc", false}, {"", false}, {nullptr, false},
                 {"1", true},  {"#1", true},   {"2", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(missing)");
        ::test::temp_dir_t dir;
        // Without the built-in table the key can be missing.
        app::config_store_t store;
        store.add_file_layer(app::config_layer_user, dir.file("user.conf").c_str(), true);
        if (c.setting) {
            ASSERT_TRUE(store.set(app::config_layer_user, "qx.account.remember_user", c.setting));
        }
        account_info_cache_client_t client(store);
        client.remember_user("ada");
        EXPECT_STREQ(client.remembered_user().c_str(), c.kept ? "ada" : "");
        base::string_t stored;
        const bool written = static_cast<base::config_store_t&>(store).get_from(
            app::config_layer_user, "qx.account.recent_logged_in_user", stored, nullptr, nullptr);
        EXPECT_EQ(written, c.kept);
    }
}

}  // namespace
}  // namespace account
