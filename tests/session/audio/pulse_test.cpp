// The PulseAudio binding against a private server: defaults and lists,
// servers that are missing or never answer (bounded waits), and libraries
// that are absent.
#include "session/audio/pulse.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/support/env_scope.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"

namespace audio {
namespace {

std::string names_of(const std::vector<pulse_device_info_t>& list) {
    std::string out;
    for (const pulse_device_info_t& d : list)
        out += std::string(out.empty() ? "" : ",") + d.name.c_str();
    return out;
}

TEST(pulse_context, lists_the_private_servers_devices) {
    test::pulse_server_t server;
    if (!server.running())
        GTEST_SKIP() << server.skip_reason();
    test::env_scope_t env("PULSE_SERVER", server.address().c_str());
    ASSERT_TRUE(pulse_libraries_present());
    pulse_context_t pulse;
    ASSERT_TRUE(pulse.connect(10000));
    ASSERT_TRUE(pulse.ready());
    ASSERT_TRUE(pulse.query(10000));
    EXPECT_STREQ(pulse.default_sink_name().c_str(), "qx_a");
    EXPECT_STREQ(pulse.default_source_name().c_str(), "qx_a.monitor");
    const auto sinks = pulse.sinks();
    ASSERT_EQ(names_of(sinks), "qx_a");
    EXPECT_STREQ(sinks[0].monitor_name.c_str(), "qx_a.monitor");
    EXPECT_NE(std::string(sinks[0].description.c_str()), "");
    EXPECT_GT(sinks[0].rate, 0u);
    const auto sources = pulse.sources();
    ASSERT_EQ(names_of(sources), "qx_a.monitor");
    EXPECT_STREQ(sources[0].monitor_name.c_str(), "qx_a");
    EXPECT_EQ(sources[0].monitor_index, sinks[0].index);
    // Lookups answer from those lists, byte for byte.
    EXPECT_TRUE(pulse.has_sink(base::string_t("qx_a")));
    EXPECT_FALSE(pulse.has_sink(base::string_t("qx_A")));
    EXPECT_FALSE(pulse.has_sink(base::string_t("qx_a.monitor")));
    EXPECT_TRUE(pulse.has_source(base::string_t("qx_a.monitor")));
    EXPECT_FALSE(pulse.has_source(base::string_t("qx_a")));
    base::string_t monitor("untouched");
    EXPECT_FALSE(pulse.monitor_of_sink(base::string_t("qx_b"), monitor));
    EXPECT_STREQ(monitor.c_str(), "untouched");
    EXPECT_TRUE(pulse.monitor_of_sink(base::string_t("qx_a"), monitor));
    EXPECT_STREQ(monitor.c_str(), "qx_a.monitor");
    pulse.disconnect();
    EXPECT_FALSE(pulse.ready());
    // A second query after the end asks nothing.
    EXPECT_FALSE(pulse.query(1000));
}

// A socket that accepts and never says a word.
struct mute_server_t {
    test::temp_dir_t dir;
    int fd = -1;
    mute_server_t() {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path().c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd, 4), 0);
    }
    ~mute_server_t() { close(fd); }
    std::string path() const { return dir.file("mute.sock"); }
};

TEST(pulse_context, servers_that_fail_leave_it_empty_and_never_hold_the_caller) {
    struct row_t {
        const char* name;
        bool mute;  // else a socket that does not exist
    };
    for (const row_t& r : {row_t{"missing socket", false}, row_t{"server never answers", true}}) {
        SCOPED_TRACE(r.name);
        mute_server_t mute;
        const std::string address =
            "unix:" + (r.mute ? mute.path() : mute.dir.file("nothing.sock"));
        test::env_scope_t env("PULSE_SERVER", address.c_str());
        pulse_context_t pulse;
        const auto start = std::chrono::steady_clock::now();
        pulse.connect(300);
        EXPECT_FALSE(pulse.ready());
        EXPECT_FALSE(pulse.query(300));
        EXPECT_STREQ(pulse.default_sink_name().c_str(), "");
        EXPECT_TRUE(pulse.sinks().empty());
        EXPECT_TRUE(pulse.sources().empty());
        pulse.disconnect();
        // The bound holds: far below any ceiling a hang would reach.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

// A connection that failed may be made again once the server is there:
// the second attempt waits for its own answer instead of the old failure.
TEST(pulse_context, a_failed_connection_can_be_made_again) {
    test::pulse_server_t server;
    if (!server.running())
        GTEST_SKIP() << server.skip_reason();
    pulse_context_t pulse;
    {
        test::env_scope_t env("PULSE_SERVER", "unix:/nonexistent/qx-no-server.sock");
        pulse.connect(300);
        EXPECT_FALSE(pulse.ready());
        pulse.disconnect();
    }
    test::env_scope_t env("PULSE_SERVER", server.address().c_str());
    ASSERT_TRUE(pulse.connect(10000));
    EXPECT_TRUE(pulse.ready());
    EXPECT_TRUE(pulse.query(10000));
    EXPECT_STREQ(pulse.default_sink_name().c_str(), "qx_a");
}

TEST(pulse_context, absent_libraries_are_reported_not_fatal) {
    struct row_t {
        const char* name;
        pulse_library_names_t names;
    };
    pulse_library_names_t no_simple;
    no_simple.simple[0] = "libqx-absent-simple.so";
    no_simple.simple[1] = no_simple.simple[2] = nullptr;
    pulse_library_names_t second_name;  // the first name fails, the second opens
    second_name.pulse[0] = "libqx-absent-pulse.so";
    const row_t rows[] = {{"libpulse-simple missing", no_simple}};
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        set_pulse_library_names(&r.names);
        EXPECT_FALSE(pulse_libraries_present());
        pulse_context_t pulse;
        try {
            pulse.connect(100);
            ADD_FAILURE() << "connect did not throw";
        } catch (const base::exception_t& e) {
            EXPECT_STREQ(e.what(), pulse_context_t::missing_text);
        }
        EXPECT_TRUE(pulse.sinks().empty());
    }
    set_pulse_library_names(&second_name);
    EXPECT_TRUE(pulse_libraries_present());
    set_pulse_library_names(nullptr);
    EXPECT_TRUE(pulse_libraries_present());
}

}  // namespace
}  // namespace audio
