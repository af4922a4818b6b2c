// Files made for a local process with its rights: a recording is always a
// new file of its own user, readable by nobody else, and a name already
// taken (a file or a link someone planted) is refused, never followed.
#include "service/platform/requester_rights.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace service {
namespace {

int create(const std::string& path, bool drop, uint32_t uid, int32_t& error) {
    error = 0;
    return create_as_requester(base::string_t(path.c_str()), drop, uid, user_gid(uid, uid), &error);
}

TEST(create_as_requester, makes_a_new_private_file_and_refuses_taken_names) {
    ::test::temp_dir_t dir;
    ::test::write_file(dir.file("taken"), "keep me");
    ::test::write_file(dir.file("target"), "keep me too");
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    const uint32_t self = uint32_t(geteuid());
    int32_t error = 0;
    const int fd = create(dir.file("new.quenlix"), false, self, error);
    ASSERT_GE(fd, 0) << error;
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(dir.file("new.quenlix").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const char* name : {"taken", "link", "dangling", "new.quenlix"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(create(dir.file(name), false, self, error), -1);
        EXPECT_EQ(error, EEXIST);
    }
    EXPECT_EQ(::test::read_file(dir.file("taken")), "keep me");
    EXPECT_EQ(::test::read_file(dir.file("target")), "keep me too");
    EXPECT_NE(access(dir.file("nowhere").c_str(), F_OK), 0);
}

TEST(create_as_requester, the_file_belongs_to_the_requester_not_the_service) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create as nobody";
    ::test::temp_dir_t dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("closed").c_str(), 0700), 0);
    int32_t error = 0;
    const int fd = create(dir.file("r.quenlix"), true, 65534, error);
    ASSERT_GE(fd, 0) << error;
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(dir.file("r.quenlix").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    // Where the requester may not write, neither may its recording go.
    EXPECT_EQ(create(dir.file("closed/r.quenlix"), true, 65534, error), -1);
    EXPECT_EQ(error, EACCES);
}

}  // namespace
}  // namespace service
