// The updater against the quenlix-relay executable (--files, --updates) on
// loopback, over a real relay connection: a temporary copy of a small
// program is replaced by the newer build the relay announces once its
// signature verifies with a key made for this run, and the program left
// in place runs; a missing or foreign signature or a file that is not the
// signed one leaves the old program untouched (state 6).
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/system/version.h"
#include "telemetry/update/updater.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/relay/relay_process.h"
#include "tests/support/map_store.h"
#include "tests/support/temp_dir.h"
#include "tests/telemetry/update_keys.h"
#include "vexnet/relay_conn.h"

namespace relay {
namespace {

const std::string old_program = "#!/bin/sh\necho old \"$@\"\n";

std::string new_program() {
    // Several chunks of the relay's file service.
    std::string out = "#!/bin/sh\necho new \"$@\"\nexit 0\n";
    for (int i = 0; i < 1200; ++i)
        out += "# padding line " + std::to_string(i) + " of the newer build\n";
    return out;
}

// Standard output of running `path` with the finishing run's arguments.
std::string run_program(const std::string& path) {
    FILE* p = ::popen((path + " --finish-update --silent").c_str(), "r");
    if (!p)
        return "";
    std::string out;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, p))
        out.append(buffer, n);
    ::pclose(p);
    return out;
}

TEST(quenlix_relay, an_announced_signed_build_replaces_a_copy_of_a_program) {
    ::test::temp_dir_t dir;
    ::test::update_key_t key;
    const std::string files = dir.file("files");
    ASSERT_EQ(::mkdir(files.c_str(), 0700), 0);
    const std::string build = new_program();
    ::test::write_file(files + "/qx-9.0.bin", build);
    ::test::write_file(files + "/qx-9.0.bin.sig", key.sign_file(build));
    ::test::write_file(files + "/unsigned.bin", build);
    ::test::write_file(files + "/foreign.bin", build);
    {
        ::test::update_key_t other;
        ::test::write_file(files + "/foreign.bin.sig", other.sign_file(build));
    }
    ::test::write_file(files + "/swapped.bin", build + "# and a little more\n");
    ::test::write_file(files + "/swapped.bin.sig", key.sign_file(build));
    const uint64_t newer = base::program_version().build_stamp + 1;
    const std::string stamp = std::to_string(newer);
    ::test::write_file(dir.file("updates"), "main 2 9 0 0 " + stamp + " qx-9.0.bin\n" +
                                                "unsigned 2 9 0 0 " + stamp + " unsigned.bin\n" +
                                                "foreign 2 9 0 0 " + stamp + " foreign.bin\n" +
                                                "swapped 2 9 0 0 " + stamp + " swapped.bin\n");
    relay_process_t relay(dir.file("state"), 0, {}, "127.0.0.1",
                          {"--files", files, "--updates", dir.file("updates")});
    ASSERT_NE(relay.port, 0);

    test::conn_fixture_t f(relay.port);
    f.trust_relay_ca(relay.ca);

    const std::string program_dir = dir.file("program");
    ASSERT_EQ(::mkdir(program_dir.c_str(), 0755), 0);
    const std::string exe = program_dir + "/quenlix";
    std::vector<std::vector<std::string>> launches;
    ::test::map_store_t store;
    store.values["qx.security.update_key"] = key.public_text();

    const auto check = [&](const char* channel) {
        store.values["qx.security.update_channel"] = channel;
        telemetry::updater_seams_t seams;
        seams.executable = exe.c_str();
        seams.launch = [&](const base::string_t&, const std::vector<base::string_t>& arguments) {
            std::vector<std::string> got;
            for (const auto& a : arguments)
                got.push_back(a.c_str());
            launches.push_back(got);
            return true;
        };
        telemetry::updater_t updater(nullptr, telemetry::make_relay_update_source(f.conn.get()),
                                     &store, seams);
        updater.check(1, 0);
        return updater.state();
    };
    ::test::write_file(exe, old_program);
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    test::while_online(f, [&](uint32_t) {
        for (const char* refused : {"unsigned", "foreign", "swapped"}) {
            SCOPED_TRACE(refused);
            EXPECT_EQ(check(refused), telemetry::updater_t::state_failed);
            EXPECT_EQ(::test::read_file(exe), old_program);
            EXPECT_TRUE(launches.empty());
        }
        EXPECT_EQ(check("main"), telemetry::updater_t::state_downloading);
    });
    EXPECT_EQ(::test::read_file(exe), build);
    struct stat st;
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(::test::read_file(program_dir + "/previous-version"), old_program);
    EXPECT_EQ(base::sha256(build.data(), uint32_t(build.size())),
              base::sha256(::test::read_file(exe).data(), uint32_t(build.size())));
    EXPECT_EQ(store.value("qx.vexnet.update_state"), "2");
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0], (std::vector<std::string>{"--finish-update", "--silent"}));
    EXPECT_EQ(run_program(exe), "new --finish-update --silent\n");
    EXPECT_EQ(::test::tree_of(program_dir), (std::set<std::string>{"quenlix", "previous-version"}));
    EXPECT_EQ(relay.stop(), 0);
}

}  // namespace
}  // namespace relay
