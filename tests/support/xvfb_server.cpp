#include "tests/support/xvfb_server.h"

#include <X11/Xlib.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/wait.h"

namespace test {
namespace {

bool on_path(const char* program) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Reads the "N\n" the server writes once it accepts connections.
std::string read_display_number(int fd, pid_t pid, int timeout_ms) {
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR)
            return "";
        if (r <= 0) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return "";
            continue;
        }
        char c;
        if (read(fd, &c, 1) != 1)
            return "";
        if (c == '\n')
            return number;
        number.push_back(c);
    }
    return "";
}

}  // namespace

xvfb_server_t::xvfb_server_t(int width, int height, std::vector<std::string> extra_args) {
    if (!on_path("Xvfb")) {
        state_ = state_t::not_installed;
        error_ = xvfb_missing_text;
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    std::vector<std::string> args = {
        "Xvfb",       "-displayfd", "",
        "-screen",    "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-nolisten",  "tcp",        "-noreset",
        "+extension", "MIT-SHM",    "+extension",
        "DAMAGE"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());

    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        error_ = "fork failed";
        return;
    }
    if (pid == 0) {
        // The write end must survive exec under a known number.
        int wfd = dup(fds[1]);
        args[2] = std::to_string(wfd);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Xvfb's chatter about fonts and keymaps is noise in test output.
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(fds[1]);
    pid_ = pid;
    // A loaded machine can take well over ten seconds to compile the keymap.
    std::string number = read_display_number(fds[0], pid_, int(wait_ceiling_ms));
    close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not start";
        stop();
        return;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);

    for (int i = 0; i < 100; ++i) {
        if (Display* d = XOpenDisplay(display_.c_str())) {
            XCloseDisplay(d);
            state_ = state_t::running;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error_ = "no connection to Xvfb on " + display_;
    display_.clear();
    stop();
}

xvfb_server_t::~xvfb_server_t() { stop(); }

void xvfb_server_t::stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool running_under_ci() {
    const char* ci = getenv("CI");
    return ci && *ci && std::string(ci) != "0";
}

xvfb_server_t& shared_xvfb() {
    // Destroyed at exit, which ends the server.
    static xvfb_server_t server;
    return server;
}

}  // namespace test
