#include "tests/support/xvfb.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test {

xvfb_t::xvfb_t(int width, int height, int depth, const std::string& extra_args) {
    int fds[2];
    if (pipe(fds) != 0) return;

    std::vector<std::string> args = {
        "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth),
        "-nolisten", "tcp", "-noreset", "+extension", "RANDR"};
    std::istringstream extra(extra_args);
    for (std::string word; extra >> word;) args.push_back(word);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        close(fds[0]);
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

    // The server writes "N\n" once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    for (int waited = 0; waited < 10000;) {
        int r = poll(&p, 1, 100);
        waited += 100;
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            continue;
        }
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) break;
        if (c == '\n') {
            display_ = ":" + number;
            break;
        }
        number.push_back(c);
    }
    close(fds[0]);
    if (display_.empty() && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

xvfb_t::~xvfb_t() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

const std::string& shared_display() {
    // Destroyed at exit, which stops the server.
    static std::unique_ptr<xvfb_t> server;
    static std::string display;
    if (!server) {
        server = std::make_unique<xvfb_t>();
        if (server->started()) {
            display = server->display();
            setenv("DISPLAY", display.c_str(), 1);
        }
    }
    return display;
}

}  // namespace test
