#include "base/ipc/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace base {
namespace {

string_t s(const std::string& text) { return string_t(text.c_str()); }

struct stat stat_of(const std::string& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return info;
}

TEST(private_folder_t, made_with_the_exact_mode_whatever_the_umask) {
    test::temp_dir_t dir;
    const std::string path = dir.file("own");
    const mode_t old_mask = umask(077);
    private_folder_t folder;
    const bool opened = folder.open(s(path), geteuid(), 0711, false);
    umask(old_mask);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(folder.is_open());
    EXPECT_EQ(stat_of(path).st_mode & 07777, 0711u);
    EXPECT_EQ(folder.squatter_uid(), -1);
    // Files are reached through the checked folder's descriptor.
    const int fd = openat(folder.fd(), "inside", O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_FALSE(folder.remove_if_empty()) << "something is inside";
    EXPECT_FALSE(folder.is_open());
    ASSERT_EQ(unlink((path + "/inside").c_str()), 0);
    ASSERT_TRUE(folder.open(s(path), geteuid(), 0711, false)) << "an existing sound folder";
    EXPECT_TRUE(folder.remove_if_empty());
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// What someone may have put at the path before the owner came.
TEST(private_folder_t, squatted_paths_are_refused_or_replaced) {
    test::temp_dir_t dir;
    test::temp_dir_t elsewhere;
    test::write_file(elsewhere.file("keep"), "x");
    struct row_t {
        const char* name;
        std::function<void(const std::string&)> plant;
    };
    const row_t rows[] = {
        {"a file", [](const std::string& p) { test::write_file(p, "planted"); }},
        {"a link to a folder",
         [&](const std::string& p) { ASSERT_EQ(symlink(elsewhere.path().c_str(), p.c_str()), 0); }},
        {"a wider folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0777), 0); }},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file("target");
        row.plant(path);
        private_folder_t folder;
        {
            ::test::trace_capture_t trace;
            EXPECT_FALSE(folder.open(s(path), geteuid(), 0700, false));
            EXPECT_TRUE(trace.contains("refused"));
        }
        EXPECT_EQ(folder.squatter_uid(), int64_t(geteuid()));
        EXPECT_FALSE(folder.is_open());
        {
            ::test::trace_capture_t trace;
            ASSERT_TRUE(folder.open(s(path), geteuid(), 0700, true));
            EXPECT_TRUE(trace.contains("squatted"));
        }
        const struct stat info = stat_of(path);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(access(elsewhere.file("keep").c_str(), F_OK), 0) << "a link was followed";
        EXPECT_TRUE(folder.remove_if_empty());
    }
}

// Root makes a folder for a user and refuses one a user owns where its own
// should be.
TEST(private_folder_t, root_makes_folders_for_other_users) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    test::temp_dir_t dir;
    const std::string path = dir.file("nobody");
    private_folder_t folder;
    ASSERT_TRUE(folder.open(s(path), 65534, 0700, false));
    EXPECT_EQ(stat_of(path).st_uid, 65534u);
    private_folder_t as_root;
    EXPECT_FALSE(as_root.open(s(path), 0, 0700, false));
    EXPECT_EQ(as_root.squatter_uid(), 65534);
    EXPECT_TRUE(folder.remove_if_empty());
}

}  // namespace
}  // namespace base
