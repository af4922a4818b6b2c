// tests/vexnet/tinyproxy.h: a real HTTP CONNECT proxy for the tests:
// tinyproxy on 127.0.0.1 with Basic authentication (proxyuser/proxypass).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/vexnet/loopback_peers.h"
#include "tests/vexnet/net_fixture.h"

extern char** environ;

namespace vexnet::test {

// tinyproxy in the foreground with a generated configuration; stopped
// (by its pid) when the object goes.
struct tinyproxy_options_t {
    std::string user = "proxyuser";
    std::string password = "proxypass";
    bool log_connects = false;  // LogLevel Connect into log(), else Critical
};

class tinyproxy_t {
public:
    explicit tinyproxy_t(const tinyproxy_options_t& options = {}) {
        {
            uint16_t free_port = 0;
            int fd = raw_listen(free_port);
            ::close(fd);
            port = free_port;
        }
        std::ofstream conf(dir_.file("tinyproxy.conf"));
        conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\n"
             << "BasicAuth " << options.user << " " << options.password << "\n";
        if (options.log_connects) {
            // Written by the proxy's own user (nobody under root).
            ::chmod(dir_.path().c_str(), 0777);
            conf << "LogLevel Connect\nLogFile \"" << dir_.file("tinyproxy.log") << "\"\n";
        } else {
            conf << "LogLevel Critical\n";
        }
        if (getuid() == 0)
            conf << "User nobody\nGroup nogroup\n";
        conf.close();
        const std::string path = dir_.file("tinyproxy.conf");
        std::vector<char*> argv = {const_cast<char*>("tinyproxy"), const_cast<char*>("-d"),
                                   const_cast<char*>("-c"), const_cast<char*>(path.c_str()),
                                   nullptr};
        if (posix_spawnp(&pid_, "tinyproxy", nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        // Ready once it accepts connections.
        for (int i = 0; pid_ > 0 && i < 200; ++i) {
            int fd = raw_connect(loopback4(), port);
            if (fd >= 0) {
                ::close(fd);
                ready = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~tinyproxy_t() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The log of a proxy made with log_connects ("" before any line).
    std::string log() const { return ::test::read_file(dir_.file("tinyproxy.log")); }

    uint16_t port = 0;
    bool ready = false;

private:
    ::test::temp_dir_t dir_;
    pid_t pid_ = -1;
};

}  // namespace vexnet::test
