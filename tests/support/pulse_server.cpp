// tests/support/pulse_server.cpp
#include "tests/support/pulse_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "tests/support/child_process.h"
#include "tests/support/wait.h"

namespace test {
namespace {

bool pulse_socket_answers(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

pulse_server_t::pulse_server_t(const std::vector<std::string>& more_sinks) {
    const char* program = "/usr/bin/pulseaudio";
    if (access(program, X_OK) != 0) {
        why_ = "pulseaudio is not installed (scripts/bootstrap.sh)";
        return;
    }
    child_options_t options;
    options.error_file = dir_.file("pulseaudio.log");
    options.own_group = true;
    options.env = {"XDG_RUNTIME_DIR=" + dir_.path(), "HOME=" + dir_.path(),
                   "XDG_CONFIG_HOME=" + dir_.path()};
    std::vector<std::string> argv = {
        program,
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--use-pid-file=no",
        "--disallow-exit",
        "--log-target=stderr",
        "-L",
        "module-native-protocol-unix socket=" + socket_path() + " auth-anonymous=1",
        "-L",
        "module-null-sink sink_name=qx_a"};
    for (const std::string& sink : more_sinks) {
        argv.push_back("-L");
        argv.push_back("module-null-sink sink_name=" + sink);
    }
    daemon_ = std::make_unique<child_process_t>(argv, options);
    if (!daemon_->started()) {
        why_ = "pulseaudio did not start";
        return;
    }
    ready_ = wait_until([&] { return pulse_socket_answers(socket_path()); });
    if (!ready_)
        why_ = "pulseaudio's socket never answered: " + read_file(dir_.file("pulseaudio.log"));
}

pulse_server_t::~pulse_server_t() {
    if (daemon_ && daemon_->started()) {
        daemon_->kill(SIGTERM);
        if (daemon_->wait_exit_for(10000) == child_process_t::timed_out)
            daemon_->kill(SIGKILL);
    }
}

}  // namespace test
