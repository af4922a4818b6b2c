#include "base/system/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/time/clock.h"

extern char** environ;

namespace base {

namespace {

// Starts `path` with `args`, standard input and error on /dev/null; the
// read end of its standard output, or -1 when it did not start. With
// `own_group` it leads a process group of its own.
int spawn_reading(const std::string& path, const std::vector<std::string>& args, bool own_group,
                  pid_t& pid) {
    int fds[2];
    if (path.empty() || pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    return fds[0];
}

}  // namespace

std::string program_path(const std::string& program) {
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
        const std::string path = dir + program;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

std::string run_program(const std::string& program, const std::vector<std::string>& args,
                        size_t max_output) {
    pid_t pid = 0;
    const int output = spawn_reading(program_path(program), args, false, pid);
    if (output < 0)
        return {};
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(output, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && out.size() < max_output)
            out.append(buf, size_t(n));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    close(output);
    return out;
}

program_run_t run_program_at(const std::string& path, const std::vector<std::string>& args,
                             unsigned timeout_ms, size_t max_output) {
    program_run_t run;
    pid_t pid = 0;
    // Its own group: a tool that started children of its own is killed
    // with them at the deadline.
    const int output = spawn_reading(path, args, true, pid);
    if (output < 0)
        return run;
    run.started = true;
    const uint64_t deadline = monotonic_ms() + timeout_ms;
    char buf[4096];
    for (;;) {
        const uint64_t now = monotonic_ms();
        if (now >= deadline) {
            run.timed_out = true;
            break;
        }
        pollfd p{output, POLLIN, 0};
        const int ready = poll(&p, 1, int(deadline - now));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        const ssize_t n = read(output, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (run.output.size() < max_output)
            run.output.append(buf, std::min(size_t(n), max_output - run.output.size()));
    }
    close(output);
    int status = 0;
    if (run.timed_out) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return run;
    }
    // The output ended; a tool that closed it and lingers still meets the
    // deadline.
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return run;
        if (monotonic_ms() >= deadline) {
            run.timed_out = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return run;
        }
        sleep_ms(5);
    }
    if (WIFEXITED(status))
        run.exit_status = WEXITSTATUS(status);
    return run;
}

}  // namespace base
