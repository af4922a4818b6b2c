// A GUI role's account manager on a service channel of its own, against a
// listening channel of this process that plays the service: the front
// end's message store asks for every channel, shows what the service
// answers, asks again on the service's notice and when the relay
// connection comes up; the configuration hand-over is confirmed once; the
// Wake-on-LAN page's group edits the list through the manager's editor.
#include "app/frontend/gui_account.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config.h"
#include "app/config/config_store.h"
#include "app/frontend/frontend_session_seams.h"
#include "app/frontend/wol_editor.h"
#include "base/config/config_store.h"
#include "base/threads/thread_pool.h"
#include "ipc/account_manager_packets.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/message_packets.h"
#include "ipc/service_packets.h"
#include "prot/dispatch.h"
#include "tests/app/service_end.h"
#include "tests/ipc/ipc_fixture.h"
#include "tests/support/config_signer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "ui/account/message_store.h"
#include "ui/message_source.h"

namespace app {
namespace {

using ipc::test::self_handle;

// The service's end: keeps the message requests and wake lists that arrive.
struct service_t : app::test::service_end_t {
    explicit service_t(base::thread_pool_t& pool) : service_end_t(pool) {}
    ~service_t() override { stop(); }
    bool listen(const base::string_t& prefix) {
        return service_end_t::listen(prefix, [this](ipc::ipc_channel_t& c) {
            c.subscribe(base::prot::make_packet_handler(this, &service_t::on_request));
            c.subscribe(base::prot::make_packet_handler(this, &service_t::on_wol));
            c.subscribe(base::prot::make_packet_handler(this, &service_t::on_connector));
        });
    }
    // The manager subscribes to the relay connection's reports.
    void on_connector(ipc::ipc_pkt_59_t&) {}
    void on_request(ipc::svc_message_pkt_t& p) {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back({p.value, p.body.c_str()});
    }
    void on_wol(ipc::ipc_wol_request_pkt_t& p) {
        std::lock_guard<std::mutex> lock(mutex);
        wol.push_back(p.numbers);
    }
    struct request_t {
        uint32_t channel;
        std::string held_id;
    };
    std::vector<request_t> asked() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    size_t asked_count() { return asked().size(); }
    std::vector<std::vector<uint32_t>> wol_lists() {
        std::lock_guard<std::mutex> lock(mutex);
        return wol;
    }

    std::mutex mutex;
    std::vector<request_t> requests;
    std::vector<std::vector<uint32_t>> wol;
};

struct fixture_t {
    fixture_t() {
        paths.user_conf = dir.file("user.conf").c_str();
        config = std::make_unique<config_t>(3, config_load_user, paths);
        pool.start();
    }
    ~fixture_t() { pool.stop(); }
    config_store_t& store() { return config->store(); }
    std::string read(const char* key) {
        base::string_t value;
        const base::config_store_t& base_store = store();
        if (!base_store.get_from(base::config_store_t::all_layers, base::string_t(key), value,
                                 nullptr, nullptr))
            return "-";
        return value.c_str();
    }
    bool write(const char* key, const char* value) {
        return store().set(config_layer_user, base::string_t(key), base::string_t(value));
    }

    ipc::test::name_scope_t names;
    ::test::temp_dir_t dir;
    config_paths_t paths;
    std::unique_ptr<config_t> config;
    base::thread_pool_t pool{2};
};

ui::inapp_message_t text_message(uint32_t channel, const char* id) {
    ui::inapp_message_t m;
    m.channel = channel;
    m.id = id;
    m.language = "en";
    m.kind = ui::inapp_message_t::kind_text;
    m.title = "Title";
    m.text = "Text";
    m.title_color = m.text_color = m.extra_color = 0xff0000ffu;
    return m;
}

struct recorder_t final : ui::channel_observer_t {
    void on_message(const ui::inapp_message_t& m) override {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(std::to_string(m.channel) + " " + m.id.c_str());
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }
    std::mutex mutex;
    std::vector<std::string> heard;
};

size_t count_channel(const std::vector<service_t::request_t>& asked, uint32_t channel) {
    return size_t(std::count_if(asked.begin(), asked.end(),
                                [&](const auto& r) { return r.channel == channel; }));
}

vexnet::connector_address_record_t record_in(uint32_t state) {
    vexnet::connector_address_record_t record;
    record.state = state;
    return record;
}

TEST(frontend_messages_t, asks_for_every_channel_and_shows_what_the_service_answers) {
    fixture_t f;
    service_t service(f.pool);
    ASSERT_TRUE(service.listen(f.names.prefix()));
    gui_account_t account(f.store(), f.pool, "account_channel");
    frontend_messages_t messages(account, f.pool, f.store(), {f.dir.path().c_str(), "en", 96});
    ASSERT_TRUE(account.start(f.names.prefix(), self_handle(2), self_handle(1), "en"));
    messages.start();
    recorder_t recorder;
    messages.source().add_observer(&recorder);

    const std::vector<uint32_t> every = account::front_end_channels();
    ASSERT_TRUE(::test::wait_until([&] { return service.asked_count() >= every.size(); }))
        << service.asked_count();
    EXPECT_EQ(service.hellos, 1) << "the service is greeted like any GUI process";
    for (uint32_t channel : every)
        EXPECT_EQ(count_channel(service.asked(), channel), 1u) << "channel " << channel;

    // An answer for the main window's pop-up channel reaches the window's
    // source and the sessions' view of it.
    service.channel->send(account::answer_of_message(text_message(102, "m1"), 600));
    ASSERT_TRUE(::test::wait_until([&] { return !recorder.calls().empty(); }));
    EXPECT_EQ(recorder.calls()[0], "102 m1");
    ui::inapp_message_t found;
    ASSERT_TRUE(messages.source().find_message(102, found));
    EXPECT_EQ(std::string(found.id.c_str()), "m1");
    ::session::session_message_t for_session;
    ASSERT_TRUE(messages.sessions().find_message(102, for_session));
    EXPECT_EQ(std::string(for_session.text.c_str()), "Text");

    // The service's notice asks for that channel again, without the held
    // message's id: the changed message comes whole.
    const size_t before = service.asked_count();
    service.channel->send(ipc::svc_message_state_pkt_t(0, 102));
    ASSERT_TRUE(::test::wait_until([&] { return service.asked_count() == before + 1; }));
    EXPECT_EQ(service.asked().back().channel, 102u);
    EXPECT_EQ(service.asked().back().held_id, "");

    messages.source().remove_observer(&recorder);
    messages.stop();
    account.stop();
    EXPECT_TRUE(::test::wait_until([&] { return service.closed.load(); }));
    EXPECT_NE(f.read("qx.msg.data").find("m1"), std::string::npos)
        << "the store saves its messages when it stops: " << f.read("qx.msg.data");
}

// The relay may come up after the store asked (the service then had
// nobody to ask): each time the connection becomes connected every
// channel is asked for again, and only then.
TEST(frontend_messages_t, asks_again_each_time_the_relay_connection_comes_up) {
    fixture_t f;
    service_t service(f.pool);
    ASSERT_TRUE(service.listen(f.names.prefix()));
    gui_account_t account(f.store(), f.pool, "account_channel");
    frontend_messages_t messages(account, f.pool, f.store(), {f.dir.path().c_str(), "en", 96});
    ASSERT_TRUE(account.start(f.names.prefix(), self_handle(2), self_handle(1), "en"));
    messages.start();
    const size_t every = account::front_end_channels().size();
    ASSERT_TRUE(::test::wait_until([&] { return service.asked_count() == every; }));

    struct step_t {
        uint32_t state;
        size_t asked_after;  // in rounds of every channel
    };
    using state_t = vexnet::connector_state_t;
    const step_t steps[] = {
        {state_t::connecting, 1}, {state_t::connected, 2}, {state_t::connected, 2},
        {state_t::failed, 2},     {state_t::connected, 3},
    };
    for (const step_t& step : steps) {
        SCOPED_TRACE(step.state);
        service.channel->send(
            ipc::ipc_pkt_59_t(ipc::ipc_pkt_59_t::op_state, record_in(step.state)));
        // A packet of the same channel after the report shows it was read.
        const int confirmed = service.confirmations;
        service.channel->send(ipc::ipc_pkt_62_t(nullptr, 0, 0));
        ASSERT_TRUE(::test::wait_until([&] { return service.confirmations == confirmed + 1; }));
        EXPECT_TRUE(::test::wait_until([&] {
            return service.asked_count() == step.asked_after * every;
        })) << service.asked_count();
    }
    messages.stop();
}

// The configuration handed over at connect is confirmed once: the
// manager answers it, the channel's greeting leaves it alone.
TEST(gui_account_t, confirms_the_handed_over_configuration_once) {
    fixture_t f;
    service_t service(f.pool);
    ASSERT_TRUE(service.listen(f.names.prefix()));
    gui_account_t account(f.store(), f.pool, "account_channel");
    ASSERT_TRUE(account.start(f.names.prefix(), self_handle(2), self_handle(1), "en"));
    ASSERT_TRUE(::test::wait_until([&] { return service.accepted && service.hellos == 1; }));
    ::test::config_signer_t signer;
    auto config = ::test::config_of({signer.entry(1, {{4, 1, "qx.ui.lang", "de"}})});
    service.channel->send(ipc::ipc_hello_reply_pkt_t(0));
    service.channel->send(ipc::ipc_pkt_07_t(13));
    service.channel->send(ipc::ipc_pkt_62_t(config.get(), 0, 0));
    ASSERT_TRUE(::test::wait_until([&] { return service.confirmations == 1; }));
    EXPECT_EQ(f.read("qx.ui.lang"), "de");
    // Another packet through the channel: a second confirmation would
    // have come before it.
    service.channel->send(ipc::ipc_pkt_62_t(nullptr, 0, 0));
    ASSERT_TRUE(::test::wait_until([&] { return service.confirmations == 2; }));
    account.stop();
    EXPECT_TRUE(::test::wait_until([&] { return service.closed.load(); }));
}

// A layer the service says it rewrote is read again on the thread given:
// a key another process wrote reaches the store's readers, which before
// kept what the file held when the process started.
TEST(gui_account_t, reads_again_the_layers_the_service_rewrote) {
    fixture_t f;
    service_t service(f.pool);
    ASSERT_TRUE(service.listen(f.names.prefix()));
    gui_account_t account(f.store(), f.pool, "account_channel");
    account.read_layers_on(f.pool.ctrl_executor());
    ASSERT_TRUE(account.start(f.names.prefix(), self_handle(2), self_handle(1), "en"));
    ASSERT_TRUE(::test::wait_until([&] { return service.accepted && service.hellos == 1; }));
    {
        config_t other(3, config_load_user, f.paths);
        ASSERT_TRUE(other.store().set(config_layer_user, "qx.ui.lang", "fr"));
    }
    EXPECT_NE(f.read("qx.ui.lang"), "fr") << "read only when the service says so";
    service.channel->send(ipc::ipc_pkt_07_t(config_layer_user));
    EXPECT_TRUE(::test::wait_until([&] { return f.read("qx.ui.lang") == "fr"; }))
        << f.read("qx.ui.lang");
    account.stop();
}

// Without a service nothing is sent and nothing breaks: the store works
// from the user's file.
TEST(gui_account_t, without_a_service_the_store_keeps_what_the_user_has) {
    fixture_t f;
    gui_account_t account(f.store(), f.pool, "account_channel");
    frontend_messages_t messages(account, f.pool, f.store(), {f.dir.path().c_str(), "en", 96});
    EXPECT_FALSE(account.start(f.names.prefix(), self_handle(2), base::process_handle_t(), "en"));
    EXPECT_FALSE(account.connected());
    messages.start();
    ui::inapp_message_t found;
    EXPECT_FALSE(messages.source().find_message(102, found));
    messages.stop();
}

// The Wake-on-LAN page edits the list through the manager's editor: the
// whole new list goes to the service, the page reads the stored list.
// Without an editor the page sees no list and a change goes nowhere.
TEST(wol_group_t, edits_go_to_the_service_through_the_managers_editor) {
    fixture_t f;
    service_t service(f.pool);
    ASSERT_TRUE(service.listen(f.names.prefix()));
    ASSERT_TRUE(f.write("qx.wol.group_sync", "7"));
    gui_account_t account(f.store(), f.pool, "account_channel");
    wol_group_t group(account.manager());
    EXPECT_TRUE(group.group_ids().empty()) << "no editor handed over yet";
    group.add_group_id(9);

    hand_wol_editor(account.manager(), f.store());
    EXPECT_EQ(group.group_ids(), (std::vector<uint32_t>{7}));
    EXPECT_TRUE(group.has_group_id(7));
    ASSERT_TRUE(account.start(f.names.prefix(), self_handle(2), self_handle(1), "en"));
    ASSERT_TRUE(::test::wait_until([&] { return service.accepted && service.hellos == 1; }));
    group.add_group_id(9);
    ASSERT_TRUE(::test::wait_until([&] { return service.wol_lists().size() == 1; }));
    EXPECT_EQ(service.wol_lists()[0], (std::vector<uint32_t>{7, 9}));

    ASSERT_TRUE(f.write("qx.wol.group_sync", "7;9"));  // as the service stores it
    EXPECT_EQ(group.group_ids(), (std::vector<uint32_t>{7, 9}));
    group.remove_group_id(7);
    ASSERT_TRUE(::test::wait_until([&] { return service.wol_lists().size() == 2; }));
    EXPECT_EQ(service.wol_lists()[1], (std::vector<uint32_t>{9}));
    account.stop();
}

}  // namespace
}  // namespace app
