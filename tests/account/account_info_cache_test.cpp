#include "account/account_info_cache.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/account/account_store.h"
#include "tests/support/temp_dir.h"

namespace account {
namespace {

using base::string_t;

std::string hex_of(const std::string& text) {
    std::string out;
    char pair[3];
    for (unsigned char c : text) {
        snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out + "00";
}

std::string stored(app::config_store_t& store, const char* key) {
    string_t value;
    if (!static_cast<base::config_store_t&>(store).get_from(app::config_layer_user, key, value,
                                                            nullptr, nullptr))
        return "<missing>";
    return value.c_str();
}

// Records each call with what the cache answers at that moment.
struct owner_t : account_info_cache_owner_t {
    void info_changed() override {
        calls.push_back("info");
        if (cache)
            seen_state = cache->get_account_info().state;
    }
    void auth_methods_changed() override { calls.push_back("methods"); }
    void oauth_providers_changed() override { calls.push_back("providers"); }
    account_info_cache_t* cache = nullptr;
    int seen_state = -1;
    std::vector<std::string> calls;
};

struct cache_fixture_t {
    ::test::temp_dir_t dir;
    std::unique_ptr<test::user_config_t> config = test::user_store(dir.file("user.conf"));
    app::config_store_t* store = &config->store();
    owner_t owner;
    base::ref_ptr_t<account_info_cache_t> cache{new account_info_cache_t(*store, &owner)};
    cache_fixture_t() { owner.cache = cache.get(); }
};

TEST(account_info_cache_t, stored_forms_of_the_three_values) {
    cache_fixture_t f;
    f.cache->set_account_info(account_info_t());
    EXPECT_EQ(stored(*f.store, "qx.account.info"), hex_of("0,0,,,,(null),0,,,,"));
    f.cache->set_auth_methods({});
    f.cache->set_oauth_providers({});
    EXPECT_EQ(stored(*f.store, "qx.account.auth_methods"), "00");
    EXPECT_EQ(stored(*f.store, "qx.account.oauth_provider"), "00");
    f.cache->set_auth_methods({1, 3});
    EXPECT_EQ(stored(*f.store, "qx.account.auth_methods"), hex_of("1,3,"));
    EXPECT_EQ(f.cache->get_auth_methods(), (std::vector<uint8_t>{1, 3}));
    f.cache->set_oauth_providers({"one", "two"});
    EXPECT_EQ(stored(*f.store, "qx.account.oauth_provider"), hex_of("one,two"));
    EXPECT_EQ(f.cache->get_oauth_providers(), (std::vector<string_t>{"one", "two"}));
}

TEST(account_info_cache_t, a_set_reaches_the_owner_before_it_returns) {
    cache_fixture_t f;
    account_info_t info;
    info.state = 1;
    info.text_a = "ada";
    info.token = base::shared_buffer_t::from_bytes("\x05\x06", 2);
    f.cache->set_account_info(info);
    ASSERT_EQ(f.owner.calls, std::vector<std::string>{"info"});
    EXPECT_EQ(f.owner.seen_state, 1) << "the owner reads the new record in its callback";
    EXPECT_EQ(f.cache->get_account_info(), info);
    f.cache->set_account_info(info);
    EXPECT_EQ(f.owner.calls.size(), 1u) << "an unchanged value is no change";
    f.cache->set_auth_methods({3});
    f.cache->set_oauth_providers({"p"});
    EXPECT_EQ(f.owner.calls, (std::vector<std::string>{"info", "methods", "providers"}));
}

TEST(account_info_cache_t, reading_stored_auth_methods) {
    const struct {
        const char* text;
        bool ok;
        std::vector<uint8_t> codes;
    } cases[] = {
        {"1,3,", true, {1, 3}},    {"1,,3", true, {1, 3}},
        {"1,x,3", false, {1}},     {"", true, {}},
        {"255,256", false, {255}}, {"#ff,7", true, {255, 7}},
        {"0,200", true, {0, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> codes{9};
        EXPECT_EQ(account_info_cache_t::parse_auth_methods(c.text, codes), c.ok);
        EXPECT_EQ(codes, c.codes);
    }
}

TEST(account_info_cache_t, stored_hex_that_does_not_decode_reads_as_empty) {
    const struct {
        const char* stored;
        const char* text;
    } cases[] = {
        {"", ""},         {"616", ""},    {"61zz", ""},
        {"616200", "ab"}, {"6162", "ab"}, {"efbbbf616200", "ab"},
        {"00", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_STREQ(account_info_cache_t::decode_value(c.stored).c_str(), c.text);
    }
    // A stored record that does not decode leaves the cached one.
    cache_fixture_t f;
    account_info_t info;
    info.state = 1;
    info.text_a = "ada";
    f.cache->set_account_info(info);
    ASSERT_TRUE(f.store->set(app::config_layer_user, "qx.account.info", "zz"));
    EXPECT_EQ(f.cache->get_account_info(), info);
}

TEST(account_info_cache_t, relay_type_1_hides_the_record) {
    for (const char* type : {"1", "01", "#1", "1 ", "2"}) {
        SCOPED_TRACE(type);
        cache_fixture_t f;
        account_info_t info;
        info.state = 1;
        info.text_a = "ada";
        f.cache->set_account_info(info);
        ASSERT_TRUE(f.store->set(app::config_layer_user, "qx.vexnet.relay.type", type));
        const bool hidden = std::string(type) != "1 " && std::string(type) != "2";
        EXPECT_EQ(f.cache->get_account_info().empty(), hidden);
        ASSERT_TRUE(f.store->set(app::config_layer_user, "qx.vexnet.relay.type", "0"));
        EXPECT_EQ(f.cache->get_account_info(), info) << "the cached record is untouched";
    }
}

TEST(account_info_cache_t, two_processes_over_one_user_file) {
    // Two stores over one file stand for the tray and a GUI process.
    ::test::temp_dir_t dir;
    auto tray_config = test::user_store(dir.file("user.conf"));
    auto gui_config = test::user_store(dir.file("user.conf"));
    app::config_store_t* tray_store = &tray_config->store();
    app::config_store_t* gui_store = &gui_config->store();
    base::ref_ptr_t<account_info_cache_t> tray(new account_info_cache_t(*tray_store, nullptr));
    owner_t gui_owner;
    base::ref_ptr_t<account_info_cache_t> gui(new account_info_cache_t(*gui_store, &gui_owner));

    account_info_t info;
    info.state = 1;
    info.text_a = "ada";
    info.token = base::shared_buffer_t::from_bytes("\x01\x02\x03", 3);
    info.plan = "free";
    tray->set_account_info(info);
    tray->set_auth_methods({1, 3});
    EXPECT_TRUE(gui->get_account_info().empty()) << "nothing read before the reload";
    ASSERT_TRUE(gui_store->reload_layer(app::config_layer_user));
    account_info_t expected = info;
    expected.plan = "Free";
    EXPECT_EQ(gui->get_account_info(), expected);
    EXPECT_EQ(gui->get_auth_methods(), (std::vector<uint8_t>{1, 3}));
    EXPECT_EQ(gui_owner.calls, (std::vector<std::string>{"info", "methods"}));

    // A new instance reads what is stored when it is made.
    auto third_config = test::user_store(dir.file("user.conf"));
    base::ref_ptr_t<account_info_cache_t> third(
        new account_info_cache_t(third_config->store(), nullptr));
    EXPECT_EQ(third->get_account_info(), expected);
}

TEST(account_info_cache_t, the_user_file_stays_private) {
    cache_fixture_t f;
    account_info_t info;
    info.state = 1;
    info.token = base::shared_buffer_t::from_bytes("\x01\x02", 2);
    f.cache->set_account_info(info);
    struct stat st {};
    ASSERT_EQ(stat(f.dir.file("user.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "user.conf holds the access token";
}

}  // namespace
}  // namespace account
