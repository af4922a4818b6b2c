// tests/base/spawn_util.h: child processes for the process tests, started
// with posix_spawn (never a bare fork in a threaded test).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace test {

// Starts `args` (args[0] is the program's path); -1 when it cannot start.
// With `output`, the child's standard output goes into *output_fd (a pipe
// the caller reads and closes). With `own_group` the child leads a new
// process group.
inline pid_t spawn(const std::vector<std::string>& args, int* output_fd = nullptr,
                   bool own_group = false) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (output_fd) {
        if (pipe(fds) != 0)
            return -1;
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (output_fd) {
        close(fds[1]);
        *output_fd = fds[0];
    }
    return pid;
}

// Runs `args` to its end: its standard output, and its wait status in
// *status (-1, which is neither an exit nor a signal, when it did not
// start).
inline std::string run(const std::vector<std::string>& args, int* status) {
    *status = -1;
    int fd = -1;
    const pid_t pid = spawn(args, &fd);
    std::string out;
    if (pid > 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            out.append(buffer, size_t(n));
        waitpid(pid, status, 0);
    }
    if (fd >= 0)
        close(fd);
    return out;
}

// Reaps `pid`; its wait status.
inline int reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace test
