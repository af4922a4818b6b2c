// tests/service/real_service.h: the real local service (`quenlix
// --local-service`) with its keep-alive process, each in a namespace, data
// folder and HOME of its own, and the stand-in GUI process
// (helpers/gui_standin) with readers of what it prints.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/folders.h"
#include "prot/packet.h"
#include "tests/app/cli_fixture.h"
#include "tests/service/local_hub_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace service::test {

// The stand-in's lines until `last` or "closed" (included), or nothing
// for a while.
inline std::vector<std::string> lines_until(::test::child_process_t& child,
                                            const std::string& last) {
    std::vector<std::string> out;
    for (std::string line = child.read_line(); !line.empty(); line = child.read_line()) {
        out.push_back(line);
        if (line.rfind(last, 0) == 0 || line == "closed")
            break;
    }
    return out;
}

inline std::vector<std::string> packets_in(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("packet ", 0) == 0)
            out.push_back(l.substr(7, 2));
    return out;
}

// The stand-in takes the program's version, as the real executable does.
// The namespace's names carry the version, which a process sets once and
// keeps, so an earlier test of this binary may already have set it: a
// test that opens the namespace itself records the program's version
// first, or the two sides name different namespaces.
inline std::unique_ptr<::test::child_process_t> standin(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {::test::helper_path("gui_standin")};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("program");
    ::test::child_options_t options;
    options.capture_output = true;
    options.feed_input = true;
    return std::make_unique<::test::child_process_t>(argv, options);
}

// The real local service with its keep-alive process, for stand-ins.
class real_service_t {
public:
    // `system_conf`: the configuration file written first (none when
    // empty).
    explicit real_service_t(const std::string& system_conf = "") {
        if (!system_conf.empty()) {
            base::make_directories(folder.c_str());
            ::test::write_file(folder + "/system.conf", system_conf);
        }
        options.output_file = home.file("stdout");
        options.error_file = home.file("stderr");
        options.replace_env = true;
        options.env = {"QX_PREFIX=" + names.text(), "HOME=" + home.path(), "PATH=/usr/bin:/bin",
                       "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home.file("no_bus")};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = getenv(keep))
                options.env.push_back(std::string(keep) + "=" + v);
        // A local service alone in its namespace ends at once.
        keepalive = std::make_unique<::test::child_process_t>(
            std::vector<std::string>{app::test::quenlix_path() + "-keepalive"}, options);
        EXPECT_TRUE(wait_until([&] {
            return ::test::read_file(home.file("stdout")).find("registered") != std::string::npos;
        }));
        service = std::make_unique<::test::child_process_t>(
            std::vector<std::string>{app::test::quenlix_path(), "--local-service"}, options);
        serving = wait_until([&] {
            return data.trace().find("serves in the local namespace") != std::string::npos;
        });
        EXPECT_TRUE(serving) << data.trace();
    }
    ~real_service_t() {
        service->kill(SIGTERM);
        EXPECT_EQ(service->wait_exit_for(::test::wait_ceiling_ms), 0);
        keepalive->kill(SIGTERM);
        EXPECT_EQ(keepalive->wait_exit_for(::test::wait_ceiling_ms), 0);
    }

    app::test::prefix_scope_t names;
    ::test::temp_dir_t home;
    // Where the service writes its files: below its own HOME.
    app::test::data_folder_t data{names, home.path()};
    std::string folder = data.path();
    ::test::child_options_t options;
    std::unique_ptr<::test::child_process_t> keepalive;
    std::unique_ptr<::test::child_process_t> service;
    bool serving = false;
};

inline std::string hex_of(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (uint8_t byte : bytes) {
        snprintf(b, sizeof b, "%02x", byte);
        out += b;
    }
    return out;
}

// The packet a stand-in sends: type byte and body in hex.
inline std::string send_option(const prot::packet_t& packet) {
    return "send=" + hex_of({packet.type_code()}) + hex_of(body_of(packet));
}

}  // namespace service::test
