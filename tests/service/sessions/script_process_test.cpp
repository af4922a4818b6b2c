// A script process is signalled only while pid, owner and start time
// still name the process that was recorded.
#include "service/sessions/script_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

namespace service {
namespace {

TEST(script_process, start_time_from_a_stat_line) {
    struct case_t {
        const char* line;
        uint64_t start;
    };
    const case_t cases[] = {
        {"42 (sleep) S 1 42 42 0 -1 4194304 100 0 0 0 0 0 0 0 20 0 1 0 98765 1000 200", 98765},
        {"42 (a) b (c)) S 1 42 42 0 -1 4194304 100 0 0 0 0 0 0 0 20 0 1 0 555 1000 200", 555},
        {"42 (sleep) S 1 42", 0},
        {"no parenthesis", 0},
        {"42 (x) S 1 42 42 0 -1 4194304 100 0 0 0 0 0 0 0 20 0 1 0 12x 1", 0},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(start_time_of_stat_line(base::string_t(c.line)), c.start) << c.line;
}

pid_t start_sleeper() {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

TEST(script_process, stops_its_own_process_only) {
    const pid_t pid = start_sleeper();
    ASSERT_GT(pid, 0);
    EXPECT_GT(process_start_time(pid), 0u);
    script_process_t other_owner;
    EXPECT_FALSE(other_owner.take(pid, getuid() + 1));
    EXPECT_FALSE(other_owner.stop());

    script_process_t script;
    ASSERT_TRUE(script.take(pid, getuid()));
    EXPECT_TRUE(script.same_process());
    EXPECT_TRUE(script.stop());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(script.same_process()) << "the process is gone";
    EXPECT_FALSE(script.stop());
}

TEST(script_process, no_process_no_record) {
    script_process_t script;
    EXPECT_FALSE(script.take(0, getuid()));
    EXPECT_FALSE(script.take(-5, getuid()));
    EXPECT_FALSE(script.held());
    EXPECT_EQ(process_start_time(0), 0u);
}

}  // namespace
}  // namespace service
