// tests/relay/vsock_driver.h: one vsock_peer driver process with its own
// configuration folder, for the two-process virtual-socket tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/relay/relay_process.h"
#include "tests/support/child_process.h"
#include "tests/support/spare_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/vexnet/loopback_peers.h"

namespace relay {

// A loopback port nothing listens on.
inline uint16_t free_port() { return ::test::spare_port(); }

inline std::string helper(const char* name) { return ::test::helper_path(name); }

// How a driver starts: on loopback with a port of its own by default; in
// a network namespace (`prefix` = ip netns exec ...) on every interface
// with the default listen port.
struct driver_options_t {
    std::vector<std::string> prefix;
    bool all_interfaces = false;
    uint16_t listen_port = 0;  // 0: a free loopback port, unless all_interfaces
    std::string settings;      // extra "key=value" lines
};

struct driver_t {
    ::test::temp_dir_t dir;
    uint16_t listen_port;
    std::unique_ptr<::test::child_process_t> child;
    uint32_t client_id = 0;
    uint16_t listening_on = 0;  // the port the driver reported

    explicit driver_t(const relay_process_t& relay, const driver_options_t& options = {})
        : listen_port(options.listen_port || options.all_interfaces ? options.listen_port
                                                                    : free_port()) {
        std::ofstream s(dir.file("settings"));
        s << "qx.vexnet.boot_addrs=" << relay.boot << "\n"
          << "qx.vexnet.conn_methods=" << relay.methods << "\n"
          << "qx.vexnet.ca_certs=" << relay.ca << "\n"
          << "qx.vexnet.listen_port=" << listen_port << "\n"
          << "qx.vexnet.listen_socket=2\n"
          << options.settings;
        s.close();
        ::test::child_options_t o;
        o.capture_output = true;
        o.feed_input = true;
        o.error_file = dir.file("log");
        std::vector<std::string> argv = options.prefix;
        argv.push_back(helper("vsock_peer"));
        argv.push_back(dir.path());
        if (options.all_interfaces)
            argv.push_back("--all-interfaces");
        child.reset(new ::test::child_process_t(argv, o));
    }
    ~driver_t() {
        // A child that ended already (killed by the test) reads no quit.
        if (child->started() && child->wait_exit_for(0) == ::test::child_process_t::timed_out) {
            child->write_line("quit");
            if (child->wait_exit_for(::test::wait_ceiling_ms) == ::test::child_process_t::timed_out)
                child->kill(SIGKILL);
        }
    }
    // The first line that starts with `prefix` within `ms`; "" when none
    // (a "mismatch" line fails the test).
    std::string expect(const std::string& prefix, int ms = 20000) {
        for (;;) {
            const std::string line = child->read_line(ms);
            if (line.empty())
                return "";
            EXPECT_NE(line.rfind("mismatch", 0), 0u) << line;
            if (line.rfind(prefix, 0) == 0)
                return line;
        }
    }
    // Lines up to "received <n>": false at the end of the output or on a
    // line that starts with one of `bad` (kept in `seen`).
    bool received_without(uint32_t n, const std::vector<std::string>& bad, std::string& seen) {
        for (;;) {
            const std::string line = child->read_line(::test::wait_ceiling_ms);
            if (line.empty())
                return false;
            for (const std::string& b : bad)
                if (line.rfind(b, 0) == 0) {
                    seen = line;
                    return false;
                }
            EXPECT_NE(line.rfind("mismatch", 0), 0u) << line;
            if (line == "received " + std::to_string(n))
                return true;
        }
    }
    // The counters of a "stats" line by key ("closes=r,d" becomes
    // closes_relay and closes_direct); empty when none came. Records count
    // the socket's writes, which the send queue may batch.
    std::map<std::string, uint64_t> stats() {
        child->write_line("stats");
        std::istringstream line(expect("stats "));
        std::map<std::string, uint64_t> out;
        std::string word;
        line >> word;
        while (line >> word) {
            const size_t eq = word.find('=');
            const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
            const size_t comma = value.find(',');
            if (comma == std::string::npos) {
                out[key] = std::stoull(value);
            } else {
                out[key + "_relay"] = std::stoull(value.substr(0, comma));
                out[key + "_direct"] = std::stoull(value.substr(comma + 1));
            }
        }
        return out;
    }
    bool start() {
        const std::string listening = child->started() ? expect("listening ") : "";
        if (listening.empty())
            return false;
        listening_on = uint16_t(std::stoul(listening.substr(10)));
        const std::string online = expect("online ");
        if (online.empty())
            return false;
        client_id = uint32_t(std::stoul(online.substr(7)));
        return true;
    }
};

// TCP sockets bound to local `port` in the tables of `proc_net`
// ("/proc/net" for this namespace, "/proc/<pid>/net" for a process's),
// and how many of them listen; closed ones waiting out their time are
// left out.
inline void tcp_sockets_on(const std::string& proc_net, uint16_t port, int& all, int& listening) {
    all = listening = 0;
    for (const char* table : {"/tcp", "/tcp6"}) {
        std::ifstream in(proc_net + table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos ||
                std::stoul(local.substr(colon + 1), nullptr, 16) != port)
                continue;
            // A connection that used this port number before and now
            // waits out its time is not on the link's port any more.
            if (state == "06")
                continue;
            ++all;
            listening += state == "0A";
        }
    }
}

}  // namespace relay
