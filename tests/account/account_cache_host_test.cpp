// The tray's host of the account cache: what it asks of the service as
// user accounts are switched on and off, and the publication of the cache
// that other threads and processes reach through the framework.
#include "account/account_cache_host.h"

#include <thread>

#include <gtest/gtest.h>

#include "base/system/folders.h"
#include "base/system/session_provider.h"
#include "base/threads/thread_pool.h"
#include "ipc/account_packets.h"
#include "prot/packet_sink.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"
#include "tests/account/account_store.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace account {
namespace {

struct sink_t : prot::packet_sink_t {
    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        auto& r = dynamic_cast<const ipc::ipc_account_request_pkt_t&>(packet);
        std::lock_guard<std::mutex> guard(lock);
        kinds.push_back(r.kind);
        tokens.push_back(r.data.size());
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    std::vector<uint8_t> sent() {
        std::lock_guard<std::mutex> guard(lock);
        return kinds;
    }
    std::mutex lock;
    std::vector<uint8_t> kinds;
    std::vector<uint32_t> tokens;
};

struct host_fixture_t {
    ::test::name_scope_t scope{"qxah"};
    ::test::temp_dir_t dir;
    std::unique_ptr<test::user_config_t> config = test::user_store(dir.file("user.conf"));
    base::thread_pool_t pool{1};
    sink_t sink;
    std::unique_ptr<account_info_cache_host_t> host;

    explicit host_fixture_t(const char* accounts_on) {
        base::set_custom_prefix(scope.text().c_str());
        quiver::register_interproc_apartment();
        pool.start();
        EXPECT_TRUE(
            config->store().set(app::config_layer_user, "qx.features.user_account", accounts_on));
        host = std::make_unique<account_info_cache_host_t>(pool, config->store());
        host->set_channel(&sink);
    }
    ~host_fixture_t() {
        host->stop_async();
        pool.sync();
        host.reset();
        pool.stop();
        base::set_custom_prefix(nullptr);
    }
    void start() {
        host->start_async();
        pool.sync();
    }
    void set_feature(const char* value) {
        ASSERT_TRUE(config->store().set(app::config_layer_user, "qx.features.user_account", value));
    }
};

account_info_t signed_in() {
    account_info_t info;
    info.state = 1;
    info.text_a = "ada";
    info.token = base::shared_buffer_t::from_bytes("\x01\x02\x03", 3);
    return info;
}

TEST(account_info_cache_host_t, switched_off_it_asks_nothing_and_shows_nobody) {
    host_fixture_t f("false");
    f.host->cache().set_account_info(signed_in());
    f.start();
    EXPECT_TRUE(f.sink.sent().empty());
    EXPECT_TRUE(f.host->current_info().empty());
    EXPECT_FALSE(f.host->current_token().has_storage());
    f.host->send_refresh();
    EXPECT_TRUE(f.sink.sent().empty());

    // Switched on while running: the stored token is refreshed.
    f.set_feature("true");
    EXPECT_EQ(f.sink.sent(), std::vector<uint8_t>{ipc::rt_refresh_token});
    EXPECT_EQ(f.host->current_info(), signed_in());
    f.set_feature("false");
    EXPECT_EQ(f.sink.sent().size(), 1u) << "switching off asks nothing";
}

TEST(account_info_cache_host_t, at_start_a_token_is_refreshed_or_the_account_logged_out) {
    for (bool with_token : {true, false}) {
        SCOPED_TRACE(with_token);
        host_fixture_t f("true");
        if (with_token) {
            f.host->cache().set_account_info(signed_in());
        }
        f.start();
        EXPECT_EQ(f.sink.sent(), std::vector<uint8_t>{with_token ? uint8_t(ipc::rt_refresh_token)
                                                                 : uint8_t(ipc::rt_logout)});
        EXPECT_EQ(f.sink.tokens, std::vector<uint32_t>{0}) << "no token travels with either";
    }
}

TEST(account_info_cache_host_t, a_stopped_host_ignores_the_switch) {
    host_fixture_t f("false");
    f.start();
    f.host->stop_async();
    f.pool.sync();
    f.set_feature("true");
    EXPECT_TRUE(f.sink.sent().empty());
}

TEST(account_info_cache_host_t, the_cache_is_published_for_the_user_and_withdrawn) {
    host_fixture_t f("true");
    ASSERT_TRUE(::test::wait_until([&] { return f.host->runner().published(); }));
    const uint32_t uid = uint32_t(base::active_session_uid());
    // Another thread with a runtime of its own, as the service's fiber.
    std::thread([&] {
        quiver::runtime_guard_t guard(quiver::flag_interproc);
        quiver::iface_ptr_t<i_account_info_cache_t> found = find_account_info_cache(uid);
        ASSERT_TRUE(found);
        found->set_account_info(signed_in());
        EXPECT_EQ(found->get_account_info(), signed_in());
    }).join();
    EXPECT_EQ(f.host->cache().get_account_info(), signed_in()) << "stored in the tray's cache";
    const account_info_cache_runner_t& runner = f.host->runner();
    quiver::iface_ptr_t<account_info_cache_runner_t> keep(
        const_cast<account_info_cache_runner_t*>(&runner));
    f.host->stop_async();
    f.pool.sync();
    f.host.reset();
    EXPECT_FALSE(keep->published());
    EXPECT_TRUE(keep->withdrawn());
    f.host = std::make_unique<account_info_cache_host_t>(f.pool, f.config->store());
}

}  // namespace
}  // namespace account
