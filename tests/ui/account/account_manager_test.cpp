// The account manager of a GUI process over a mailbox channel in memory:
// the test plays the service, delivering answers as wire bytes through the
// decoders the manager subscribed and reading back what it sent.
#include "ui/account/account_manager.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "app/frontend/wol_editor.h"
#include "ipc/ipc_packets.h"
#include "ipc/message_packets.h"
#include "ipc/service_packets.h"
#include "tests/account/account_store.h"
#include "tests/prot/packet_wire.h"
#include "tests/support/temp_dir.h"

namespace account {
namespace {

using ::test::bytes_t;

struct counter_t : account_change_observer_t {
    void on_account_changed() override { ++calls; }
    int calls = 0;
};

struct online_recorder_t : online_status_observer_t {
    void on_online_states(result_t r, const online_states_t& s) override {
        results.push_back(r);
        answers.push_back(s);
    }
    std::vector<result_t> results;
    std::vector<online_states_t> answers;
};

struct value_recorder_t : value_request_observer_t {
    void on_value(uint64_t v) override { values.push_back(v); }
    std::vector<uint64_t> values;
};

struct id_list_recorder_t : id_list_observer_t {
    void on_id_list_done() override { ++done; }
    int done = 0;
};

struct peer_recorder_t : peer_observer_t {
    void on_peer_info(result_t, const vexnet::peer_info_t&, const vexnet::address_t&) override {
        ++infos;
    }
    void on_peer_text(result_t, const base::string_t& text) override {
        texts.push_back(text.c_str());
    }
    int infos = 0;
    std::vector<std::string> texts;
};

struct pair_recorder_t : pair_answer_observer_t {
    void on_pair_answer(const base::string_t& a, const base::string_t& b, uint8_t flag,
                        uint32_t number) override {
        answers.push_back(std::string(a.c_str()) + "|" + b.c_str() + "|" + std::to_string(flag) +
                          "|" + std::to_string(number));
    }
    std::vector<std::string> answers;
};

struct connector_recorder_t : connector_listener_t {
    void on_connector_record(const vexnet::connector_address_record_t& r) override {
        records.push_back(r);
    }
    std::vector<vexnet::connector_address_record_t> records;
};

// Counts the connection results the role's hook sees.
class test_manager_t : public account_manager_t {
public:
    using account_manager_t::account_manager_t;
    std::vector<result_t> results;

protected:
    void on_connector_result(result_t r) override { results.push_back(r); }
};

struct manager_fixture_t {
    ::test::temp_dir_t dir;
    std::unique_ptr<account::test::user_config_t> config =
        account::test::user_store(dir.file("user.conf"));
    ::test::memory_parent_t service;
    test_manager_t manager{config->store()};

    manager_fixture_t() { manager.subscribe_handlers(service, service); }
    void set(const char* key, const char* value) {
        ASSERT_TRUE(config->store().set_text(app::config_layer_user, key, value)) << key;
    }
    void deliver(const prot::packet_t& packet) { service.deliver(::test::wire_of(packet)); }
    // The account the client would read after the service wrote it.
    void client_account(uint32_t state) {
        account_info_t info;
        info.state = state;
        info.text_a = "ada";
        manager.account_client().cache().set_account_info(info);
    }
    // The packets sent, each decoded as P (the type byte checked).
    template <typename P>
    std::vector<P> sent_as() {
        std::vector<P> out;
        for (const bytes_t& wire : service.sent) {
            if (wire.empty() || wire[0] != P::type_code)
                continue;
            P p;
            EXPECT_TRUE(::test::read_body(bytes_t(wire.begin() + 1, wire.end()), p));
            out.push_back(p);
        }
        return out;
    }
    std::vector<uint8_t> sent_codes() const {
        std::vector<uint8_t> codes;
        for (const bytes_t& wire : service.sent)
            codes.push_back(wire.empty() ? 0 : wire[0]);
        return codes;
    }
};

TEST(account_manager_t, switching_accounts_off_tells_only_when_someone_was_signed_in) {
    const struct {
        const char* name;
        uint32_t state;
        const char* feature;
        int passes;
        uint32_t state_after;
    } cases[] = {
        {"signed in, switched off", 1, "false", 1, 0},
        {"registered, switched off", 2, "false", 0, 0},
        {"signed in, switched on again", 1, "true", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager_fixture_t f;
        f.client_account(c.state);
        f.deliver(ipc::ipc_account_changed_pkt_t());
        ASSERT_EQ(f.manager.current_account_info()->info().state, c.state);
        counter_t counter;
        f.manager.add_observer(&counter);
        f.set(account_manager_t::feature_key, c.feature);
        EXPECT_EQ(counter.calls, c.passes);
        EXPECT_EQ(f.manager.current_account_info()->info().state, c.state_after);
    }
}

TEST(account_manager_t, switched_on_again_the_account_waits_for_the_next_notice) {
    manager_fixture_t f;
    f.set(account_manager_t::feature_key, "false");
    f.client_account(1);
    counter_t counter;
    f.manager.add_observer(&counter);
    f.set(account_manager_t::feature_key, "true");
    EXPECT_EQ(counter.calls, 0);
    EXPECT_EQ(f.manager.current_account_info()->info().state, 0u);
    f.deliver(ipc::ipc_account_changed_pkt_t());
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(f.manager.current_account_info()->info().state, 1u);
}

TEST(account_manager_t, a_notice_with_accounts_off_installs_an_empty_account_and_tells_all) {
    manager_fixture_t f;
    f.client_account(1);
    f.set(account_manager_t::feature_key, "false");
    EXPECT_EQ(f.manager.account_info_cache(), nullptr) << "the client exists but is hidden";
    counter_t a, b;
    f.manager.add_observer(&a);
    f.manager.add_observer(&b);
    f.manager.add_observer(&a);
    const auto before = f.manager.current_account_info();
    f.deliver(ipc::ipc_account_changed_pkt_t());
    const auto after = f.manager.current_account_info();
    EXPECT_NE(before.get(), after.get()) << "a new holder";
    EXPECT_EQ(after->info().state, 0u);
    EXPECT_EQ(a.calls, 1) << "added twice, told once";
    EXPECT_EQ(b.calls, 1);
    f.manager.remove_observer(&a);
    f.deliver(ipc::ipc_account_changed_pkt_t());
    EXPECT_EQ(a.calls, 1) << "one remove removes it";
    EXPECT_EQ(b.calls, 2);
}

TEST(account_manager_t, a_held_account_stays_readable_after_it_is_replaced) {
    manager_fixture_t f;
    f.client_account(1);
    f.deliver(ipc::ipc_account_changed_pkt_t());
    base::ref_ptr_t<shared_account_info_t> held = f.manager.current_account_info();
    f.client_account(0);
    f.deliver(ipc::ipc_account_changed_pkt_t());
    EXPECT_EQ(held->info().state, 1u);
    EXPECT_EQ(held->info().text_a, "ada");
    EXPECT_EQ(f.manager.current_account_info()->info().state, 0u);
    EXPECT_EQ(f.manager.get_account_info().logged_in, 0u);
    EXPECT_EQ(f.manager.account_info_cache(), &f.manager.account_client());
}

TEST(account_manager_t, pair_queries_go_out_only_while_someone_listens) {
    manager_fixture_t f;
    f.manager.send_pair_query("pic.png", "/tmp/x");
    EXPECT_TRUE(f.service.sent.empty());
    pair_recorder_t r;
    f.manager.add_pair_observer(&r);
    f.manager.add_pair_observer(&r);
    f.manager.send_pair_query("pic.png", "/tmp/x");
    const auto sent = f.sent_as<ipc::ipc_pkt_3d_t>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "pic.png");
    EXPECT_EQ(sent[0].second, "/tmp/x");
    ipc::ipc_pkt_3e_t answer;
    answer.file_name = "pic.png";
    answer.folder = "/tmp/x";
    answer.state = ipc::ipc_pkt_3e_t::state_finished;
    answer.number = 9;
    answer.data = base::shared_buffer_t::from_bytes("zz", 2);
    f.deliver(answer);
    EXPECT_EQ(r.answers, std::vector<std::string>{"pic.png|/tmp/x|1|9"});
    f.manager.remove_pair_observer(&r);
    f.deliver(answer);
    EXPECT_EQ(r.answers.size(), 1u);
}

TEST(account_manager_t, value_answers_reach_their_observer_once_and_late_ones_are_dropped) {
    manager_fixture_t f;
    value_recorder_t a, b;
    const uint32_t a1 = f.manager.request_value(&a);
    const uint32_t a2 = f.manager.request_value(&a);
    const uint32_t b1 = f.manager.request_value(&b);
    EXPECT_NE(a1, a2);
    EXPECT_NE(a2, b1);
    const auto sent = f.sent_as<ipc::ipc_pkt_57_t>();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].request, a1);
    EXPECT_EQ(sent[2].request, b1);

    f.manager.cancel_value_requests(&a);
    f.deliver(ipc::ipc_pkt_58_t(a1, 11));
    f.deliver(ipc::ipc_pkt_58_t(a2, 12));
    f.deliver(ipc::ipc_pkt_58_t(b1, 13));
    f.deliver(ipc::ipc_pkt_58_t(b1, 14));
    f.deliver(ipc::ipc_pkt_58_t(777, 15));
    EXPECT_TRUE(a.values.empty()) << "cancelled";
    EXPECT_EQ(b.values, std::vector<uint64_t>{13}) << "answered once";
}

TEST(account_manager_t, the_server_time_is_a_value_request) {
    struct listener_t : ui::server_time_listener_t {
        void on_server_time(uint64_t ms) override { times.push_back(ms); }
        std::vector<uint64_t> times;
    } one, two;
    manager_fixture_t f;
    f.manager.request_server_time(&one);
    f.manager.request_server_time(&two);
    const auto sent = f.sent_as<ipc::ipc_pkt_57_t>();
    ASSERT_EQ(sent.size(), 2u);
    f.manager.cancel_server_time(&two);
    f.deliver(ipc::ipc_pkt_58_t(sent[1].request, 2000));
    f.deliver(ipc::ipc_pkt_58_t(sent[0].request, 1000));
    EXPECT_EQ(one.times, std::vector<uint64_t>{1000});
    EXPECT_TRUE(two.times.empty());
}

TEST(account_manager_t, id_lists_share_the_request_counter) {
    manager_fixture_t f;
    id_list_recorder_t r;
    const uint32_t posted = f.manager.post_id_list({1, 2});
    const uint32_t sent_id = f.manager.send_id_list({0x0102030405060708ull}, &r);
    EXPECT_EQ(sent_id, posted + 1);
    const uint32_t value = f.manager.request_value(nullptr);
    EXPECT_EQ(value, sent_id + 1) << "value requests draw from the same counter";
    const auto sent = f.sent_as<ipc::svc_id_list_pkt_t>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].flag, 1u);
    EXPECT_EQ(sent[1].flag, 0u);
    EXPECT_EQ(sent[1].ids, std::vector<uint64_t>{0x0102030405060708ull});
    f.deliver(ipc::svc_account_value_pkt_t(posted));
    EXPECT_EQ(r.done, 0) << "a posted list has no observer";
    f.deliver(ipc::svc_account_value_pkt_t(sent_id));
    f.deliver(ipc::svc_account_value_pkt_t(sent_id));
    EXPECT_EQ(r.done, 1);
    const uint32_t cancelled = f.manager.send_id_list({3}, &r);
    f.manager.cancel_id_list_requests(&r);
    f.deliver(ipc::svc_account_value_pkt_t(cancelled));
    EXPECT_EQ(r.done, 1);
}

TEST(account_manager_t, peer_observers_may_be_added_twice_and_leave_at_once) {
    manager_fixture_t f;
    peer_recorder_t r;
    f.manager.add_peer_observer(&r);
    f.manager.add_peer_observer(&r);
    f.deliver(ipc::ipc_pkt_1c_t());
    EXPECT_EQ(r.infos, 2);
    f.deliver(ipc::ipc_pkt_30_t(vexnet_success, "bob@home"));
    EXPECT_EQ(r.texts, (std::vector<std::string>{"bob@home", "bob@home"}));
    f.manager.remove_peer_observer(&r);
    f.deliver(ipc::ipc_pkt_1c_t());
    EXPECT_EQ(r.infos, 2);
}

TEST(account_manager_t, peer_notices_carry_their_kind_and_number) {
    manager_fixture_t f;
    f.manager.peer_notice_text("alice");
    f.manager.peer_notice_start(5);
    f.manager.peer_notice_stop(6);
    f.manager.peer_notice_shown(7);
    f.manager.peer_notice_hidden(8);
    f.manager.peer_notice_5(9);
    const auto sent = f.sent_as<ipc::ipc_pkt_1b_t>();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].op, 0u);
    EXPECT_EQ(sent[0].alias, "alice");
    for (uint32_t i = 1; i < 6; ++i) {
        EXPECT_EQ(sent[i].op, i);
        EXPECT_EQ(sent[i].client_id, i + 4);
        EXPECT_EQ(sent[i].options.size(), 0u);
    }
    f.manager.send_service_text("hello");
    f.manager.send_desktop_user_flag(true, 1000);
    ASSERT_EQ(f.sent_as<ipc::ipc_pkt_2f_t>().size(), 1u);
    const auto flag = f.sent_as<ipc::ipc_pkt_12_t>();
    ASSERT_EQ(flag.size(), 1u);
    EXPECT_EQ(flag[0].command, 3u);
    EXPECT_EQ(flag[0].argument, 1u);
    EXPECT_EQ(flag[0].value, 1000u);
}

TEST(account_manager_t, a_quiet_connector_report_is_kept_for_the_next_listener) {
    manager_fixture_t f;
    vexnet::connector_address_record_t record;
    record.state = 3;
    record.method = "relay";
    f.deliver(ipc::ipc_pkt_59_t(ipc::ipc_pkt_59_t::op_subscribe, record));
    EXPECT_EQ(f.manager.connector_record(), record);
    EXPECT_EQ(f.manager.results.size(), 1u) << "the role's hook hears every report";

    connector_recorder_t r;
    f.manager.set_connector_listener(&r);
    ASSERT_EQ(r.records.size(), 1u) << "told the last record at once";
    EXPECT_EQ(r.records[0], record);
    EXPECT_EQ(f.sent_as<ipc::ipc_pkt_59_t>().size(), 1u) << "subscribed at the service";

    record.stage = 2;
    f.deliver(ipc::ipc_pkt_59_t(ipc::ipc_pkt_59_t::op_state, record));
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[1].stage, 2u);
    f.manager.set_connector_listener(nullptr);
    f.deliver(ipc::ipc_pkt_59_t(ipc::ipc_pkt_59_t::op_state, record));
    EXPECT_EQ(r.records.size(), 2u);
    const auto sent = f.sent_as<ipc::ipc_pkt_59_t>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].op, ipc::ipc_pkt_59_t::op_unsubscribe);
}

TEST(account_manager_t, client_configuration_is_acknowledged_unless_its_revision_is_wrong) {
    manager_fixture_t f;
    bytes_t wire = ::test::wire_of(ipc::ipc_pkt_62_t());
    ASSERT_GE(wire.size(), 2u);
    bytes_t wrong = wire;
    wrong[1] = 1;  // the revision byte that opens the body
    f.service.deliver(wrong);
    EXPECT_TRUE(f.service.sent.empty()) << "dropped before the handler";
    f.service.deliver(wire);
    EXPECT_EQ(f.sent_codes(), std::vector<uint8_t>{0x63});
}

TEST(account_manager_t, online_states_keep_one_entry_per_client) {
    manager_fixture_t f;
    online_recorder_t r;
    f.manager.add_online_observer(&r);
    ipc::ipc_pkt_27_t states;
    states.result = vexnet_success;
    states.states = {{5, 1}, {7, 2}, {5, 2}};
    f.deliver(states);
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0], (online_states_t{{5, 2}, {7, 2}}));
}

TEST(account_manager_t, watching_with_the_setting_off_answers_here) {
    for (const char* setting : {"0", "", "x", "#0"}) {
        SCOPED_TRACE(setting);
        manager_fixture_t f;
        f.set(online_status_watch_t::switch_key, setting);
        online_recorder_t a, b;
        f.manager.add_online_observer(&a);
        f.manager.add_online_observer(&b);
        f.manager.watch_online_status({5, 7, 5}, &a);
        EXPECT_TRUE(f.service.sent.empty());
        for (online_recorder_t* r : {&a, &b}) {
            ASSERT_EQ(r->answers.size(), 1u);
            EXPECT_EQ(r->results[0], result_success);
            EXPECT_EQ(r->answers[0], (online_states_t{{5, 3}, {7, 3}}));
        }
    }
}

TEST(account_manager_t, watching_with_the_setting_on_asks_the_service) {
    for (const char* setting : {"1000", "7", "#3e8"}) {
        SCOPED_TRACE(setting);
        manager_fixture_t f;
        f.set(online_status_watch_t::switch_key, setting);
        online_recorder_t a, b;
        f.manager.add_online_observer(&a);
        f.manager.add_online_observer(&b);
        f.manager.watch_online_status({5, 7, 5}, &b);
        const auto sent = f.sent_as<ipc::ipc_pkt_26_t>();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].client_ids, (std::vector<uint32_t>{5, 7, 5}));
        EXPECT_EQ(sent[0].param, f.manager.online_watch().tag_of(&b));
        EXPECT_NE(sent[0].param, 0u);
        EXPECT_NE(sent[0].param, f.manager.online_watch().tag_of(&a));
        EXPECT_TRUE(a.answers.empty());
    }
}

TEST(account_manager_t, unwatching_forgets_only_a_registered_observer) {
    manager_fixture_t f;
    online_recorder_t never, once;
    f.manager.unwatch_online_status(&never);
    EXPECT_TRUE(f.service.sent.empty());
    f.manager.add_online_observer(&once);
    const uint64_t tag = f.manager.online_watch().tag_of(&once);
    f.manager.unwatch_online_status(&once);
    const auto sent = f.sent_as<ipc::ipc_pkt_26_t>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param, tag);
    EXPECT_TRUE(sent[0].client_ids.empty());
    f.manager.add_online_observer(&once);
    EXPECT_NE(f.manager.online_watch().tag_of(&once), tag) << "tags are never reused";
    f.manager.watch_online_status({1}, &never);
    EXPECT_EQ(f.sent_as<ipc::ipc_pkt_26_t>().size(), 1u) << "an unregistered watcher is refused";
    ipc::ipc_pkt_27_t states;
    f.manager.unwatch_online_status(&once);
    f.deliver(states);  // nobody left: dropped
}

}  // namespace
}  // namespace account

namespace account {
namespace {

struct wol_answers_t : ipc::wol_response_observer_t {
    void on_wol_response(const ipc::ipc_wol_reply_pkt_t& r) override { lists.push_back(r.numbers); }
    std::vector<std::vector<uint32_t>> lists;
};

// The manager owns the Wake-on-LAN editor the application hands it and
// keeps it on the role's channel: attached when handed over to a
// subscribed manager, cut off while unsubscribed, attached again after.
TEST(account_manager_t, the_wol_editor_follows_the_managers_channel) {
    manager_fixture_t f;
    EXPECT_EQ(f.manager.wol_group_sync(), nullptr);
    f.set("qx.wol.group_sync", "7");
    app::hand_wol_editor(f.manager, f.config->store());
    ipc::i_wol_allowed_list_t* editor = f.manager.wol_group_sync();
    ASSERT_NE(editor, nullptr);
    wol_answers_t answers;
    editor->add_observer(&answers);

    EXPECT_TRUE(editor->add_allowed(9));
    auto requests = f.sent_as<ipc::ipc_wol_request_pkt_t>();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, 3);
    EXPECT_EQ(requests[0].numbers, (std::vector<uint32_t>{7, 9}));
    ipc::ipc_wol_reply_pkt_t reply(3);
    reply.numbers = {7, 9};
    f.deliver(reply);
    ASSERT_EQ(answers.lists.size(), 1u);
    EXPECT_EQ(answers.lists[0], (std::vector<uint32_t>{7, 9}));

    f.manager.unsubscribe_handlers();
    EXPECT_FALSE(editor->add_allowed(10)) << "no channel: nothing may be sent";
    f.deliver(reply);
    EXPECT_EQ(answers.lists.size(), 1u) << "an unsubscribed editor hears nothing";
    EXPECT_EQ(f.sent_as<ipc::ipc_wol_request_pkt_t>().size(), 1u);

    f.manager.subscribe_handlers(f.service, f.service);
    f.set("qx.wol.group_sync", "7;9");  // as the service stores an accepted list
    EXPECT_TRUE(editor->remove_allowed(7));
    requests = f.sent_as<ipc::ipc_wol_request_pkt_t>();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].numbers, (std::vector<uint32_t>{9}));
    editor->remove_observer(&answers);
}

}  // namespace
}  // namespace account
