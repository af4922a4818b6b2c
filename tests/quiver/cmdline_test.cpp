// Command lines of children, and starting, stopping and testing them.
#include "quiver/cmdline.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/system/exe_path.h"
#include "tests/support/temp_dir.h"

namespace {

using quiver::cmdline_t;

std::vector<std::string> arguments_of(const cmdline_t& line) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < line.size(); ++i)
        out.emplace_back(line.at(i).c_str());
    return out;
}

TEST(cmdline_t, splits_text) {
    struct row_t {
        const char* text;
        std::vector<std::string> arguments;
    };
    const row_t rows[] = {
        {"a  b", {"a", "b"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"y z\"w", {"xy z", "w"}},
        {"\"\"", {}},
        {"", {}},
        {"a\tb", {"a\tb"}},
        {"\"a b", {"a b"}},
        {"  lead and trail  ", {"lead", "and", "trail"}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(arguments_of(cmdline_t(row.text, true)), row.arguments);
    }
}

TEST(cmdline_t, first_argument_and_argument_vectors) {
    EXPECT_EQ(arguments_of(cmdline_t("prog -x \"y z\"", false)),
              (std::vector<std::string>{"-x", "y z"}));
    EXPECT_EQ(cmdline_t("", false).size(), 0u);

    const char* argv[] = {"prog", "one", "two words"};
    EXPECT_EQ(arguments_of(cmdline_t(3, argv, true)),
              (std::vector<std::string>{"prog", "one", "two words"}));
    EXPECT_EQ(arguments_of(cmdline_t(3, argv, false)),
              (std::vector<std::string>{"one", "two words"}));
    EXPECT_EQ(cmdline_t(1, argv, false).size(), 0u);
    EXPECT_EQ(cmdline_t(0, argv, true).size(), 0u);
}

TEST(cmdline_t, index_past_the_end_throws) {
    const cmdline_t line("a b", true);
    EXPECT_THROW((void)line.at(2), cmdline_t::index_ex_t);

    cmdline_t::iterator_t it(line);
    ASSERT_TRUE(it.valid());
    EXPECT_STREQ(it.current().c_str(), "a");
    EXPECT_TRUE(it.next());
    EXPECT_STREQ(it.current().c_str(), "b");
    EXPECT_FALSE(it.next());
    EXPECT_FALSE(it.valid());
    try {
        (void)it.current();
        ADD_FAILURE() << "no exception";
    } catch (const base::invalid_argument_exception_t& e) {
        EXPECT_NE(std::string(e.message().c_str()).find("index"), std::string::npos);
    }
}

// Run by the spawn test in the child: writes the child's argv, as the
// kernel gave it, to the file named in QX_SPAWN_ARGS.
TEST(cmdline_spawn_helper, DISABLED_write_args) {
    const char* out = getenv("QX_SPAWN_ARGS");
    if (!out)
        GTEST_SKIP() << "only run by cmdline_t.SpawnRunsThisExecutable";
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::ofstream(out, std::ios::binary) << in.rdbuf();
}

int wait_status(pid_t pid) {
    int status = -1;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

TEST(cmdline_t, spawn_runs_this_executable_with_the_arguments) {
    test::temp_dir_t dir;
    const std::string out = dir.path() + "/args";
    setenv("QX_SPAWN_ARGS", out.c_str(), 1);
    const base::process_handle_t child = quiver::spawn_process(
        "--gtest_filter=cmdline_spawn_helper.DISABLED_write_args --gtest_also_run_disabled_tests "
        "a \"b c\"");
    unsetenv("QX_SPAWN_ARGS");
    const int status = wait_status(base::process_handle_pid(child));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::ifstream in(out, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> argv;
    std::string item;
    while (std::getline(text, item, '\0'))
        argv.push_back(item);
    base::executable_path_t self;
    base::executable_path(self);
    ASSERT_EQ(argv.size(), 5u);
    EXPECT_EQ(argv[0], self.full_path().c_str());
    EXPECT_EQ(argv[3], "a");
    EXPECT_EQ(argv[4], "b c");
}

TEST(cmdline_t, failed_exec_ends_the_child_with255) {
    // One argument above the kernel's 128 KiB limit per string.
    const base::process_handle_t child =
        quiver::spawn_process(std::string(129 * 1024, 'x').c_str());
    const int status = wait_status(base::process_handle_pid(child));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
}

TEST(cmdline_t, kill_stops_and_reaps_a_child) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;)
            pause();
    }
    EXPECT_TRUE(quiver::is_process_alive(child));
    quiver::kill_process(base::process_handle_from_pid(child));
    EXPECT_FALSE(quiver::is_process_alive(child));
    EXPECT_NE(access(("/proc/" + std::to_string(child)).c_str(), F_OK), 0) << "not reaped";
}

TEST(cmdline_t, non_positive_pids_are_never_signalled) {
    // These would reach this process group or every process.
    quiver::kill_process(base::process_handle_from_pid(0));
    quiver::kill_process(base::process_handle_from_pid(-1));
    EXPECT_FALSE(quiver::is_process_alive(0));
    EXPECT_FALSE(quiver::is_process_alive(-1));
    EXPECT_TRUE(quiver::is_process_alive(getpid()));
}

TEST(cmdline_t, a_zombie_is_not_alive) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    // Not reaped: the child stays a zombie.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(quiver::is_process_alive(child));
    EXPECT_EQ(wait_status(child), 0);
}

}  // namespace
