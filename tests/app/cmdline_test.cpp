#include "app/roles/cmdline.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

command_line_t parse(std::vector<const char*> words) {
    std::vector<base::string_t> args;
    for (const char* w : words)
        args.emplace_back(w);
    return parse_command_line(args);
}

struct case_t {
    const char* name;
    std::vector<const char*> args;
    mode_t mode;
    const char* argument;
    uint32_t page;
    std::vector<int32_t> ids;
    size_t notices;
};

const case_t cases[] = {
    {"nothing is the front end", {}, mode_t::frontend, "", 0, {}, 0},
    {"frontend without address", {"--frontend"}, mode_t::frontend, "", 0, {}, 0},
    {"frontend with address", {"--frontend", "123456789"}, mode_t::frontend, "123456789", 0, {}, 0},
    {"option is not an address", {"--frontend", "--silent"}, mode_t::frontend, "", 0, {}, 0},
    {"file transfer", {"--file-transfer", "1 2 3"}, mode_t::file_transfer, "1 2 3", 0, {}, 0},
    {"play", {"--play", "/tmp/r.qxrec"}, mode_t::play, "/tmp/r.qxrec", 0, {}, 0},
    {"first mode wins", {"--tray", "--local-service"}, mode_t::tray, "", 0, {}, 0},
    {"later address is not taken", {"--tray", "--frontend", "42"}, mode_t::tray, "", 0, {}, 0},
    {"unknown option noticed", {"--bogus", "--service"}, mode_t::service, "", 0, {}, 1},
    {"unblock stops at first non-number",
     {"--unblock-input", "11", "x", "12"},
     mode_t::unblock_input,
     "",
     0,
     {11},
     2},
    {"unblock signs", {"--unblock-input", "+11", "-3"}, mode_t::unblock_input, "", 0, {11, -3}, 0},
    {"unblock without ids", {"--unblock-input"}, mode_t::unblock_input, "", 0, {}, 0},
    {"unblock 32-bit overflow stops",
     {"--unblock-input", "2147483648"},
     mode_t::unblock_input,
     "",
     0,
     {},
     1},
    {"unblock bare sign stops", {"--unblock-input", "-"}, mode_t::unblock_input, "", 0, {}, 1},
    {"settings without page", {"--settings"}, mode_t::settings, "", 1, {}, 0},
    {"settings two parts joined",
     {"--settings:security:set-password"},
     mode_t::settings,
     "",
     3,
     {},
     0},
    {"settings three parts take the first", {"--settings:a:b:c"}, mode_t::settings, "", 1, {}, 1},
    {"settings empty page", {"--settings:"}, mode_t::settings, "", 1, {}, 0},
    {"settings first part known", {"--settings:video:x:y"}, mode_t::settings, "", 5, {}, 0},
    {"admin settings page", {"--admin-settings:connection"}, mode_t::admin_settings, "", 7, {}, 0},
    {"settings prefix is not settings", {"--settingsx"}, mode_t::frontend, "", 0, {}, 1},
    {"version", {"--version"}, mode_t::version, "", 0, {}, 0},
    {"delete config cache", {"--delete-config-cache"}, mode_t::delete_config_cache, "", 0, {}, 0},
};

TEST(command_line_t, parses_each_case) {
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        command_line_t cl = parse(c.args);
        EXPECT_EQ(cl.mode, c.mode);
        EXPECT_STREQ(cl.argument.c_str(), c.argument);
        EXPECT_EQ(cl.page, c.page);
        EXPECT_EQ(cl.device_ids, c.ids);
        EXPECT_EQ(cl.notices.size(), c.notices);
    }
}

TEST(command_line_t, notices_give_the_exact_page_text) {
    command_line_t cl = parse({"--settings:a:b:c"});
    ASSERT_EQ(cl.notices.size(), 1u);
    EXPECT_STREQ(cl.notices[0].c_str(),
                 "The parameter [a] could not be found! For more information, please refer to the "
                 "Quenlix documentation.");
}

TEST(command_line_t, finishing_update_flags) {
    command_line_t cl = parse({"--finish-update", "--silent", "--welcome-session", "7"});
    EXPECT_EQ(cl.mode, mode_t::finish_update);
    EXPECT_TRUE(cl.silent);
    EXPECT_EQ(cl.welcome_session, 7);
    EXPECT_EQ(parse({"--backend", "--elevated"}).elevated, true);
}

TEST(command_line_t, argv_form_skips_the_program_name) {
    const char* argv[] = {"--tray", "--frontend", "55"};
    command_line_t cl = parse_command_line(3, argv);
    EXPECT_EQ(cl.mode, mode_t::frontend);
    EXPECT_STREQ(cl.argument.c_str(), "55");
}

TEST(settings_page_t, names_and_ids_round_trip) {
    uint32_t count = 0;
    const settings_page_t* rows = settings_pages(count);
    std::set<uint32_t> ids;
    std::set<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_TRUE(ids.insert(rows[i].id).second);
        EXPECT_TRUE(names.insert(rows[i].name).second);
        EXPECT_STREQ(settings_page_name(rows[i].id).c_str(), rows[i].name);
        base::string_t notice;
        EXPECT_EQ(settings_page_id_from_name(rows[i].name, &notice), rows[i].id);
        EXPECT_TRUE(notice.empty());
    }
    EXPECT_EQ(count, 22u);
    // Page 11 has no name; "security" stays 2 although the security page
    // of the window is "access" (17): stored command lines use these.
    EXPECT_STREQ(settings_page_name(11).c_str(), "default");
    EXPECT_STREQ(settings_page_name(0xffffffffu).c_str(), "default");
    EXPECT_EQ(settings_page_id_from_name("security", nullptr), 2u);
    EXPECT_EQ(settings_page_id_from_name("access", nullptr), 17u);
    EXPECT_EQ(settings_page_id_from_name("", nullptr), 1u);
    EXPECT_EQ(settings_page_id_from_name("Access", nullptr), 1u);
}

TEST(command_line_t, mode_options_parse_back_to_their_mode) {
    const mode_t modes[] = {mode_t::frontend,
                            mode_t::file_transfer,
                            mode_t::accept,
                            mode_t::play,
                            mode_t::playback_browser,
                            mode_t::settings,
                            mode_t::admin_settings,
                            mode_t::tray,
                            mode_t::message_system,
                            mode_t::service,
                            mode_t::local_service,
                            mode_t::backend,
                            mode_t::set_password,
                            mode_t::get_alias,
                            mode_t::get_id,
                            mode_t::get_status,
                            mode_t::delete_config_cache,
                            mode_t::version,
                            mode_t::finish_update,
                            mode_t::unblock_input};
    for (mode_t m : modes) {
        SCOPED_TRACE(mode_option(m));
        command_line_t cl = parse({mode_option(m)});
        EXPECT_EQ(cl.mode, m);
        EXPECT_TRUE(cl.notices.empty());
    }
    EXPECT_EQ(uint32_t(mode_t::unblock_input), 40u);
}

}  // namespace
}  // namespace app
