// Texts and answers of the graphical roles; no display needed.
#include "ui/front_text.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/text/translation.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/standins/account_info.h"

namespace ui {
namespace {

TEST(parse_bandwidth_limit, reads_both_values_or_refuses) {
    struct case_t {
        const char* text;
        bool ok;
        uint32_t limit, after;  // expected outputs (7 and 9: untouched)
    };
    const case_t cases[] = {
        {"enable_bandwidth_limit=100,limit_after=5", true, 100, 5},
        {"limit_after=#1f,enable_bandwidth_limit=#A0", true, 160, 31},
        {",,enable_bandwidth_limit=1,,limit_after=2,", true, 1, 2},
        {"enable_bandwidth_limit=#,limit_after=0", true, 0, 0},
        {"enable_bandwidth_limit=100", false, 7, 9},
        {"enable_bandwidth_limit=,limit_after=5", false, 0xFFFFFFFF, 0xFFFFFFFF},
        {"enable_bandwidth_limit=10x,limit_after=5", false, 0xFFFFFFFF, 0xFFFFFFFF},
        {"enable_bandwidth_limit=1,limit_after=2,x=3", false, 7, 9},
        {"enable_bandwidth_limit=4294967295,limit_after=5", false, 0xFFFFFFFF, 0xFFFFFFFF},
        // Values that do not fit 32 bits are refused, not cut.
        {"enable_bandwidth_limit=4294967296,limit_after=5", false, 0xFFFFFFFF, 0xFFFFFFFF},
        {"enable_bandwidth_limit=#100000000,limit_after=5", false, 0xFFFFFFFF, 0xFFFFFFFF},
        {"enable_bandwidth_limit=99999999999999999999999,limit_after=5", false, 0xFFFFFFFF,
         0xFFFFFFFF},
        {"enable_bandwidth_limit=5, limit_after=5", false, 5, 0xFFFFFFFF},
        {"", false, 7, 9},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t limit = 7, after = 9;
        EXPECT_EQ(parse_bandwidth_limit(base::string_t(c.text), limit, after), c.ok);
        EXPECT_EQ(limit, c.limit);
        EXPECT_EQ(after, c.after);
    }
}

TEST(tracked_link, adds_the_tracking_query_and_never_throws) {
    struct case_t {
        const char* url;
        const char* campaign;
        const char* expected;
    };
    const case_t cases[] = {
        {"https://www.quenlix.com/help", "",
         "https://www.quenlix.com/help?utm_medium=app&utm_source=qxlinux"},
        {"https://www.quenlix.com/help", "spring sale",
         "https://www.quenlix.com/"
         "help?utm_medium=app&utm_source=qxlinux&utm_campaign=spring%20sale"},
        {"https://www.quenlix.com/help?a=1", "",
         "https://www.quenlix.com/help?a=1&utm_medium=app&utm_source=qxlinux"},
        {"https://www.quenlix.com/help?utm_source=x", "",
         "https://www.quenlix.com/help?utm_source=x&utm_medium=app"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.url);
        base::uri_t link;
        EXPECT_NO_THROW(
            link = tracked_link(base::uri_t(base::string_t(c.url)), base::string_t(c.campaign)));
        EXPECT_STREQ(link.to_string(base::string_t("/")).c_str(), c.expected);
    }
    // Every link the program ships takes the tracking query.
    std::istringstream lines(test::read_file(std::string(QX_UI_TABLE_DIR) + "/links.txt"));
    std::string line;
    base::link_table_t table(
        base::string_t(test::read_file(std::string(QX_UI_TABLE_DIR) + "/links.txt").c_str()),
        base::string_t("en"));
    while (std::getline(lines, line)) {
        const std::string key = line.substr(0, line.find('='));
        SCOPED_TRACE(key);
        const base::uri_t link = table.lookup(base::string_t(key.c_str()));
        EXPECT_FALSE(link.has(base::uri_query));
        EXPECT_NO_THROW(tracked_link(link, base::string_t("x")));
    }
}

TEST(front_text, small_answers) {
    EXPECT_STREQ(product_name(), "Quenlix");
    struct path_t {
        const char* text;
        bool expected;
    };
    for (const path_t& p :
         {path_t{"", false}, {"/", false}, {"/a//", false}, {"//", true}, {"//host/share", true}}) {
        SCOPED_TRACE(p.text);
        EXPECT_EQ(is_double_slash_path(base::string_t(p.text)), p.expected);
    }
    EXPECT_TRUE(text_has_at(base::string_t("a@b")));
    EXPECT_FALSE(text_has_at(base::string_t("ab")));
}

TEST(front_text, window_title_and_alias_choice) {
    test::test_config_t config;
    EXPECT_STREQ(window_title(config.store()).c_str(), "Quenlix");
    ASSERT_TRUE(config.store().set(7, "qx.ui.window_title", ""));
    EXPECT_STREQ(window_title(config.store()).c_str(), "Quenlix");
    ASSERT_TRUE(config.store().set(7, "qx.ui.window_title", "X"));
    EXPECT_STREQ(window_title(config.store()).c_str(), "X");

    EXPECT_FALSE(alias_choice_available(nullptr));
    installation_flag_set(false);
    EXPECT_FALSE(alias_choice_available(&config.store()));  // portable
    installation_flag_set(true);
    EXPECT_TRUE(alias_choice_available(&config.store()));  // installed, no alias
    ASSERT_TRUE(config.store().set(7, "qx.vexnet.alias", "a@b"));
    EXPECT_FALSE(alias_choice_available(&config.store()));
    installation_flag_set(false);
}

struct cache_t : account_info_source_t {
    uint32_t logged_in = 0;
    account_info_t get_account_info() const override { return account_info_t{logged_in}; }
};

class app_with_cache_t : public gui_app_t {
public:
    app_with_cache_t(base::config_store_t& c, cache_t* cache) : gui_app_t(c), cache_(cache) {}
    account_info_source_t* account_info_cache_client() const override { return cache_; }

private:
    cache_t* cache_;
};

TEST(front_text, status_invitation_and_sign_in) {
    test::test_config_t config;
    ASSERT_TRUE(config.store().set(7, "qx.ui.lang.auto", "false"));
    ASSERT_TRUE(config.store().set(7, "qx.ui.lang", "en"));
    {
        gui_app_t app(config.store());
        EXPECT_STREQ(app_status_text(app, result_t(1, 2)).c_str(),
                     "This version is outdated. Please update Quenlix to connect.");
        EXPECT_STREQ(app_status_text(app, result_t(6, 111)).c_str(),
                     "The connection to the network was closed (errno_111).");
        EXPECT_STREQ(invitation_text(app, base::string_t("123 456 789")).c_str(),
                     "Join my Quenlix session with the ID 123 456 789. Get Quenlix at "
                     "https://www.quenlix.com/en/join");
        EXPECT_FALSE(login_required(app, config.store()));  // no cache client
    }
    cache_t cache;
    app_with_cache_t app(config.store(), &cache);
    struct case_t {
        const char* mode;
        uint32_t logged_in;
        bool expected;
    };
    for (const case_t& c : {case_t{"#1", 0, true},
                            {"1", 1, false},
                            {"1x", 0, false},
                            {"0", 0, false},
                            {"", 0, false}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(config.store().set(7, "qx.account.login_mode", c.mode));
        cache.logged_in = c.logged_in;
        EXPECT_EQ(login_required(app, config.store()), c.expected);
    }
}

}  // namespace
}  // namespace ui
