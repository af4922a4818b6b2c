// The service's update flow with the updater enabled through its options
// (the product never does): a tray's update request reaches the updater,
// which installs the signed build over a temporary copy of the program and
// starts the finishing run; a reinstall asked by a user who is not root
// would be refused before it got there.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/version.h"
#include "ipc/service_packets.h"
#include "service/hub/hub_packets.h"
#include "tests/service/local_hub_fixture.h"
#include "tests/support/map_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/telemetry/fake_update_relay.h"
#include "tests/telemetry/update_keys.h"

namespace service {
namespace {

using kind_t = ipc::process_kind_t;

const std::string old_program = "#!/bin/sh\necho old\n";
const std::string new_program = "#!/bin/sh\necho new\n# the newer build\n";

TEST(updater_service, a_trays_request_installs_the_signed_build_when_enabled) {
    ::test::temp_dir_t dir;
    ::test::update_key_t key;
    const std::string exe = dir.file("quenlix");
    ::test::write_file(exe, old_program);
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    ::test::fake_relay_t relay;
    relay.version.major = 9;
    relay.version.value = base::program_version().build_stamp + 1;
    relay.files[relay.file] = {new_program, "", 0};
    relay.files[relay.file + ".sig"] = {key.sign_file(new_program), "", 0};
    ::test::map_store_t store;
    store.values["qx.security.update_channel"] = "main";
    store.values["qx.security.update_type"] = "0";
    store.values["qx.security.update_key"] = key.public_text();
    std::mutex lock;
    std::vector<std::string> arguments;
    std::atomic<int> launches{0};

    test::one_process_t service("updsvc", kind_t::control, [&](service_options_t& o) {
        o.store = &store;
        o.make_network = [] { return std::unique_ptr<network_side_t>(); };
        o.enable_updater = true;
        o.updater_seams.executable = exe.c_str();
        o.updater_seams.launch = [&](const base::string_t&,
                                     const std::vector<base::string_t>& args) {
            std::lock_guard<std::mutex> g(lock);
            for (const auto& a : args)
                arguments.push_back(a.c_str());
            ++launches;
            return true;
        };
        o.update_source = [&] { return std::make_unique<::test::fake_relay_t::source_t>(relay); };
    });
    test::in_client_fiber([&] {
        auto tray = test::greeted_client(service.names, service.row);
        // The service was just active: its own first check waits.
        EXPECT_TRUE(test::wait_until([&] { return service.trace.contains("the check waits"); }))
            << service.trace.contents();
        EXPECT_EQ(::test::read_file(exe), old_program);
        tray->send(ipc_pkt_12_t(3, 1, 7));
        EXPECT_TRUE(test::wait_until([&] { return launches.load() == 1; }))
            << service.trace.contents();
    });
    EXPECT_EQ(::test::read_file(exe), new_program);
    EXPECT_EQ(::test::read_file(dir.file("previous-version")), old_program);
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> expected = {"--finish-update", "--silent"};
    // The session named is the tray's own desktop session, not the 7 it
    // sent; as root's (session 0) there is none to welcome.
    if (getuid() != 0) {
        expected.push_back("--welcome-session");
        expected.push_back(std::to_string(getuid()));
    }
    EXPECT_EQ(arguments, expected);
}

}  // namespace
}  // namespace service
