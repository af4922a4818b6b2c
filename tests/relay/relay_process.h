// tests/relay/relay_process.h: quenlix-relay as a child process, with the
// port and the client settings it prints.
#pragma once

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/text/string.h"
#include "tests/support/child_process.h"
#include "vexnet/tls_holders.h"

namespace relay {

// The client settings lines the relay prints after its port, read up to
// and including its ready line.
inline std::vector<std::string> read_relay_settings(::test::child_process_t& child) {
    std::vector<std::string> lines;
    for (std::string line = child.read_line();
         !line.empty() && line.find(" ready (pid ") == std::string::npos; line = child.read_line())
        lines.push_back(line);
    return lines;
}

// A running quenlix-relay on `state`, with the port and the client
// settings it printed.
struct relay_process_t {
    ::test::child_process_t child;
    uint16_t port = 0;
    std::string boot, methods, ca, network_id;

    // `prefix` runs the relay through another command (a network
    // namespace's `ip netns exec`), listening on `host`. `extra`: more
    // options of the relay; `log_file` keeps its standard error.
    explicit relay_process_t(const std::string& state, uint16_t listen_port = 0,
                             std::vector<std::string> prefix = {},
                             const std::string& host = "127.0.0.1",
                             const std::vector<std::string>& extra = {},
                             const std::string& log_file = "/dev/null")
        : child(
              [&] {
                  for (const std::string& arg :
                       {std::string(QX_RELAY_BINARY), std::string("--listen"),
                        host + ":" + std::to_string(listen_port), std::string("--state"), state})
                      prefix.push_back(arg);
                  prefix.insert(prefix.end(), extra.begin(), extra.end());
                  return prefix;
              }(),
              [&] {
                  ::test::child_options_t o;
                  o.capture_output = true;
                  o.error_file = log_file;
                  // "--control" takes commands from write_line.
                  for (const std::string& arg : extra)
                      o.feed_input = o.feed_input || arg == "--control";
                  return o;
              }()) {
        const std::string first = child.read_line();
        if (first.rfind("port=", 0) == 0)
            port = uint16_t(std::stoi(first.substr(5)));
        for (const std::string& line : read_relay_settings(child)) {
            const size_t eq = line.find('=');
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "qx.vexnet.boot_addrs")
                boot = value;
            else if (key == "qx.vexnet.conn_methods")
                methods = value;
            else if (key == "qx.vexnet.ca_certs")
                ca = value;
            else if (key == "qx.vexnet.network_id")
                network_id = value;
        }
    }
    // The CA a client trusts, from the printed settings.
    vexnet::tls_certificate_t trusted_ca() const {
        return vexnet::tls_certificate_t::from_pem(base::string_t(ca.c_str()).unescape());
    }
    int stop() {
        child.kill(SIGTERM);
        return child.wait_exit_for(30000);
    }
};

// The relay's counts of device-identity requests, asked through its
// "--control" commands.
struct identity_counts_t {
    unsigned fresh = 0, validations = 0;
    std::string token;  // of the last validation, hex
};

inline identity_counts_t ask_identity_counts(relay_process_t& relay) {
    identity_counts_t out;
    relay.child.write_line("identities");
    for (std::string line = relay.child.read_line(); !line.empty();
         line = relay.child.read_line()) {
        char token[80] = "";
        if (sscanf(line.c_str(), "identities %u %u %79s", &out.fresh, &out.validations, token) >=
            2) {
            out.token = token;
            return out;
        }
    }
    return out;
}

}  // namespace relay
