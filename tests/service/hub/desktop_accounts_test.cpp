#include "service/hub/desktop_accounts.h"

#include <vector>

#include <gtest/gtest.h>

#include "tests/service/profile_fixture.h"

namespace service {
namespace {

using test::files;
using test::profile_config_t;

// `id` goes into the flags, `text` into text_b, so records differ.
account_info_t account(uint32_t id, const char* text) {
    account_info_t info;
    info.state = 1;
    info.flags = id;
    info.text_a = base::string_t("someone");
    info.text_b = base::string_t(text);
    info.token = base::shared_buffer_t::from_bytes("\x01\x02", 2);
    return info;
}

TEST(desktop_accounts_t, lookup_order_cache_then_account_service) {
    profile_config_t config;
    desktop_accounts_t accounts(&config.store());
    std::vector<uint32_t> asked;
    accounts.lookup = [&](uint32_t desktop, account_info_t& info) {
        asked.push_back(desktop);
        if (desktop != 7)
            return false;
        info = account(70, "from the service");
        return true;
    };
    account_info_t info = account(1, "stale");
    EXPECT_FALSE(accounts.get(5, info));
    EXPECT_TRUE(info.empty()) << "the output is emptied first";
    ASSERT_TRUE(accounts.get(7, info));
    EXPECT_EQ(info.flags, 70u);

    accounts.set(7, account(71, "set"));
    asked.clear();
    ASSERT_TRUE(accounts.get(7, info));
    EXPECT_EQ(info.flags, 71u);
    EXPECT_TRUE(asked.empty()) << "the cache answers first";

    accounts.set(7, account(72, "later"));
    ASSERT_TRUE(accounts.get(7, info));
    EXPECT_EQ(info.flags, 72u) << "a later set replaces the cached record";

    accounts.forget(7, true);
    EXPECT_TRUE(accounts.cached(7)) << "another connection of desktop 7 remains";
    accounts.forget(7, false);
    EXPECT_FALSE(accounts.cached(7));
    ASSERT_TRUE(accounts.get(7, info));
    EXPECT_EQ(info.flags, 70u) << "falls back to the account service";
}

TEST(desktop_accounts_t, relay_type_1_gives_nothing_even_when_cached) {
    profile_config_t config(files().system("qx.vexnet.relay.type=1\n"));
    desktop_accounts_t accounts(&config.store());
    accounts.lookup = [](uint32_t, account_info_t& info) {
        info = account(9, "x");
        return true;
    };
    accounts.set(2, account(3, "cached"));
    account_info_t info;
    EXPECT_FALSE(accounts.get(2, info));
    EXPECT_TRUE(info.empty());
}

TEST(desktop_accounts_t, set_publishes_and_refreshes_only_its_desktop_session) {
    profile_config_t config;
    desktop_accounts_t accounts(&config.store());
    std::vector<uint32_t> published, refreshed;
    accounts.publish = [&](uint32_t desktop, const account_info_t&) {
        published.push_back(desktop);
    };
    accounts.refresh = [&](uint32_t desktop, const account_info_t& info) {
        refreshed.push_back(desktop);
        EXPECT_EQ(info.text_b, base::string_t("two"));
    };
    accounts.set(2, account(20, "two"));
    EXPECT_EQ(published, std::vector<uint32_t>{2});
    EXPECT_EQ(refreshed, std::vector<uint32_t>{2});
    EXPECT_FALSE(accounts.cached(3));
}

TEST(desktop_accounts_t, one_link_per_desktop_session) {
    desktop_accounts_t accounts(nullptr);
    base::ref_ptr_t<account_link_t> a = accounts.link(4), b = accounts.link(4),
                                    c = accounts.link(5);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), c.get());
    EXPECT_EQ(a->desktop_session(), 4u);
    accounts.clear_links();
    EXPECT_EQ(accounts.link_count(), 0u);
    EXPECT_EQ(a->ref_count(), 2) << "holders keep their link after the shutdown";
}

}  // namespace
}  // namespace service
