#include "base/system/process.h"

#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/system/exe_path.h"
#include "base/system/session_provider.h"
#include "base/text/string.h"
#include "base/threads/thread.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace base {
namespace {

std::string probe() { return test::helper_path("process_probe"); }

TEST(process_handle_t, validity_and_liveness) {
    struct case_t {
        const char* name;
        process_handle_t handle;
        bool valid, alive;
    };
    const case_t cases[] = {
        {"none", process_handle_from_pid(0), false, false},
        {"tag only", process_handle_t{0, 5}, true, false},
        {"own process", process_handle_from_pid(base::getpid()), true, true},
        {"own process with a tag", process_handle_t{base::getpid(), 9}, true, true},
        {"ended process", process_handle_from_pid(test::ended_pid()), true, false},
        {"init", process_handle_from_pid(1), true, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(process_handle_valid(c.handle), c.valid);
        EXPECT_EQ(process_is_alive(c.handle), c.alive);
    }
    process_handle_t h{42, 7};
    EXPECT_EQ(process_handle_pid(h), 42);
    EXPECT_TRUE(process_handle_equals(h, process_handle_t{42, 7}));
    EXPECT_FALSE(process_handle_equals(h, process_handle_t{42, 8}));
    EXPECT_FALSE(process_handle_equals(h, process_handle_from_pid(42)));
    process_handle_clear(h);
    EXPECT_TRUE(process_handle_equals(h, process_handle_t{}));
}

TEST(process_handle_t, terminate_sends_one_signal_of_its_kind) {
    struct case_t {
        bool force;
        int signal;
    };
    for (const case_t c : {case_t{false, SIGTERM}, case_t{true, SIGKILL}}) {
        SCOPED_TRACE(c.force);
        test::child_process_t child({probe(), "sleep"});
        ASSERT_TRUE(child.started());
        EXPECT_TRUE(process_handle_terminate(process_handle_from_pid(child.pid()), c.force));
        EXPECT_EQ(child.wait_exit(), -c.signal);
    }
    EXPECT_FALSE(process_handle_terminate(process_handle_t{0, 5}, true));
    EXPECT_FALSE(process_handle_terminate(process_handle_from_pid(test::ended_pid()), false));
}

// A handle from another process may carry any pid; kill() would take a
// negative one as a process group. The child leads its own group, so a
// fault here would end only that group.
TEST(process_handle_t, negative_pid_never_names_a_process_group) {
    test::child_options_t own_group;
    own_group.own_group = true;
    test::child_process_t child({probe(), "sleep"}, own_group);
    ASSERT_TRUE(child.started());
    const pid_t leader = child.pid();
    const process_handle_t group = process_handle_from_pid(-leader);
    EXPECT_FALSE(process_is_alive(group));
    EXPECT_FALSE(process_handle_terminate(group, true));
    EXPECT_FALSE(process_handle_terminate(group, false));
    usleep(100000);
    EXPECT_TRUE(process_is_alive(process_handle_from_pid(leader)));
    EXPECT_EQ(child.wait_exit_for(0), test::child_process_t::timed_out);  // still running
}

TEST(process_handle_t, wire_form_in_both_byte_orders) {
    const process_handle_t handle{4711, 0x0102030405060708ull};
    prot::byte_buffer_t be, le;
    {
        prot::data_writer_be_t w(be);
        process_handle_write(handle, w);
        prot::data_writer_le_t l(le);
        process_handle_write(handle, l);
    }
    const std::vector<uint8_t> be_bytes(be.read_pointer(), be.read_pointer() + be.readable());
    const std::vector<uint8_t> le_bytes(le.read_pointer(), le.read_pointer() + le.readable());
    EXPECT_EQ(be_bytes, (std::vector<uint8_t>{0, 0, 0x12, 0x67, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(le_bytes, (std::vector<uint8_t>{0x67, 0x12, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));

    process_handle_t back;
    prot::data_reader_be_t reader(be_bytes.data(), uint32_t(be_bytes.size()));
    process_handle_read(back, reader);
    EXPECT_EQ(back, handle);
    EXPECT_EQ(reader.remaining(), 0u);

    // A negative pid travels as its 32 bits.
    const process_handle_t negative{-2, 0};
    prot::byte_buffer_t neg;
    prot::data_writer_be_t nw(neg);
    process_handle_write(negative, nw);
    prot::data_reader_be_t nr(neg.read_pointer(), neg.readable());
    process_handle_read(back, nr);
    EXPECT_EQ(back, negative);
}

TEST(process_handle_t, truncated_read_leaves_the_handle_alone) {
    const uint8_t bytes[] = {0, 0, 0x12, 0x67, 1, 2, 3, 4, 5, 6, 7};  // one byte short
    for (uint32_t size : {0u, 3u, 4u, 11u}) {
        SCOPED_TRACE(size);
        process_handle_t handle{99, 98};
        prot::data_reader_be_t reader(bytes, size);
        process_handle_read(handle, reader);
        EXPECT_TRUE(reader.failed());
        EXPECT_EQ(handle, (process_handle_t{99, 98}));
    }
}

// As root, signal 0 from another user's process is refused with EPERM,
// and the target still counts as alive.
TEST(process_handle_t, process_of_another_user_counts_as_alive) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to start a child as nobody";
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    int exit = -1;
    test::run({probe(), "alive", std::to_string(uid), std::to_string(base::getpid())}, &exit);
    EXPECT_EQ(exit, 0);
}

class fixed_session_provider_t : public session_provider_t {
public:
    uint32_t current_session() const override { return 3; }
    int64_t active_user() const override { return 1000; }
    std::string display_name() const override { return ":1"; }
};

TEST(session_provider_t, base_answers_no_session_no_user_and_no_reboot) {
    session_provider_t none;
    EXPECT_EQ(none.current_session(), session_provider_t::no_session);
    EXPECT_EQ(none.active_user(), -1);
    EXPECT_FALSE(none.is_x11_session());
    EXPECT_FALSE(none.is_available());
    EXPECT_EQ(none.display_name(), "");
    EXPECT_FALSE(none.can_reboot());
    EXPECT_FALSE(none.reboot());
    EXPECT_FALSE(none.lock_session());
    EXPECT_EQ(active_session_uid(), -1);

    fixed_session_provider_t fixed;
    session_provider_set(&fixed);
    EXPECT_EQ(active_session_uid(), 1000);
    session_provider_set(nullptr);
}

TEST(session_provider_t, default_knows_no_session_until_one_is_installed) {
    EXPECT_EQ(current_desktop_session(), 0xffffffffu);
    fixed_session_provider_t fixed;
    session_provider_set(&fixed);
    EXPECT_EQ(session_provider_get(), &fixed);
    EXPECT_EQ(current_desktop_session(), 3u);
    EXPECT_EQ(desktop_session_of(1), 3u);
    session_provider_set(nullptr);
    EXPECT_NE(session_provider_get(), nullptr);
    EXPECT_EQ(desktop_session_of(base::getpid()), 0xffffffffu);
}

TEST(user_name_of, database_then_user_variable_then_unknown) {
    const passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(current_user_name(), me->pw_name);
    EXPECT_EQ(user_name_of(-1), me->pw_name);
    EXPECT_EQ(user_name_of(0), "root");

    const char* saved = getenv("USER");
    const std::string saved_user = saved ? saved : "";
    const int64_t no_entry = 3999999;  // no such user in the database
    ASSERT_EQ(getpwuid(uid_t(no_entry)), nullptr);
    setenv("USER", "from-environment", 1);
    EXPECT_EQ(user_name_of(no_entry), "from-environment");
    unsetenv("USER");
    EXPECT_EQ(user_name_of(no_entry), "Unknown");
    if (saved)
        setenv("USER", saved_user.c_str(), 1);
}

TEST(is_system_account, only_uids_1_to_999) {
    const std::pair<uint32_t, bool> cases[] = {
        {0, false}, {1, true}, {999, true}, {1000, false}, {65534, false}, {0xffffffffu, false},
    };
    for (const auto& [uid, system] : cases) {
        SCOPED_TRACE(uid);
        EXPECT_EQ(is_system_uid(uid), system);
    }
    EXPECT_EQ(is_system_account(), is_system_uid(getuid()));
}

TEST(executable_path_t, splits_at_the_last_separator) {
    struct case_t {
        const char* full;
        const char* folder;
        const char* file;
    };
    const case_t cases[] = {
        {"/opt/x/bin/prog", "/opt/x/bin", "prog"},
        {"/prog", "", "prog"},
        {"/opt/x/", "/opt/x", ""},
        {"C:\\x\\prog.exe", "C:\\x", "prog.exe"},
        {"/a\\b/c", "/a\\b", "c"},
        {"prog", "", "prog"},
        {"", "", ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.full);
        executable_path_t path;
        path.assign(c.full);
        EXPECT_EQ(path.folder(), c.folder);
        EXPECT_EQ(path.file_name(), c.file);
        EXPECT_EQ(path.full_path(), c.full);
    }
}

TEST(executable_path_t, reports_the_running_program_and_resolves_links) {
    executable_path_t own;
    executable_path(own);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath("/proc/self/exe", resolved), nullptr);
    EXPECT_EQ(own.full_path(), resolved);
    const std::string self(resolved);
    EXPECT_EQ(own.file_name(), self.substr(self.rfind('/') + 1).c_str());
    EXPECT_EQ(own.folder(), self.substr(0, self.rfind('/')).c_str());

    char helper[PATH_MAX];
    ASSERT_NE(realpath(probe().c_str(), helper), nullptr);
    test::temp_dir_t dir;
    const std::string link = dir.file("linked_probe");
    ASSERT_EQ(symlink(helper, link.c_str()), 0);
    int exit = -1;
    const std::string out = test::run({link, "exe"}, &exit);
    ASSERT_EQ(exit, 0);
    const std::string target(helper);
    const size_t slash = target.rfind('/');
    EXPECT_EQ(out, target.substr(0, slash) + "\nprocess_probe\n" + target + "\n");
}

// Both faults end the process, through a probe copied where it can fail.
TEST(executable_path_t, unusable_paths_end_the_process) {
    test::temp_dir_t dir;
    std::string long_folder = dir.path();
    while (long_folder.size() < 1100) {
        long_folder += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(long_folder.c_str(), 0700), 0);
    }
    struct case_t {
        const char* name;
        std::string copy;
        const char* mode;
    };
    const case_t cases[] = {
        {"path of 1024 bytes or more", long_folder + "/probe", "exe"},
        {"executable removed", dir.file("probe"), "unlinked-exe"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(std::filesystem::copy_file(probe(), c.copy));
        ASSERT_EQ(chmod(c.copy.c_str(), 0755), 0);
        int exit = 0;
        const std::string out = test::run({c.copy, c.mode}, &exit);
        EXPECT_EQ(exit, -SIGABRT);
        EXPECT_EQ(out, "");
    }
}

}  // namespace
}  // namespace base
