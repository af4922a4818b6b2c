#include "app/config/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/system/folders.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

// Role paths inside a temporary home for one test.
struct paths_fixture_t {
    ::test::temp_dir_t home;
    role_paths_t paths;
    paths_fixture_t() {
        paths.home = home.path().c_str();
        paths.data_folder = home.file(".quenlix_qx").c_str();
        paths.global_folder = paths.data_folder;
        paths.user_folders.desktop = home.file("Desktop").c_str();
        paths.user_folders.download = home.file("Downloads").c_str();
        paths.user_folders.documents = home.file("Documents").c_str();
        paths.user_folders.pictures = home.file("Pictures").c_str();
        paths.user_folders.videos = home.file("Videos").c_str();
        for (const char* d : {"Documents", "Videos"})
            mkdir(home.file(d).c_str(), 0700);
        role_paths_set(paths);
    }
    ~paths_fixture_t() { role_paths_clear(); }
    std::string at(const std::string& rel) const { return home.file(rel); }
};

bool is_dir_0700(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
}

TEST(role_paths_t, every_role_path_is_empty_before_main_sets_them) {
    role_paths_clear();
    EXPECT_FALSE(role_paths_ready());
    const base::string_t results[] = {
        data_folder(),
        global_config_path("system.conf"),
        user_path(),
        user_path("a"),
        user_path("sub", "a"),
        recordings_dir(),
        global_recordings_dir(),
        default_screenshot_folder({"x"}),
        default_chat_folder({"x"}),
        documents_folder(),
        desktop_path("f"),
        downloads_path("n", "s"),
        temp_path("n", "s"),
    };
    for (const base::string_t& r : results)
        EXPECT_STREQ(r.c_str(), "");
    EXPECT_THROW(pictures_folder_path("p.png"), base::file_not_found_exception_t);
}

TEST(role_paths_t, paths_below_the_data_folder_and_what_they_create) {
    paths_fixture_t f;
    EXPECT_TRUE(is_dir_0700(f.at(".quenlix_qx")));
    EXPECT_STREQ(user_path().c_str(), f.at(".quenlix_qx").c_str());
    EXPECT_STREQ(user_path("user.png").c_str(), f.at(".quenlix_qx/user.png").c_str());
    EXPECT_NE(access(f.at(".quenlix_qx/user.png").c_str(), F_OK), 0);  // a bare file is never made
    EXPECT_STREQ(user_path("cache", "x.bin").c_str(), f.at(".quenlix_qx/cache/x.bin").c_str());
    EXPECT_TRUE(is_dir_0700(f.at(".quenlix_qx/cache")));
    EXPECT_STREQ(global_config_path("service.conf").c_str(),
                 f.at(".quenlix_qx/service.conf").c_str());
    EXPECT_STREQ(global_recordings_dir().c_str(), f.at(".quenlix_qx/recordings").c_str());
    EXPECT_TRUE(is_dir_0700(f.at(".quenlix_qx/recordings")));
    EXPECT_STREQ(recordings_dir().c_str(), f.at("Videos/Quenlix").c_str());
    EXPECT_TRUE(is_dir_0700(f.at("Videos/Quenlix")));
    EXPECT_STREQ(default_chat_folder({"peer", "log.txt"}).c_str(),
                 f.at("Documents/Quenlix/peer/log.txt").c_str());
    EXPECT_STREQ(default_screenshot_folder({"", "s.png"}).c_str(), f.at("Pictures/s.png").c_str());
    EXPECT_STREQ(pictures_folder_path("p.png").c_str(), f.at("Pictures/p.png").c_str());
    EXPECT_STREQ(desktop_path("a.txt").c_str(), f.at("Desktop/a.txt").c_str());
    // No download folder on disk: the home takes its place.
    EXPECT_STREQ(downloads_path("n", "").c_str(), f.at("n").c_str());
    EXPECT_STREQ(temp_path("n", "s").c_str(), "/tmp/n/s");
}

TEST(role_paths_t, documents_fall_back_to_the_data_folder) {
    paths_fixture_t f;
    role_paths_t p = f.paths;
    p.user_folders.documents = p.home;  // the user-dirs file names none
    role_paths_set(p);
    EXPECT_STREQ(documents_folder().c_str(), f.at(".quenlix_qx").c_str());
    EXPECT_STREQ(default_chat_folder().c_str(), f.at(".quenlix_qx/Quenlix").c_str());
}

TEST(role_paths_t, data_folder_is_absolute_for_every_prefix) {
    for (const char* prefix : {static_cast<const char*>(nullptr), "ab"}) {
        SCOPED_TRACE(prefix ? prefix : "default");
        base::set_custom_prefix(prefix);
        const role_paths_t p = compute_role_paths(false, getuid());
        const std::string data = p.data_folder.c_str();
        EXPECT_EQ(data[0], '/');
        const std::string tail = std::string("/.quenlix_") + (prefix ? prefix : "qx");
        EXPECT_EQ(data.substr(data.size() - tail.size()), tail);
        EXPECT_EQ(p.global_folder, p.data_folder);
        EXPECT_STREQ(compute_role_paths(true, getuid()).global_folder.c_str(),
                     prefix ? "/etc/quenlix_ab" : "/etc/quenlix");
    }
    base::set_custom_prefix(nullptr);
}

TEST(path_join, joins_with_an_optional_sub) {
    EXPECT_STREQ(path_join("/a", "b").c_str(), "/a/b");
    EXPECT_STREQ(path_join("/a", "b", "").c_str(), "/a/b");
    EXPECT_STREQ(path_join("/a", "b", "c").c_str(), "/a/b/c");
}

TEST(clean_path, strips_and_normalises_each_case) {
    struct case_t {
        const char* in;
        const char* out;
    };
    const case_t cases[] = {
        {"  \"C:\\dir\\\"  ", "C:/dir"},
        {"", "/"},
        {"///", "/"},
        {"\r\n/home/me/\n", "/home/me"},
        {"/", "/"},
        {"a\\b\\c", "a/b/c"},
        {"\"\"", "/"},
        {"/x y/ ", "/x y"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_STREQ(clean_path(c.in).c_str(), c.out);
    }
    EXPECT_STREQ(path_to_slashes("a\\b/c").c_str(), "a/b/c");
    EXPECT_STREQ(path_file_name("a/b\\c.txt").c_str(), "c.txt");
    EXPECT_STREQ(path_file_name("plain").c_str(), "plain");
    EXPECT_STREQ(path_file_name("dir/").c_str(), "");
}

TEST(expand_path_words, expands_words_but_never_runs_commands) {
    ::test::temp_dir_t dir;
    const std::string home = base::home_folder().c_str();
    EXPECT_EQ(std::string(expand_path_words("~/a  b").c_str()), home + "/a  b");
    const std::string marker = dir.file("ran");
    const std::string hostile[] = {"$(touch " + marker + ")", "`touch " + marker + "`"};
    for (const std::string& text : hostile) {
        SCOPED_TRACE(text);
        EXPECT_STREQ(expand_path_words(text.c_str()).c_str(), text.c_str());
    }
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(unique_file_path, takes_the_first_free_name) {
    ::test::temp_dir_t dir;
    ::test::write_file(dir.file("f0"), "");
    ::test::write_file(dir.file("f1"), "");
    EXPECT_STREQ(unique_file_path(dir.path().c_str(), "f%d").c_str(), dir.file("f2").c_str());
    EXPECT_STREQ(unique_file_path(dir.path().c_str(), "shot %03u.png").c_str(),
                 dir.file("shot 000.png").c_str());
    EXPECT_STREQ(unique_file_path(dir.path().c_str(), "100%%-%i").c_str(),
                 dir.file("100%-0").c_str());
    for (const char* bad : {"f", "f%s", "%d%d", "%n", "%x", "%"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(unique_file_path(dir.path().c_str(), bad), base::invalid_argument_exception_t);
    }
}

TEST(path_touch, file_operations_report_existing_targets) {
    ::test::temp_dir_t dir;
    const base::string_t a = dir.file("a").c_str();
    const base::string_t b = dir.file("b").c_str();
    EXPECT_EQ(path_touch(a), base::io_ok);
    EXPECT_EQ(path_touch(a), base::io_already_exists);
    EXPECT_TRUE(app::is_regular_file(a));
    EXPECT_TRUE(app::file_exists(dir.path().c_str()));
    EXPECT_FALSE(app::is_regular_file(dir.path().c_str()));
    ::test::write_file(b.c_str(), "keep");
    EXPECT_EQ(rename_path(a, b), base::io_already_exists);
    EXPECT_EQ(::test::read_file(b.c_str()), "keep");
    EXPECT_EQ(rename_path(a, (dir.file("c")).c_str()), base::io_ok);
    EXPECT_FALSE(app::file_exists(a));
    EXPECT_STREQ(parent_folder(dir.file("missing/x").c_str()).c_str(), "/");
    EXPECT_STREQ(parent_folder(dir.file("c").c_str()).c_str(),
                 "/");  // "c" is a file: no ".." below it
    mkdir(dir.file("d").c_str(), 0700);
    char real[4096];
    ASSERT_TRUE(realpath(dir.path().c_str(), real));
    EXPECT_STREQ(parent_folder(dir.file("d").c_str()).c_str(), real);
    EXPECT_TRUE(path_make_dirs(dir.path().c_str(), "x", "y"));
    EXPECT_TRUE(is_dir_0700(dir.file("x/y")));
    EXPECT_TRUE(path_make_dirs(dir.path().c_str(), "", "ignored"));
    EXPECT_FALSE(path_make_dirs(dir.path().c_str(), "b", "y"));  // "b" is a file
    app::remove_tree(dir.file("x").c_str());
    EXPECT_FALSE(app::file_exists(dir.file("x").c_str()));
}

TEST(script_temp_name, has_prefix_random_hex_and_suffix) {
    const std::string a = script_temp_name("quenlix-script", "").c_str();
    EXPECT_TRUE(std::regex_match(a, std::regex("^quenlix-script-[0-9A-F]+-$"))) << a;
    EXPECT_NE(a, std::string(script_temp_name("quenlix-script", "").c_str()));
    EXPECT_TRUE(std::regex_match(std::string(script_temp_name("p", "sh").c_str()),
                                 std::regex("^p-[0-9A-F]+-sh$")));
}

}  // namespace
}  // namespace app
