#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/private_fonts.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace test {
namespace {

int exit_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

// A replaced environment still gets the run's private fonts, unless the
// caller names a configuration itself: a GUI child would otherwise draw
// with whatever fonts the machine has.
void keep_private_fonts(std::vector<std::string>& env) {
    for (const char* name : {"FONTCONFIG_FILE", private_fonts_t::marker}) {
        const std::string prefix = std::string(name) + "=";
        const char* value = getenv(name);
        if (value == nullptr)
            continue;
        bool named = false;
        for (const std::string& e : env)
            named = named || e.rfind(prefix, 0) == 0;
        if (!named)
            env.push_back(prefix + value);
    }
}

}  // namespace

child_process_t::child_process_t(const std::vector<std::string>& argv,
                                 const child_options_t& options) {
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (std::string& a : args)
        arg_pointers.push_back(a.data());
    arg_pointers.push_back(nullptr);
    std::vector<std::string> env = options.env;
    if (options.replace_env)
        keep_private_fonts(env);
    std::vector<char*> env_pointers;
    if (!options.replace_env)
        for (char** e = environ; *e; ++e)
            env_pointers.push_back(*e);
    for (std::string& e : env)
        env_pointers.push_back(e.data());
    env_pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Close-on-exec: the child keeps only the ends dup2 gives it.
    int out[2] = {-1, -1};
    int in[2] = {-1, -1};
    if (options.capture_output && pipe2(out, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else if (!options.output_file.empty())
        posix_spawn_file_actions_addopen(&actions, 1, options.output_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!options.error_file.empty())
        posix_spawn_file_actions_addopen(&actions, 2, options.error_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (options.feed_input && pipe2(in, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.own_group) {
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    if (posix_spawn(&pid_, arg_pointers[0], &actions, &attributes, arg_pointers.data(),
                    env_pointers.data()) != 0)
        pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (out[1] >= 0)
        close(out[1]);
    if (in[0] >= 0)
        close(in[0]);
    out_ = out[0];
    in_ = in[1];
}

child_process_t::~child_process_t() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait_exit();
    }
    if (out_ >= 0)
        close(out_);
    close_input();
}

std::string child_process_t::read_line(int timeout_ms) {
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

std::string child_process_t::read_all() {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while (out_ >= 0 && (n = read(out_, buffer, sizeof buffer)) > 0)
        all.append(buffer, size_t(n));
    return all;
}

namespace {

// A write to a child that is ending: its end of the pipe may close before
// it can be reaped, and the SIGPIPE would end the test process. The signal
// is blocked for this thread and a pending one taken back.
ssize_t write_without_sigpipe(int fd, const void* data, size_t size) {
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EPIPE) {
        const timespec none{};
        while (sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {}
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return written;
}

}  // namespace

void child_process_t::write_line(const std::string& line) {
    const std::string text = line + "\n";
    if (in_ < 0 || write_without_sigpipe(in_, text.data(), text.size()) != ssize_t(text.size()))
        ADD_FAILURE() << "cannot write to the child";
}

void child_process_t::close_input() {
    if (in_ >= 0)
        close(in_);
    in_ = -1;
}

void child_process_t::kill(int signal) {
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, signal);
}

int child_process_t::wait_exit() {
    if (pid_ <= 0 || reaped_)
        return exit_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
    exit_ = exit_of(status);
    return exit_;
}

int child_process_t::wait_exit_for(uint32_t timeout_ms) {
    if (pid_ <= 0 || reaped_)
        return exit_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end)
            return timed_out;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reaped_ = true;
    exit_ = exit_of(status);
    return exit_;
}

child_process_t helper_process(const std::string& helper, const std::vector<std::string>& args) {
    std::vector<std::string> argv{helper_path(helper)};
    argv.insert(argv.end(), args.begin(), args.end());
    child_options_t options;
    options.capture_output = true;
    options.feed_input = true;
    return child_process_t(argv, options);
}

std::string run(const std::vector<std::string>& argv, int* exit) {
    child_options_t options;
    options.capture_output = true;
    child_process_t child(argv, options);
    std::string out = child.read_all();
    *exit = child.wait_exit();
    return out;
}

pid_t ended_pid() {
    child_process_t child({"/bin/true"});
    // Never hand out -1: kill(-1, ...) means every process.
    if (!child.started())
        abort();
    child.wait_exit();
    return child.pid();
}

}  // namespace test
