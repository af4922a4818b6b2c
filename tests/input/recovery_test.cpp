// The recovery chain at process level: a blocking process dies (SIGKILL, or
// a crash on its X thread) with devices disabled and keys held; the recovery
// mode of the real program, or the one its crash action starts, gives
// everything back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "tests/input/x_fixture.h"
#include "tests/support/temp_dir.h"

#include <X11/extensions/XInput2.h>

namespace {

struct child_t {
    pid_t pid = -1;
    int out = -1;
};

// `home`: the child's HOME (the program writes its trace there).
child_t spawn(const std::vector<std::string>& args, const std::string& home = "") {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (!home.empty())
            setenv("HOME", home.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

std::string read_line(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

// The exit code, 128 + the signal, or -1 when the process did not end
// within the ceiling (a start of the sanitized program on a loaded machine
// takes seconds).
int wait_exit(pid_t pid) {
    int status = 0;
    if (!test::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool enabled_and_attached(Display* display, int id) {
    int count = 0;
    bool ok = false;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
        if (info[i].deviceid == id)
            ok = info[i].enabled && info[i].use != XIFloatingSlave;
    XIFreeDeviceInfo(info);
    return ok;
}

unsigned buttons_down(Display* display) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

class recovery_test : public ::testing::Test {
protected:
    void SetUp() override { QX_REQUIRE_XVFB(test::shared_xvfb()); }

    // Starts the helper, returns the ids it blocked.
    std::vector<int> start_blocking(const char* how, pid_t& pid) {
        child_t child = spawn({test::helper_path("input_crash_helper"), how});
        pid = child.pid;
        std::istringstream line(read_line(child.out));
        close(child.out);
        std::vector<int> ids;
        for (int id; line >> id;)
            ids.push_back(id);
        // A helper that blocked nothing would pause forever.
        if (ids.empty() && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return ids;
    }
    bool all_back(const std::vector<int>& ids) {
        for (int id : ids)
            if (!enabled_and_attached(probe_.native(), id))
                return false;
        return probe_.keys_down().empty() && buttons_down(probe_.native()) == 0;
    }

    test::probe_t probe_;
};

TEST_F(recovery_test, unblock_input_mode_restores_after_sigkill) {
    pid_t pid = -1;
    std::vector<int> ids = start_blocking("kill", pid);
    ASSERT_EQ(ids.size(), 2u);
    kill(pid, SIGKILL);
    EXPECT_EQ(wait_exit(pid), 128 + SIGKILL);
    // What a killed client leaves behind stays.
    EXPECT_FALSE(enabled_and_attached(probe_.native(), ids[0]));
    EXPECT_EQ(probe_.keys_down().size(), 2u);
    EXPECT_NE(buttons_down(probe_.native()), 0u);

    test::temp_dir_t home;
    std::vector<std::string> args = {test::helper_path("../app/quenlix"), "--unblock-input"};
    for (int id : ids)
        args.push_back(std::to_string(id));
    args.push_back("99");
    child_t recovery = spawn(args, home.path());
    close(recovery.out);
    EXPECT_EQ(wait_exit(recovery.pid), 0);
    EXPECT_TRUE(all_back(ids));
}

TEST_F(recovery_test, grabs_end_with_the_killed_process_and_stuck_keys_still_go) {
    pid_t pid = -1;
    std::vector<int> ids = start_blocking("grab", pid);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_FALSE(enabled_and_attached(probe_.native(), ids[0]));
    kill(pid, SIGKILL);
    EXPECT_EQ(wait_exit(pid), 128 + SIGKILL);
    // The grabs ended with the connection; the keys did not.
    EXPECT_TRUE(test::wait_until([&] {
        return enabled_and_attached(probe_.native(), ids[0]) &&
               enabled_and_attached(probe_.native(), ids[1]);
    }));
    EXPECT_FALSE(probe_.keys_down().empty());
    test::temp_dir_t home;
    child_t recovery = spawn({test::helper_path("../app/quenlix"), "--unblock-input"}, home.path());
    close(recovery.out);
    EXPECT_EQ(wait_exit(recovery.pid), 0);
    EXPECT_TRUE(all_back(ids));
}

TEST_F(recovery_test, a_crash_on_the_x_thread_starts_the_recovery) {
    pid_t pid = -1;
    std::vector<int> ids = start_blocking("crash", pid);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(wait_exit(pid), 1);
    EXPECT_TRUE(test::wait_until([&] { return all_back(ids); }));
}

}  // namespace
