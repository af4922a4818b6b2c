// The front end's address book following the signed-in account: a
// change of account drops what the account before still sends, clears the
// books and, with the panel shown, asks again; notices that change
// nothing leave the books alone; requests carry the account's token. On
// its own channel to a service end of the test's, the address book asks
// for discovery's list and takes the clients the service reports.
#include "app/frontend/frontend_abook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/account_client.h"
#include "account/account_info_cache.h"
#include "app/frontend/gui_account.h"
#include "base/threads/thread_pool.h"
#include "frontend/abook/abook_model.h"
#include "frontend/abook/discovery_link.h"
#include "ipc/discovery_ipc.h"
#include "tests/app/service_end.h"
#include "tests/frontend/abook/model_harness.h"
#include "tests/ipc/ipc_fixture.h"
#include "tests/support/wait.h"
#include "tests/ui/ui_fixture.h"
#include "ui/account/online_status_watch.h"
#include "ui/gui_app.h"

namespace app {
namespace {

class frontend_abook_test_t : public ::test::gui_app_test_t {
protected:
    void SetUp() override {
        ::test::gui_app_test_t::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(config_.store().set_text(
            7, base::string_t(account::account_manager_t::feature_key), base::string_t("true")));
        pool_.start();
        account_ = std::make_unique<gui_account_t>(config_.store(), pool_, "account_channel");
        abook_ = std::make_unique<frontend_abook_t>(*app_, pool_);
        abook_->follow_account(account_.get());
        // No panel: a view of the test's lets the model send requests.
        abook_->model().set_view_listener(&view_);
    }
    void TearDown() override {
        if (abook_) {
            abook_->model().set_view_listener(nullptr);
            abook_.reset();
        }
        account_.reset();
        pool_.stop();
        ::test::gui_app_test_t::TearDown();
    }
    // The service reports the account: `name` signed in, or nobody.
    void sign(const char* name, const char* token = "t1") {
        account::account_info_t info;
        if (name != nullptr) {
            info.state = 1;
            info.text_a = base::string_t(name);
            info.token = base::shared_buffer_t::from_bytes(token, uint32_t(std::strlen(token)));
        }
        account_->manager().account_client().cache().set_account_info(info);
        // Told on the account channel's thread.
        std::thread([&] { account_->manager().on_account_changed_notice(); }).join();
        ::test::pump(30);
    }
    void give_books(std::initializer_list<uint64_t> ids) {
        abook::roster_ipc_result_t p(abook::req_get_rosters);
        p.result = result_success;
        for (uint64_t id : ids)
            p.rosters.append(abook::test::book(id, "B"));
        abook_->client().on_roster_result(p);
        ::test::pump(30);
    }
    size_t books() {
        abook_->model().begin_update();
        const size_t n = abook_->model().rosters().count();
        abook_->model().end_update();
        return n;
    }

    base::thread_pool_t pool_{2};
    std::unique_ptr<gui_account_t> account_;
    std::unique_ptr<frontend_abook_t> abook_;
    abook::test::view_t view_;
};

TEST_F(frontend_abook_test_t, another_account_clears_the_books_and_drops_late_results) {
    sign("ada");
    give_books({1, 2});
    ASSERT_EQ(books(), 2u);
    // The same account told again (a detail changed): nothing goes.
    sign("ada", "t2");
    EXPECT_EQ(books(), 2u);

    // A request of ada's is still out when bob signs in.
    ASSERT_TRUE(abook_->client().request_rosters());
    sign("bob");
    EXPECT_TRUE(::test::pump_until([&] { return books() == 0; }));
    give_books({7});
    EXPECT_EQ(books(), 0u) << "the answer to ada's request is dropped";
    // bob's own request is answered.
    ASSERT_TRUE(abook_->client().request_rosters());
    give_books({8});
    EXPECT_EQ(books(), 1u);

    sign(nullptr);
    EXPECT_TRUE(::test::pump_until([&] { return books() == 0; }));
}

TEST_F(frontend_abook_test_t, requests_carry_the_signed_in_accounts_token) {
    sign("ada", "secret-1");
    const base::shared_buffer_t token = abook_->client().account_token();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(token.data()), token.size()), "secret-1");
    sign(nullptr);
    EXPECT_EQ(abook_->client().account_token().size(), 0u);
    // Not followed: no token, and a notice changes nothing.
    sign("ada");
    give_books({1});
    abook_->follow_account(nullptr);
    EXPECT_EQ(abook_->client().account_token().size(), 0u);
    sign("bob");
    EXPECT_EQ(books(), 1u);
}

// With the setting off the watch answers an ask at once, on the asking
// thread, under its lock. On the GUI thread the answer must not take the
// model's lock there: the channel's thread holds that one when it asks
// the watch.
TEST_F(frontend_abook_test_t, an_answer_given_at_once_on_the_gui_thread_waits_for_the_loop) {
    ASSERT_TRUE(config_.store().set_text(
        7, base::string_t(account::online_status_watch_t::switch_key), base::string_t("0")));
    struct asker_t : account::online_status_observer_t {
        void on_online_states(result_t, const account::online_states_t&) override {}
    } asker;
    std::atomic<bool> held{false};
    std::atomic<bool> returned{false};
    bool returned_while_held = false;
    std::thread holder([&] {
        abook_->model().begin_update();
        held = true;
        // Released once the GUI thread's call returned; the ceiling only
        // ends a call that waits for this lock.
        (void)::test::wait_until([&] { return returned.load(); }, 5000);
        returned_while_held = returned;
        abook_->model().end_update();
    });
    while (!held)
        std::this_thread::yield();
    abook_->online_watch().watch({123456789u}, &asker);
    returned = true;
    holder.join();
    EXPECT_TRUE(returned_while_held);
    // The model hears it on the loop.
    EXPECT_TRUE(::test::pump_until([&] { return view_.count("online_states_changed") > 0; }))
        << ::testing::PrintToString(view_.calls());
}

// The service's end of the address book's channel: counts discovery's
// list requests; the test sends its reports back on the accepted channel.
struct discovery_service_t : app::test::service_end_t {
    explicit discovery_service_t(base::thread_pool_t& pool) : service_end_t(pool) {}
    ~discovery_service_t() override { stop(); }
    bool listen(const base::string_t& prefix) {
        return service_end_t::listen(prefix, [this](ipc::ipc_channel_t& c) {
            c.subscribe(base::prot::make_packet_handler(this, &discovery_service_t::on_list));
        });
    }
    void on_list(ipc::discovery_ipc_list_request_t&) { ++list_requests; }
    std::atomic<int> list_requests{0};
};

abook::abook_entry_t lan_peer(uint32_t id, const char* user) {
    abook::abook_entry_t e;
    e.item.client_id = id;
    e.item.name = base::string_t(user);
    e.text2 = base::string_t("qx");
    return e;
}

std::vector<uint32_t> listed(abook::discovery_link_t& link) {
    std::vector<uint32_t> out;
    for (const discovery::abook_row_ref_t& row : link.peers().snapshot())
        out.push_back(row->row().item.client_id);
    return out;
}

TEST_F(frontend_abook_test_t, discovery_reports_on_the_channel_reach_the_link) {
    ipc::test::name_scope_t names;
    discovery_service_t service(pool_);
    ASSERT_TRUE(service.listen(base::string_t(names.prefix())));
    ASSERT_TRUE(abook_->start(base::string_t(names.prefix()), ipc::test::self_handle(2),
                              ipc::test::self_handle(1), base::string_t("en")));
    // Asked for at once: the service then sends this session's changes.
    ASSERT_TRUE(::test::wait_until([&] { return service.list_requests >= 1; }));
    ASSERT_TRUE(::test::wait_until([&] { return service.accepted.load(); }));

    using ids_t = std::vector<uint32_t>;
    const struct {
        const char* what;
        std::function<void(ipc::ipc_channel_t&)> send;
        uint32_t state;
        ids_t shown;
    } steps[] = {
        {"running: asked again",
         [](ipc::ipc_channel_t& c) { c.send(ipc::discovery_ipc_state_t(ipc::discovery_running)); },
         ipc::discovery_running,
         {}},
        {"the list",
         [](ipc::ipc_channel_t& c) {
             c.send(ipc::discovery_ipc_peer_list_t({lan_peer(300, "c"), lan_peer(100, "a")}));
         },
         ipc::discovery_running,
         {100, 300}},
        {"one more client",
         [](ipc::ipc_channel_t& c) { c.send(ipc::discovery_ipc_peer_t(lan_peer(200, "b"))); },
         ipc::discovery_running,
         {100, 200, 300}},
        {"stopped: the list goes",
         [](ipc::ipc_channel_t& c) { c.send(ipc::discovery_ipc_state_t(ipc::discovery_stopped)); },
         ipc::discovery_stopped,
         {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.send(*service.channel);
        EXPECT_TRUE(::test::pump_until([&] {
            return abook_->discovery().state() == step.state &&
                   listed(abook_->discovery()) == step.shown;
        })) << abook_->discovery().state()
            << " " << listed(abook_->discovery()).size();
    }
    EXPECT_GE(service.list_requests, 2) << "running asks for the list again";
    abook_->stop();
    service.stop();
}

}  // namespace
}  // namespace app
