// What the greeting of a local process sets up beside its packets: the
// account information the service holds for the process's desktop session
// goes to that desktop session's account-information cache (found through
// the framework's object storages), and the notifications component is
// asked to serve the desktop session.
#include <unistd.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "account/account_info.h"
#include "base/system/folders.h"
#include "quiver/apartment.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"
#include "service/hub/desktop_accounts.h"
#include "telemetry/spine/notification_service.h"
#include "telemetry/spine/notifications.h"
#include "tests/service/local_hub_fixture.h"
#include "tests/support/name_scope.h"
#include "tests/support/wait.h"

namespace service {
namespace {

using quiver::iface_ptr_t;

// A desktop session's cache that records what it was given; any thread.
class recording_cache_t final : public quiver::object_t<account::i_account_info_cache_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == account::i_account_info_cache_t::iid || id == quiver::iid_base)
            return answer(static_cast<account::i_account_info_cache_t*>(this));
        return nullptr;
    }
    account::account_info_t get_account_info() override { return last(); }
    void set_account_info(const account::account_info_t& info) override {
        std::lock_guard<std::mutex> guard(lock_);
        ++sets_;
        last_ = info;
    }
    std::vector<uint8_t> get_auth_methods() override { return {}; }
    void set_auth_methods(const std::vector<uint8_t>&) override {}
    std::vector<base::string_t> get_oauth_providers() override { return {}; }
    void set_oauth_providers(const std::vector<base::string_t>&) override {}
    int sets() const {
        std::lock_guard<std::mutex> guard(lock_);
        return sets_;
    }
    account::account_info_t last() const {
        std::lock_guard<std::mutex> guard(lock_);
        return last_;
    }

private:
    mutable std::mutex lock_;
    int sets_ = 0;
    account::account_info_t last_;
};

// An object that is no cache.
class other_object_t final : public quiver::object_t<quiver::i_base_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        return id == quiver::iid_base ? answer(static_cast<quiver::i_base_t*>(this)) : nullptr;
    }
};

TEST(account_info_cache, object_ids_follow_the_desktop_session) {
    const quiver::iid_t iid = account::i_account_info_cache_t::iid;
    EXPECT_EQ(iid, (quiver::iid_t{0xea61e5726f09c6adull, 0xd2815a35691a3718ull}));
    EXPECT_EQ(account::account_info_cache_object_id(1000),
              (quiver::iid_t{0xea61e5726f09c6aeull, 0xd2815a35691a3b00ull}));
    EXPECT_EQ(account::account_info_cache_object_id(0),
              (quiver::iid_t{0xea61e5726f09c6aeull, 0xd2815a35691a3718ull}));
    EXPECT_EQ(account::account_info_cache_object_id(0xffffffffu), iid) << "no desktop session";
}

// Found in the local storage first, then in the inter-process one; an
// object that is no cache and a desktop session without one give none, as
// does a thread without a runtime.
TEST(account_info_cache, is_found_through_the_runtime_storages) {
    iface_ptr_t<recording_cache_t> local(new recording_cache_t());
    iface_ptr_t<recording_cache_t> shared(new recording_cache_t());
    iface_ptr_t<other_object_t> other(new other_object_t());
    ::test::name_scope_t scope{"qxac"};
    base::set_custom_prefix(scope.text().c_str());
    quiver::register_interproc_apartment();
    {
        quiver::runtime_guard_t guard(quiver::flag_interproc);
        iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
        auto first =
            quiver::query<quiver::i_inproc_apartment_t>(runtime->get_inproc_object_storage());
        auto second =
            quiver::query<quiver::i_interproc_apartment_t>(runtime->get_interproc_object_storage());
        ASSERT_TRUE(first && second);
        const quiver::iid_t& iid = account::i_account_info_cache_t::iid;
        ASSERT_TRUE(first->set_object(account::account_info_cache_object_id(1000), iid,
                                      iface_ptr_t<quiver::i_base_t>(local.peek())));
        ASSERT_TRUE(second->set_object(account::account_info_cache_object_id(1001), iid,
                                       iface_ptr_t<quiver::i_base_t>(shared.peek())));
        ASSERT_TRUE(second->set_object(account::account_info_cache_object_id(1000), iid,
                                       iface_ptr_t<quiver::i_base_t>(shared.peek())));
        ASSERT_TRUE(first->set_object(account::account_info_cache_object_id(1002), quiver::iid_base,
                                      iface_ptr_t<quiver::i_base_t>(other.peek())));
        struct row_t {
            uint32_t session;
            const recording_cache_t* expected;
        } rows[] = {
            {1000, local.peek()},   // the local storage wins
            {1001, shared.peek()},  // only the second storage has it
            {1002, nullptr},        // not a cache
            {1003, nullptr},        // nobody published one
        };
        for (const row_t& row : rows) {
            SCOPED_TRACE(row.session);
            iface_ptr_t<account::i_account_info_cache_t> found =
                account::find_account_info_cache(row.session);
            EXPECT_EQ(static_cast<const void*>(found.peek()),
                      row.expected
                          ? static_cast<const void*>(
                                static_cast<const account::i_account_info_cache_t*>(row.expected))
                          : nullptr);
        }
        EXPECT_TRUE(first->unset_object(account::account_info_cache_object_id(1000)));
        EXPECT_TRUE(first->unset_object(account::account_info_cache_object_id(1002)));
        EXPECT_TRUE(second->unset_object(account::account_info_cache_object_id(1000)));
        EXPECT_TRUE(second->unset_object(account::account_info_cache_object_id(1001)));
    }
    std::thread([] { EXPECT_FALSE(account::find_account_info_cache(1000)); }).join();
    base::set_custom_prefix(nullptr);
}

// A process is greeted: the record the service holds for its desktop
// session reaches the cache (nothing when none is held), and the
// notification service is made to run for that desktop session.
TEST(greeting, hands_the_held_account_to_the_cache_and_starts_notifications) {
    const uint32_t me = uint32_t(getuid());
    iface_ptr_t<recording_cache_t> cache(new recording_cache_t());
    test::uid_session_t sessions;
    ::test::name_scope_t names{"qxgs"};
    ::test::trace_capture_t trace;
    test::local_hub_t hub(names, [&](service_options_t& o) {
        o.account_cache = [&](uint32_t session) {
            return session == me ? iface_ptr_t<account::i_account_info_cache_t>(cache.peek())
                                 : iface_ptr_t<account::i_account_info_cache_t>();
        };
    });
    test::row_t tray(names, ipc::process_kind_t::control);
    test::row_t front(names, ipc::process_kind_t::frontend);
    auto serves = [&] {
        bool out = false;
        hub.on_scheduler(
            [&] { out = hub.hub().notifications() && hub.hub().notifications()->serves(me); });
        return out;
    };
    EXPECT_FALSE(serves());
    test::in_client_fiber([&] {
        auto first = test::greeted_client(names, tray);
        EXPECT_EQ(cache->sets(), 0) << "nothing held yet";
        EXPECT_TRUE(test::wait_until(serves)) << trace.contents();
        hub.on_scheduler([&] {
            account_info_t info;
            info.state = 1;
            info.text_a = "Ada";
            hub.hub().desktop_accounts().set(me, info);
        });
        auto second = test::greeted_client(names, front);
        // The key's adapter writes it, from its own fiber.
        EXPECT_TRUE(test::wait_until([&] { return cache->sets() == 1; })) << cache->sets();
        EXPECT_EQ(cache->last().state, 1);
        EXPECT_EQ(cache->last().text_a, base::string_t("Ada"));
    });
    EXPECT_TRUE(trace.contains("notification service of desktop session"));
}

// A desktop session whose number is not its owner's uid.
class numbered_session_t : public base::session_provider_t {
public:
    numbered_session_t(uint32_t number, uint32_t owner) : number_(number), owner_(owner) {
        base::session_provider_set(this);
    }
    ~numbered_session_t() override { base::session_provider_set(nullptr); }
    uint32_t current_session() const override { return number_; }
    int64_t active_user() const override { return owner_; }

private:
    uint32_t number_;
    uint32_t owner_;
};

// The account side finds the active user's notification hub by uid: the
// greeting makes it under the uid of the connected process, never under
// the desktop session's number.
TEST(greeting, makes_the_notification_hub_under_the_processs_uid) {
    const uint32_t me = uint32_t(getuid());
    const uint32_t number = me + 4242;
    numbered_session_t sessions(number, me);
    ::test::name_scope_t names{"qxgu"};
    ::test::trace_capture_t trace;
    test::local_hub_t hub(names);
    test::row_t tray(names, ipc::process_kind_t::control);
    auto serves = [&](uint32_t key) {
        bool out = false;
        hub.on_scheduler(
            [&] { out = hub.hub().notifications() && hub.hub().notifications()->serves(key); });
        return out;
    };
    test::in_client_fiber([&] {
        auto client = test::greeted_client(names, tray);
        EXPECT_TRUE(test::wait_until([&] { return serves(me); })) << trace.contents();
        const std::vector<service_t::connection_t> connections = hub.connections();
        ASSERT_EQ(connections.size(), 1u);
        EXPECT_EQ(connections[0].identity.session, number)
            << "the process is in the session of that number";
        EXPECT_EQ(connections[0].credential.uid, me);
        EXPECT_FALSE(serves(number));
        hub.on_scheduler([&] {
            EXPECT_TRUE(telemetry::find_notification_service(me));
            EXPECT_FALSE(telemetry::find_notification_service(number));
        });
    });
}

}  // namespace
}  // namespace service
