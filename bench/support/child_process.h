// bench/support/child_process.h: a program of the build run by a
// benchmark, with its standard input and output as pipes or its output
// in a file; SIGTERM, then SIGKILL, at the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// A child with its standard input and output as pipes (or its output
// into a file); SIGTERM, then SIGKILL, at the end.
class child_t {
public:
    child_t(std::vector<std::string> argv, std::vector<std::string> env,
            const std::string& output = "", bool piped = false) {
        std::vector<char*> args, vars;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (std::string& e : env)
            vars.push_back(e.data());
        vars.push_back(nullptr);
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (piped && ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        } else if (!output.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        if (!output.empty())
            posix_spawn_file_actions_addopen(&actions, 2, (output + ".err").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), vars.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (piped) {
            ::close(in[0]);
            ::close(out[1]);
            input_ = in[1];
            output_ = out[0];
        }
    }
    ~child_t() {
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 500; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                (void)::waitpid(pid_, nullptr, 0);
            }
        }
        if (output_ >= 0)
            ::close(output_);
    }
    void write_line(const std::string& line) {
        const std::string text = line + "\n";
        (void)!::write(input_, text.data(), text.size());
    }
    void close_input() {
        ::close(input_);
        input_ = -1;
    }
    // The next line starting with `prefix`; "" when the child ends or the
    // ceiling passes.
    std::string wait_for(const std::string& prefix, int ceiling_ms = 600000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ceiling_ms);
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.rfind(prefix, 0) == 0)
                    return line;
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return "";
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            buffer_.append(chunk, size_t(n));
        }
    }
    int wait_exit() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
            pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    std::string buffer_;
};

}  // namespace bench
