#include "base/system/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/support/temp_dir.h"

namespace base {
namespace {

// The io code a throwing call raised, or -1 when it did not throw.
template <typename F>
int32_t raised_code(F&& call) {
    try {
        call();
    } catch (const file_io_exception_t& e) {
        return e.io_code();
    }
    return -1;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(io_code_t, from_errno_table) {
    struct case_t {
        int error_number;
        io_code_t expected;
    };
    const case_t cases[] = {
        {0, io_unknown_error},
        {-1, io_unknown_error},
        {96, io_unknown_error},
        {1000, io_unknown_error},
        {EPERM, io_access_denied},
        {ENOENT, io_file_not_found},
        {EINTR, io_file_busy},
        {EBADF, io_invalid_handle},
        {EAGAIN, io_file_busy},
        {EACCES, io_access_denied},
        {EEXIST, io_already_exists},
        {ENOTDIR, io_no_such_directory},
        {EINVAL, io_invalid_handle},
        {EFBIG, io_invalid_parameter},
        {EROFS, io_access_denied},
        {ENAMETOOLONG, io_invalid_path},
        {EOPNOTSUPP, io_not_implemented},
        // Common errors that the table leaves unknown.
        {EBUSY, io_unknown_error},
        {ENOSPC, io_unknown_error},
        {EISDIR, io_unknown_error},
        {EMFILE, io_unknown_error},
        {ENOTEMPTY, io_unknown_error},
        {ESRCH, io_unknown_error},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.error_number);
        EXPECT_EQ(io_code_from_errno(c.error_number), c.expected);
    }
    EXPECT_STREQ(io_error_name(io_ok), "io_ok");
    EXPECT_STREQ(io_error_name(io_filename_too_long), "io_filename_too_long");
    EXPECT_STREQ(io_error_name(io_timed_out), "io_timed_out");
    EXPECT_STREQ(io_error_name(17), "unknown");
    EXPECT_STREQ(io_error_name(-1), "unknown");
}

TEST(file_t, open_by_disposition) {
    struct case_t {
        const char* name;
        bool exists;  // "old" content in the file beforehand
        int32_t disposition;
        bool opens;
        int32_t code;
        const char* content_after;  // nullptr: the file must not exist
    };
    const case_t cases[] = {
        {"missing, must exist", false, 0, false, io_file_not_found, nullptr},
        {"missing, 5 must exist", false, 5, false, io_file_not_found, nullptr},
        {"missing, create", false, 1, true, io_ok, ""},
        {"missing, create 2", false, 2, true, io_ok, ""},
        {"missing, create+truncate", false, 3, true, io_ok, ""},
        {"existing, open", true, 0, true, io_ok, "old"},
        {"existing, create keeps", true, 1, true, io_ok, "old"},
        {"existing, truncate", true, 3, true, io_ok, ""},
        {"existing, truncate 4", true, 4, true, io_ok, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir_t dir;
        const std::string path = dir.file("f");
        if (c.exists)
            test::write_file(path, "old");
        file_t file(path.c_str(), file_read_write, c.disposition, 0, 0640);
        EXPECT_EQ(file.is_open(), c.opens);
        EXPECT_EQ(file.last_error(), c.code);
        EXPECT_STREQ(file.path().c_str(), path.c_str());  // kept on failure too
        if (c.content_after) {
            EXPECT_EQ(test::read_file(path), c.content_after);
            if (!c.exists) {
                EXPECT_EQ(mode_of(path), 0640u);
            }
        } else {
            EXPECT_NE(access(path.c_str(), F_OK), 0);
        }
    }
}

TEST(file_t, reopen_and_reset) {
    test::temp_dir_t dir;
    file_t file;
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.fd(), -1);
    EXPECT_FALSE(file.reopen(dir.file("missing").c_str(), file_read, 0, 0, 0));
    EXPECT_EQ(file.last_error(), io_file_not_found);
    // A successful open clears the stored code.
    ASSERT_TRUE(file.reopen(dir.file("a").c_str(), file_read_write, 1, 0, 0644));
    EXPECT_EQ(file.last_error(), io_ok);
    int first_fd = file.fd();
    ASSERT_TRUE(file.reopen(dir.file("b").c_str(), file_read_write, 1, 0, 0644));
    // The first descriptor was closed before the second open took its slot.
    EXPECT_EQ(file.fd(), first_fd);
    file.reset();
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(file.path().empty());
    // Access other than 1 is read-only: writing fails with EBADF.
    test::write_file(dir.file("ro"), "x");
    ASSERT_TRUE(file.reopen(dir.file("ro").c_str(), 7, 0, 0, 0));
    uint32_t code = 99;
    EXPECT_EQ(file.write("y", 1, &code), 0u);
    EXPECT_EQ(code, uint32_t(io_invalid_handle));
    EXPECT_EQ(test::read_file(dir.file("ro")), "x");
}

TEST(file_t, read_and_write_loops) {
    test::temp_dir_t dir;
    file_t file(dir.file("f").c_str(), file_read_write, 3, 0, 0644);
    ASSERT_TRUE(file.is_open());
    std::string forty(40, 'z');
    EXPECT_EQ(file.write(forty.data(), 40), 40u);
    file.write_string(string_t("tail"));
    EXPECT_EQ(file.size(), 44u);
    ASSERT_TRUE(file.seek_to(0));

    char buffer[100];
    EXPECT_EQ(file.read(buffer, sizeof buffer), 44u);  // short file: no error
    EXPECT_EQ(file.last_error(), io_ok);
    EXPECT_EQ(std::string(buffer, 44), forty + "tail");
    EXPECT_EQ(file.read(buffer, sizeof buffer), 0u);  // at end
    EXPECT_EQ(file.last_error(), io_ok);
    EXPECT_EQ(file.write("", 0), 0u);

    file_t closed;
    uint32_t code = 0;
    EXPECT_EQ(closed.read(buffer, 10, &code), 0u);
    EXPECT_EQ(code, uint32_t(io_invalid_handle));
    EXPECT_EQ(closed.last_error(), io_invalid_handle);
    file_t closed2;
    closed2.write_string(string_t("x"));
    EXPECT_EQ(closed2.last_error(), io_invalid_handle);
}

TEST(file_t, read_checked_end_of_file_and_sticky_code) {
    test::temp_dir_t dir;
    test::write_file(dir.file("f"), "abc");
    char buffer[16];

    file_t closed;
    EXPECT_EQ(raised_code([&] { closed.read_checked(buffer, 4); }), io_invalid_handle);

    file_t file(dir.file("f").c_str(), file_read, 0, 0, 0);
    EXPECT_EQ(file.read_checked(buffer, sizeof buffer), 3);
    EXPECT_EQ(raised_code([&] { file.read_checked(buffer, sizeof buffer); }), io_end_of_file);
    // End of file is raised, not stored.
    EXPECT_EQ(file.last_error(), io_ok);

    // A failed write on the read-only handle is stored; a later read that
    // succeeds still raises it, and the handle stays usable.
    ASSERT_TRUE(file.seek_to(0));
    EXPECT_EQ(file.write("x", 1), 0u);
    ASSERT_EQ(file.last_error(), io_invalid_handle);
    EXPECT_EQ(raised_code([&] { file.read_checked(buffer, 1); }), io_invalid_handle);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(file.tell(), 1u);
    // sync clears the stored code; reads go on from where they were.
    ASSERT_TRUE(file.sync());
    EXPECT_EQ(file.read_checked(buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "bc");
}

TEST(file_t, write_checked) {
    test::temp_dir_t dir;
    file_t closed;
    EXPECT_EQ(raised_code([&] { closed.write_checked("x", 0); }), io_invalid_handle);

    file_t file(dir.file("f").c_str(), file_read_write, 3, 0, 0644);
    EXPECT_EQ(raised_code([&] { file.write_checked("", 0); }), -1);
    EXPECT_EQ(raised_code([&] { file.write_checked("hello", 5); }), -1);
    EXPECT_EQ(test::read_file(dir.file("f")), "hello");

    // A stored failure is raised although every byte was written.
    EXPECT_FALSE(file.seek(-100, 0));
    ASSERT_EQ(file.last_error(), io_invalid_handle);  // EINVAL
    EXPECT_EQ(raised_code([&] { file.write_checked("!", 1); }), io_invalid_handle);
    EXPECT_EQ(test::read_file(dir.file("f")), "hello!");

    // A write that fails part-way raises the failure's code.
    file_t read_only(dir.file("f").c_str(), file_read, 0, 0, 0);
    EXPECT_EQ(raised_code([&] { read_only.write_checked("x", 1); }), io_invalid_handle);
}

TEST(file_t, seek_origins_and_positions) {
    test::temp_dir_t dir;
    test::write_file(dir.file("f"), "0123456789");
    file_t file(dir.file("f").c_str(), file_read_write, 0, 0, 0);
    struct case_t {
        int32_t offset;
        int32_t origin;
        bool ok;
        uint64_t position;  // after the call
    };
    // Runs in order: each row starts where the previous one ended.
    const case_t cases[] = {
        {4, 0, true, 4},    {2, 1, true, 6},   {-1, 1, true, 5},
        {-3, 2, true, 7},   {3, 7, true, 3},  // any other origin seeks from the start
        {-20, 1, false, 3}, {-1, 0, false, 3}, {20, 2, true, 30},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
        EXPECT_EQ(file.seek(c.offset, c.origin), c.ok);
        EXPECT_EQ(file.tell(), c.position);
        if (!c.ok) {
            EXPECT_EQ(file.last_error(), io_invalid_handle);
        }
    }
    ASSERT_TRUE(file.seek_to(uint64_t(1) << 33));  // beyond 32 bits
    EXPECT_EQ(file.tell(), uint64_t(1) << 33);
    EXPECT_FALSE(file.seek_to(UINT64_MAX));

    file_t closed;
    EXPECT_FALSE(closed.seek_to(0));
    EXPECT_EQ(closed.last_error(), io_invalid_handle);
    file_t closed2;
    EXPECT_EQ(closed2.tell(), 0u);
    EXPECT_EQ(closed2.last_error(), io_invalid_handle);
}

TEST(file_t, size_truncate_set_size) {
    test::temp_dir_t dir;
    test::write_file(dir.file("f"), "0123456789");
    file_t file(dir.file("f").c_str(), file_read_write, 0, 0, 0);
    EXPECT_EQ(file.size(), 10u);
    file.set_size(3);
    EXPECT_EQ(file.size(), 3u);
    file.set_size(uint64_t(5) << 32);  // sparse, beyond 32 bits
    EXPECT_EQ(file.size(), uint64_t(5) << 32);
    EXPECT_TRUE(file.truncate());
    EXPECT_EQ(file.size(), 0u);
    EXPECT_EQ(file.last_error(), io_ok);

    file_t closed;
    EXPECT_EQ(closed.size(), 0u);
    EXPECT_EQ(closed.last_error(), io_invalid_handle);
    file_t closed2;
    EXPECT_FALSE(closed2.truncate());
    EXPECT_EQ(closed2.last_error(), io_invalid_handle);
    file_t closed3;
    closed3.set_size(10);
    EXPECT_EQ(closed3.last_error(), io_ok);

    // Truncating a read-only handle fails and stores the code.
    file_t read_only(dir.file("f").c_str(), file_read, 0, 0, 0);
    EXPECT_FALSE(read_only.truncate());
    EXPECT_EQ(read_only.last_error(), io_invalid_handle);
}

TEST(file_t, locks_exclude_other_descriptions) {
    test::temp_dir_t dir;
    file_t a(dir.file("f").c_str(), file_read_write, 1, 0, 0644);
    file_t b(dir.file("f").c_str(), file_read_write, 0, 0, 0);
    ASSERT_TRUE(a.lock(true));
    EXPECT_NE(flock(b.fd(), LOCK_SH | LOCK_NB), 0);
    ASSERT_TRUE(a.unlock());
    EXPECT_TRUE(b.lock(false));
    EXPECT_TRUE(a.lock(false));  // shared locks coexist
    EXPECT_NE(flock(a.fd(), LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(b.unlock());

    file_t closed;
    EXPECT_FALSE(closed.lock(true));
    EXPECT_EQ(closed.last_error(), io_invalid_handle);
    file_t closed2;
    EXPECT_FALSE(closed2.unlock());
    EXPECT_EQ(closed2.last_error(), io_invalid_handle);
}

TEST(file_t, outcome_operations_clear_the_code_first) {
    test::temp_dir_t dir;
    test::write_file(dir.file("old"), "old");
    test::write_file(dir.file("src"), "new");
    file_t file(dir.file("old").c_str(), file_read_write, 0, 0, 0);
    file_t other(dir.file("src").c_str(), file_read, 0, 0, 0);

    struct case_t {
        const char* name;
        bool (*call)(file_t&, file_t&, test::temp_dir_t&);
        bool ok;
        int32_t code;
    };
    const case_t cases[] = {
        {"sync", [](file_t& f, file_t&, test::temp_dir_t&) { return f.sync(); }, true, io_ok},
        {"copy owner", [](file_t& f, file_t& o, test::temp_dir_t&) { return f.copy_owner_from(o); },
         true, io_ok},
        {"copy owner from closed",
         [](file_t& f, file_t&, test::temp_dir_t&) { return f.copy_owner_from(file_t()); }, false,
         io_invalid_handle},
        {"replace from missing",
         [](file_t& f, file_t&, test::temp_dir_t& d) {
             return f.replace_from(d.file("none").c_str());
         },
         false, io_file_not_found},
        {"replace",
         [](file_t& f, file_t&, test::temp_dir_t& d) {
             return f.replace_from(d.file("src").c_str());
         },
         true, io_ok},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(file.seek(-1, 0));  // leaves io_invalid_handle stored
        ASSERT_NE(file.last_error(), io_ok);
        EXPECT_EQ(c.call(file, other, dir), c.ok);
        EXPECT_EQ(file.last_error(), c.code);
    }
    EXPECT_EQ(test::read_file(dir.file("old")), "new");
    EXPECT_NE(access(dir.file("src").c_str(), F_OK), 0);
}

TEST(file_t, set_times_on_the_descriptor) {
    test::temp_dir_t dir;
    const std::string path = dir.file("f");
    file_t file(path.c_str(), file_read_write, 1, 0, 0644);
    const uint64_t access_us = 1000000000ull * 1000000 + 999999;  // cut to seconds
    const uint64_t modify_us = 1200000000ull * 1000000;
    ASSERT_TRUE(file.set_times(0, access_us, modify_us, -1));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(mode_of(path), 0644u);  // -1 leaves the mode

    struct case_t {
        int32_t mode;
        uint32_t allowed;
        mode_t expected;
    };
    const case_t cases[] = {
        {0600, 0777, 0600},  {04755, 0777, 0755},  // setuid dropped unless asked for
        {06777, 0777, 0777}, {04755, 07777, 04755}, {0755, 0700, 0700},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(file.set_times(0, access_us, modify_us, c.mode, c.allowed));
        EXPECT_EQ(mode_of(path), c.expected);
    }

    // The path being replaced by another file does not redirect the call.
    test::write_file(dir.file("other"), "o");
    chmod(dir.file("other").c_str(), 0644);
    ASSERT_EQ(rename(dir.file("other").c_str(), path.c_str()), 0);
    ASSERT_TRUE(file.set_times(0, 0, 0, 0600));
    EXPECT_EQ(mode_of(path), 0644u);

    file_t closed;
    EXPECT_FALSE(closed.set_times(0, access_us, modify_us, 0644));
    EXPECT_EQ(closed.last_error(), io_invalid_handle);
}

TEST(replace_file_contents, replaces_and_keeps_the_owner) {
    test::temp_dir_t dir;
    const std::string path = dir.file("settings.conf");
    test::write_file(path, "old content that is longer");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    }

    const std::string content = "key=value\n";
    EXPECT_EQ(replace_file_contents(path.c_str(), content.data(), uint32_t(content.size())), io_ok);
    EXPECT_EQ(test::read_file(path), content);
    EXPECT_NE(access((path + ".new").c_str(), F_OK), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    } else {
        EXPECT_EQ(st.st_uid, geteuid());
    }
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A private file stays private.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(replace_file_contents(path.c_str(), "secret", 6), io_ok);
    EXPECT_EQ(test::read_file(path), "secret");
    EXPECT_EQ(mode_of(path), 0600u);

    // First write: no old file to replace.
    const std::string fresh = dir.file("fresh");
    EXPECT_EQ(replace_file_contents(fresh.c_str(), "x", 1), io_ok);
    EXPECT_EQ(test::read_file(fresh), "x");
    EXPECT_EQ(mode_of(fresh), 0644u);

    // A folder that does not exist: nothing is written anywhere.
    EXPECT_EQ(replace_file_contents(dir.file("no/such").c_str(), "x", 1), io_file_not_found);
}

TEST(replace_file_contents, failure_keeps_the_old_file) {
    // A folder where the ".new" file must go stops the replacement even
    // for root, so this path runs wherever the tests run.
    test::temp_dir_t dir;
    const std::string path = dir.file("f");
    test::write_file(path, "old");
    ASSERT_EQ(mkdir((path + ".new").c_str(), 0755), 0);
    EXPECT_EQ(replace_file_contents(path.c_str(), "new", 3), io_unknown_error);
    EXPECT_EQ(test::read_file(path), "old");
    struct stat st {};
    ASSERT_EQ(stat((path + ".new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));  // not removed as if it were ours

    // A read-only folder, where the permission bits bind.
    if (geteuid() == 0)
        return;
    ASSERT_EQ(rmdir((path + ".new").c_str()), 0);
    chmod(dir.path().c_str(), 0555);
    EXPECT_EQ(replace_file_contents(path.c_str(), "new", 3), io_access_denied);
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(test::read_file(path), "old");
}

bool fd_is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(owned_fd_t, owns_and_closes) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    {
        owned_fd_t read_end(p[0]);
        EXPECT_TRUE(read_end.is_valid());
        EXPECT_EQ(read_end.fd(), p[0]);
        EXPECT_EQ(read_end.fd_at(3), p[0]);
        EXPECT_EQ(read_end.wait(), wait_error);  // not supported

        owned_fd_t write_end;
        EXPECT_FALSE(write_end.is_valid());
        EXPECT_EQ(write_end.close(), -1);  // nothing held, no call
        write_end.assign(p[1]);
        EXPECT_EQ(write_end.close(), 0);
        EXPECT_FALSE(write_end.is_valid());
        EXPECT_FALSE(fd_is_open(p[1]));
        EXPECT_EQ(write_end.close(), -1);

        int q[2];
        ASSERT_EQ(pipe(q), 0);
        write_end.assign(q[0]);
        write_end.assign(q[1]);  // closes q[0]
        EXPECT_FALSE(fd_is_open(q[0]));
        EXPECT_TRUE(fd_is_open(q[1]));
        write_end.assign(-1);
        EXPECT_FALSE(fd_is_open(q[1]));
    }
    EXPECT_FALSE(fd_is_open(p[0]));  // closed by the destructor
}

TEST(owned_fd_t, closing_a_standard_descriptor_explodes) {
    struct case_t {
        const char* name;
        void (*run)();
        const char* line;
    };
    const case_t cases[] = {
        {"close 2",
         [] {
             owned_fd_t fd(2);
             fd.close();
         },
         "Invalid close of handle 2\\."},
        {"destroy 0", [] { owned_fd_t fd(0); }, "Invalid close of handle 0\\."},
        {"assign over 1",
         [] {
             owned_fd_t fd(1);
             fd.assign(-1);
         },
         "Invalid close of handle 1\\."},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), testing::KilledBySignal(SIGABRT), c.line);
    }
}

}  // namespace
}  // namespace base
