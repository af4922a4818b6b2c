// tests/base/peer_process.h: a helper program run as a second process
// (posix_spawn, so it is safe from threaded tests), its standard input
// written and its standard output read line by line, and unique names for
// the system objects of a test.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace test {

class peer_process_t {
public:
    // Runs tests' helper `helper` with `args`; standard output comes back
    // through read_line, standard input is fed by write_line.
    peer_process_t(const std::string& helper, const std::vector<std::string>& args) {
        const std::string program = helper_path(helper);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        int in[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        if (pipe2(in, O_CLOEXEC) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        ::close(in[0]);
        out_ = fds[0];
        in_ = in[1];
    }
    peer_process_t(const peer_process_t&) = delete;
    peer_process_t& operator=(const peer_process_t&) = delete;
    ~peer_process_t() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            wait_exit();
        }
        if (out_ >= 0)
            ::close(out_);
        close_input();
    }

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // One line without its newline; "" on time-out or end of output.
    std::string read_line(int timeout_ms = 10000) {
        std::string line;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0)
                return "";
            char c;
            if (read(out_, &c, 1) != 1)
                return "";
            if (c == '\n')
                return line;
            line += c;
        }
    }

    void write_line(const std::string& line) {
        const std::string text = line + "\n";
        if (in_ >= 0 && write(in_, text.data(), text.size()) != ssize_t(text.size()))
            ADD_FAILURE() << "cannot write to the helper";
    }
    // The helper reads end of input.
    void close_input() {
        if (in_ >= 0)
            ::close(in_);
        in_ = -1;
    }

    void kill(int signal) { ::kill(pid_, signal); }

    // The exit code, or -signal when a signal ended it.
    int wait_exit() {
        if (reaped_)
            return status_;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// The pid of the test binary that was started by hand or by ctest, also
// inside the re-executed children of death tests (they inherit it), so a
// child uses, and the parent's teardown removes, the same names. Set
// before main, while no other thread runs.
inline const std::string scope_owner_pid = [] {
    if (!getenv("QX_TEST_SCOPE_PID"))
        setenv("QX_TEST_SCOPE_PID", std::to_string(getpid()).c_str(), 1);
    return std::string(getenv("QX_TEST_SCOPE_PID"));
}();

// "qxt<pid>_<test name>": object names of one test in one run, so tests
// running in parallel never meet each other's objects.
inline std::string unique_scope() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return "qxt" + scope_owner_pid + "_" + (info ? info->name() : "none");
}

// Removes the shared-memory objects and /tmp FIFOs whose names begin with
// `prefix`.
inline void remove_objects_with_prefix(const std::string& prefix) {
    for (const char* folder : {"/dev/shm", "/tmp"}) {
        DIR* dir = opendir(folder);
        if (!dir)
            continue;
        while (dirent* entry = readdir(dir)) {
            if (std::string(entry->d_name).rfind(prefix, 0) == 0)
                unlink((std::string(folder) + "/" + entry->d_name).c_str());
        }
        closedir(dir);
    }
}

}  // namespace test
