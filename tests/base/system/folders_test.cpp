#include "base/system/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/system/sysinfo.h"
#include "base/text/string_containers.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"

namespace base {
namespace {

string_t s(const std::string& text) { return string_t(text.c_str()); }

std::set<std::string> as_set(const string_array_t& names) {
    std::set<std::string> out;
    for (uint32_t i = 0; i < names.count(); ++i)
        out.insert(names[i].c_str());
    return out;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(make_directories, creates_missing_parents_or_names_the_fault) {
    test::temp_dir_t dir;
    test::write_file(dir.file("file"), "x");
    struct case_t {
        const char* name;
        std::string path;
        io_code_t expected;
        bool folder_after;
    };
    const case_t cases[] = {
        {"no separator", "abc_missing_relative", io_invalid_path, false},
        {"only a root separator", "/qx_missing_top_folder", io_invalid_path, false},
        {"existing folder", dir.path(), io_ok, true},
        {"three new levels", dir.file("a/b/c"), io_ok, true},
        {"trailing separator", dir.file("t/u/"), io_ok, true},
        {"an existing file", dir.file("file"), io_already_exists, false},
        {"below a file", dir.file("file/x/y"), io_already_exists, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(make_directories(s(c.path)), c.expected);
        EXPECT_EQ(is_directory(s(c.path)), c.folder_after);
    }
    EXPECT_EQ(mode_of(dir.file("a/b")), 0700u);
    EXPECT_EQ(mode_of(dir.file("a/b/c")), 0700u);
}

TEST(make_directory, existing_folder_is_success_and_a_file_is_not) {
    test::temp_dir_t dir;
    test::write_file(dir.file("file"), "x");
    EXPECT_EQ(make_directory(s(dir.file("new"))), io_ok);
    EXPECT_EQ(mode_of(dir.file("new")), 0700u);
    EXPECT_EQ(make_directory(s(dir.file("new"))), io_ok);
    EXPECT_EQ(make_directory(s(dir.file("file"))), io_already_exists);
    EXPECT_EQ(make_directory(s(dir.file("missing/new"))), io_file_not_found);
    EXPECT_EQ(remove_directory(s(dir.file("new"))), io_ok);
    EXPECT_EQ(remove_directory(s(dir.file("new"))), io_file_not_found);
}

TEST(remove_tree, removes_links_without_following_them) {
    test::temp_dir_t dir;
    const std::string outside = dir.file("outside");
    ASSERT_EQ(make_directories(s(outside + "/deep")), io_ok);
    test::write_file(outside + "/keep.txt", "precious");
    test::write_file(outside + "/deep/keep2.txt", "precious");

    const std::string tree = dir.file("tree");
    ASSERT_EQ(make_directories(s(tree + "/a/b/c")), io_ok);
    test::write_file(tree + "/top.txt", "1");
    test::write_file(tree + "/a/b/c/leaf.txt", "2");
    ASSERT_EQ(chmod((tree + "/top.txt").c_str(), 0), 0);
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/link_to_folder").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (tree + "/link_to_file").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", (tree + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((tree + "/a/fifo").c_str(), 0600), 0);

    // A link given as the tree itself is left alone, and so is its target.
    const std::string top_link = dir.file("top_link");
    ASSERT_EQ(symlink(outside.c_str(), top_link.c_str()), 0);
    remove_tree(s(top_link));
    EXPECT_EQ(test::read_file(outside + "/keep.txt"), "precious");

    remove_tree(s(tree));
    EXPECT_NE(access(tree.c_str(), F_OK), 0);
    EXPECT_EQ(test::read_file(outside + "/keep.txt"), "precious");
    EXPECT_EQ(test::read_file(outside + "/deep/keep2.txt"), "precious");

    remove_tree(s(dir.file("missing")));  // nothing to do, no crash
}

TEST(copy_file, refuses_the_same_file_under_any_spelling) {
    test::temp_dir_t dir;
    const std::string a = dir.file("a");
    test::write_file(a, "source bytes");
    ASSERT_EQ(link(a.c_str(), dir.file("hard").c_str()), 0);
    ASSERT_EQ(symlink(a.c_str(), dir.file("soft").c_str()), 0);
    const std::string spellings[] = {a, dir.path() + "/./a", dir.path() + "//a", dir.file("hard"),
                                     dir.file("soft")};
    for (const std::string& target : spellings) {
        for (bool exclusive : {false, true}) {
            SCOPED_TRACE(target + (exclusive ? " exclusive" : ""));
            const io_code_t expected =
                exclusive && target != a ? io_already_exists : io_invalid_parameter;
            EXPECT_EQ(copy_file(s(a), s(target), exclusive), expected);
            EXPECT_EQ(test::read_file(a), "source bytes");
        }
    }
}

TEST(copy_file, copies_truncates_or_refuses_an_existing_target) {
    test::temp_dir_t dir;
    std::string big;
    for (int i = 0; i < 30000; ++i)
        big += char('a' + i % 26);
    test::write_file(dir.file("src"), big);
    test::write_file(dir.file("longer"), big + big);
    test::write_file(dir.file("kept"), "old");

    EXPECT_EQ(copy_file(s(dir.file("src")), s(dir.file("new")), true), io_ok);
    EXPECT_EQ(test::read_file(dir.file("new")), big);
    EXPECT_EQ(mode_of(dir.file("new")), 0644u);  // under the tests' umask 022

    EXPECT_EQ(copy_file(s(dir.file("src")), s(dir.file("longer")), false), io_ok);
    EXPECT_EQ(test::read_file(dir.file("longer")), big);

    EXPECT_EQ(copy_file(s(dir.file("src")), s(dir.file("kept")), true), io_already_exists);
    EXPECT_EQ(test::read_file(dir.file("kept")), "old");

    EXPECT_EQ(copy_file(s(dir.file("missing")), s(dir.file("x")), false), io_file_not_found);
    EXPECT_NE(access(dir.file("x").c_str(), F_OK), 0);
    EXPECT_EQ(copy_file(s(dir.file("src")), s(dir.file("no/such/folder")), false),
              io_file_not_found);
}

TEST(rename_no_replace, never_replaces_a_target) {
    test::temp_dir_t dir;
    test::write_file(dir.file("a"), "A");
    test::write_file(dir.file("b"), "B");
    EXPECT_EQ(rename_no_replace(s(dir.file("a")), s(dir.file("b"))), io_already_exists);
    EXPECT_EQ(test::read_file(dir.file("a")), "A");
    EXPECT_EQ(test::read_file(dir.file("b")), "B");
    EXPECT_EQ(rename_no_replace(s(dir.file("a")), s(dir.file("c"))), io_ok);
    EXPECT_EQ(test::read_file(dir.file("c")), "A");
    EXPECT_EQ(rename_no_replace(s(dir.file("a")), s(dir.file("d"))), io_file_not_found);
    EXPECT_EQ(file_unlink(s(dir.file("c"))), io_ok);
    EXPECT_EQ(file_unlink(s(dir.file("c"))), io_file_not_found);
}

TEST(list_directory, names_and_recursive_file_paths) {
    test::temp_dir_t dir;
    ASSERT_EQ(make_directories(s(dir.file("a/b"))), io_ok);
    ASSERT_EQ(make_directories(s(dir.file("empty"))), io_ok);
    test::write_file(dir.file("top.txt"), "");
    test::write_file(dir.file("a/b/leaf.txt"), "");
    test::write_file(dir.file("a/mid.txt"), "");
    ASSERT_EQ(symlink(dir.file("a").c_str(), dir.file("link").c_str()), 0);

    EXPECT_EQ(as_set(list_directory(s(dir.path()))),
              (std::set<std::string>{".", "..", "a", "empty", "top.txt", "link"}));
    EXPECT_EQ(list_directory(s(dir.file("missing"))).count(), 0u);
    // The link is listed by name and not entered; the empty folder leaves
    // no trace.
    EXPECT_EQ(as_set(list_files_recursive(s(dir.path() + "/"))),
              (std::set<std::string>{"top.txt", "a/b/leaf.txt", "a/mid.txt", "link"}));
}

TEST(file_exists, kinds_of_entries) {
    test::temp_dir_t dir;
    test::write_file(dir.file("file"), "12345");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.path().c_str(), dir.file("folder_link").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("file").c_str(), dir.file("file_link").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", dir.file("dangling").c_str()), 0);
    struct case_t {
        std::string path;
        bool folder, exists, regular;
    };
    const case_t cases[] = {
        {dir.path(), true, false, false},           {dir.file("file"), false, true, true},
        {dir.file("fifo"), false, true, false},     {dir.file("folder_link"), true, false, false},
        {dir.file("file_link"), false, true, true}, {dir.file("dangling"), false, false, false},
        {dir.file("missing"), false, false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_directory(s(c.path)), c.folder);
        EXPECT_EQ(is_not_directory(s(c.path)), !c.folder);
        EXPECT_EQ(file_exists(s(c.path)), c.exists);
        EXPECT_EQ(is_regular_file(s(c.path)), c.regular);
    }
    file_info_t info;
    EXPECT_EQ(stat_info(s(dir.file("missing")), info), io_file_not_found);
    const timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("file").c_str(), times, 0), 0);
    ASSERT_EQ(stat_info(s(dir.file("file")), info), io_ok);
    EXPECT_FALSE(info.is_folder);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.modified_us, 1700000000123456ull);
    ASSERT_EQ(stat_info(s(dir.path()), info), io_ok);
    EXPECT_TRUE(info.is_folder);
}

TEST(can_read_write, permission_bits_by_owner_group_and_others) {
    test::temp_dir_t dir;
    const uid_t me = getuid();
    const gid_t my_group = getgid();
    const uid_t other = me == 0 ? 65534 : me;  // another owner needs root
    struct case_t {
        const char* name;
        mode_t mode;
        bool mine;
        bool expected;
    };
    const case_t cases[] = {
        {"owner rw", 0600, true, true},
        {"owner read only", 0400, true, false},
        {"owner write only", 0200, true, false},
        {"owner rw, execute ignored", 0700, true, true},
        {"group rw", 0060, true, true},
        {"others rw", 0006, true, true},
        {"nothing", 0000, true, false},
        {"someone else's, owner rw", 0600, false, false},
        {"someone else's, others rw", 0606, false, true},
    };
    int n = 0;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.mine && me != 0)
            continue;
        const std::string path = dir.file(std::string("f").append(std::to_string(n++)));
        test::write_file(path, "");
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (!c.mine)
            ASSERT_EQ(chown(path.c_str(), other, 65534), 0);
        else
            ASSERT_EQ(chown(path.c_str(), me, my_group), 0);
        EXPECT_EQ(can_read_write(s(path)), c.expected);
    }
    EXPECT_FALSE(can_read_write(s(dir.file("missing"))));
}

TEST(path_append, one_separator_between) {
    struct case_t {
        const char* path;
        const char* name;
        const char* expected;
    };
    const case_t cases[] = {
        {"", "a", "/a"},           {"/tmp/", "a", "/tmp/a"},  {"/tmp", "a", "/tmp/a"},
        {"/tmp", "/a", "/tmp//a"}, {"rel", "a/b", "rel/a/b"}, {"/", "a", "/a"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.path);
        string_t path(c.path);
        EXPECT_EQ(path_append(path, c.name), c.expected);
        EXPECT_EQ(path, c.expected);
    }
}

TEST(normalize_path, foreign_paths_become_relative_slash_paths) {
    const std::pair<const char*, const char*> cases[] = {
        {" \"C:\\Users\\me\\..\\x\" ", "C:/Users/me/x"},
        {"/home/me", "home/me"},
        {"C:", "C:/"},
        {"\n\r\"a\"\r\n", "a"},
        {"a//./b/ c /../d", "a/b/c/d"},
        {"a/\t/b", "a/b"},
        {"", ""},
        {"/", ""},
        {"..", ""},
        {"x:/y:", "x:/y:/"},
    };
    for (const auto& [in, expected] : cases) {
        SCOPED_TRACE(in);
        string_t path(in);
        EXPECT_EQ(normalize_path(path), expected);
    }
}

TEST(path_text, absolute_and_prefix_tests) {
    EXPECT_TRUE(is_absolute_path("/x"));
    EXPECT_FALSE(is_absolute_path("x/"));
    EXPECT_FALSE(is_absolute_path(""));
    EXPECT_TRUE(starts_with("quenlix_ab", "quenlix"));
    EXPECT_TRUE(starts_with("abc", ""));
    EXPECT_FALSE(starts_with("ab", "abc"));
    EXPECT_FALSE(starts_with("xabc", "abc"));
    string_t p("/a/b");
    EXPECT_EQ(to_native_separators(to_generic_separators(p)), "/a/b");
}

TEST(expand_words, expands_like_a_shell_but_never_runs_commands) {
    test::temp_dir_t dir;
    test::env_scope_t home("HOME", dir.path().c_str());
    const std::string marker = dir.file("ran");
    struct case_t {
        std::string text;
        std::string expected;
    };
    const case_t cases[] = {
        {"~/a  b", dir.path() + "/a  b"},
        {"$HOME/x", dir.path() + "/x"},
        {"\"$HOME/Downloads\"", dir.path() + "/Downloads"},
        {"a   b ", "a   b "},
        {"", ""},
        {"$(touch " + marker + ")", "$(touch " + marker + ")"},
        {"`touch " + marker + "`", "`touch " + marker + "`"},
        {"x$(id)", "x$(id)"},
        {"\"unterminated", "\"unterminated"},
        {"a|b", "a|b"},
        {"$QX_SURELY_UNSET_VARIABLE", ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expand_words(s(c.text)), c.expected.c_str());
    }
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a command ran";
    string_t path("~");
    EXPECT_EQ(expand_path(path), dir.path().c_str());
}

TEST(load_user_folders, reads_user_dirs_with_a_temporary_home) {
    test::temp_dir_t dir;
    const std::string home = dir.path();
    test::env_scope_t override_home("HOME", home.c_str());
    for (const char* folder : {"/.config", "/Downloads", "/Videos", "/Other", "/Pictures"})
        ASSERT_EQ(make_directory(s(home + folder)), io_ok);
    ASSERT_EQ(make_directory(s(home + "/Desktop")), io_ok);
    ASSERT_EQ(chmod((home + "/Pictures").c_str(), 0500), 0);  // not writable by its owner
    test::write_file(home + "/.config/user-dirs.dirs",
                     "# written by xdg-user-dirs-update\n"
                     "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                     "XDG_DOCUMENTS_DIR=\"$HOME/missing\"\n"
                     "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n"
                     "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n"
                     "XDG_VIDEOS_DIR=\"$HOME/Other\"\n"
                     "XDG_MUSIC_DIR=\"$(touch " +
                         home + "/ran)\"\n");
    user_folders_t folders;
    load_user_folders(s(home), folders);
    EXPECT_EQ(folders.download, (home + "/Downloads").c_str());
    EXPECT_EQ(folders.documents, home.c_str());             // missing folder: home
    EXPECT_EQ(folders.pictures, home.c_str());              // not read-write: home
    EXPECT_EQ(folders.videos, (home + "/Videos").c_str());  // first line wins
    EXPECT_EQ(folders.desktop, (home + "/Desktop").c_str());
    EXPECT_NE(access((home + "/ran").c_str(), F_OK), 0);
}

TEST(load_user_folders, without_a_file_falls_back_to_home) {
    test::temp_dir_t dir;
    const std::string home = dir.path();
    user_folders_t folders;
    load_user_folders(s(home), folders);
    EXPECT_EQ(folders.desktop, home.c_str());
    EXPECT_EQ(folders.videos, home.c_str());
    ASSERT_EQ(make_directory(s(home + "/desktop")), io_ok);
    load_user_folders(s(home), folders);
    EXPECT_EQ(folders.desktop, (home + "/desktop").c_str());
}

// HOME decides where a process keeps its data when it names a place; the
// account entry otherwise. Two installations on one account (and every
// test) depend on it.
TEST(home_folder, home_variable_first_when_absolute) {
    const user_info_t me = get_user_info(getuid());
    ASSERT_TRUE(me.found);
    struct case_t {
        const char* home;  // null: unset
        string_t expected;
    } cases[] = {
        {"/somewhere/else", "/somewhere/else"},
        {"/", "/"},
        {"relative/home", me.home},
        {"", me.home},
        {nullptr, me.home},
    };
    for (const case_t& c : cases) {
        test::env_scope_t home("HOME", c.home);
        EXPECT_EQ(home_folder(), c.expected) << (c.home ? c.home : "(unset)");
    }
}

TEST(home_folder, cached_folders) {
    EXPECT_EQ(temp_folder(), "/tmp");
    set_temp_folder("/tmp/elsewhere");
    EXPECT_EQ(temp_folder(), "/tmp/elsewhere");
    set_temp_folder("");
    EXPECT_EQ(temp_folder(), "/tmp") << "an empty path brings the default back";
    EXPECT_EQ(config_folder(), getuid() == 0 ? string_t("/etc") : home_folder());
    for (const string_t& folder : {desktop_folder(), download_folder(), documents_folder(),
                                   pictures_folder(), videos_folder()})
        EXPECT_TRUE(starts_with(folder, home_folder())) << folder.c_str();
}

TEST(product_name, custom_prefix) {
    EXPECT_FALSE(has_custom_prefix());
    EXPECT_EQ(product_prefix(), "qx");
    EXPECT_EQ(product_name(), "quenlix");
    struct case_t {
        const char* prefix;
        const char* name;
    };
    const case_t cases[] = {
        {"ab", "quenlix_ab"},
        {"qx", "quenlix"},
        {"", "quenlix_"},
        {"0123456789abcdefghijklmnopqrstuvwxyz", "quenlix_0123456789abcdefghijklm"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.prefix);
        set_custom_prefix(c.prefix);
        EXPECT_TRUE(has_custom_prefix());
        EXPECT_EQ(product_prefix(), c.prefix);
        EXPECT_EQ(product_name(), c.name);
    }
    set_custom_prefix(nullptr);
    EXPECT_FALSE(has_custom_prefix());
    EXPECT_EQ(product_name(), "quenlix");
}

}  // namespace
}  // namespace base
