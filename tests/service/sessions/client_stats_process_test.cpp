// Client statistics end to end: a real quenlix-relay that keeps the
// reports it receives (asked through its "--control" command
// "statistics"), `quenlix --local-service` online at it, and the record
// coming from a local process on its general channel (IPC 0x13): sent on
// once per change, across a restart of the service too, and gathered by
// the real front end once at its start.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/client_stats_packet.h"
#include "tests/app/cli_fixture.h"
#include "tests/service/real_service.h"
#include "tests/service/two_services.h"
#include "tests/support/gui_lsan.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
#include "tests/vexnet/sample_stats.h"
#include "vexnet/client_stats.h"

namespace service::two {
namespace {

constexpr uid_t nobody_uid = 65534;

// What the relay says it holds of one client.
struct relay_view_t {
    unsigned count = 0;
    std::string hash;  // SHA-1 of the last record as it came
    unsigned depth = 0;
    std::string monitors;
};

vexnet::client_stats_t record_of(const char* os) {
    vexnet::client_stats_t r = vexnet::test::sample_stats();
    r.os_desc = os;
    return r;
}

// The hash the service keeps and the relay's record hashes to: the names
// never leave the service.
std::string relay_hash_of(const vexnet::client_stats_t& r) {
    return vexnet::client_stats_t(r).hash_text().c_str();
}

class client_stats_process_test_t : public ::testing::Test {
protected:
    void start_relay() {
        relay_ = std::make_unique<relay::relay_process_t>(
            state_.file("relay"), 0, std::vector<std::string>{}, "127.0.0.1",
            std::vector<std::string>{"--control"}, state_.file("relay.stderr"));
        ASSERT_NE(relay_->port, 0) << relay_log();
        side_ = std::make_unique<side_t>("A", "qx.vexnet.boot_addrs=" + relay_->boot +
                                                  "\nqx.vexnet.conn_methods=" + relay_->methods +
                                                  "\nqx.vexnet.ca_certs=" + relay_->ca +
                                                  "\nqx.vexnet.direct=false\n");
    }
    void start_service() {
        ASSERT_TRUE(side_->start(false)) << side_->trace();
        client_id_ = side_->wait_online();
        ASSERT_NE(client_id_, 0u) << side_->trace();
    }
    std::string relay_log() const { return ::test::read_file(state_.file("relay.stderr")); }

    relay_view_t ask_relay() {
        relay_view_t v;
        relay_->child.write_line("statistics " + std::to_string(client_id_));
        for (std::string line = relay_->child.read_line(); !line.empty();
             line = relay_->child.read_line()) {
            char hash[64] = "", monitors[256] = "";
            const int n = sscanf(line.c_str(), "statistics %u %63s %u %255s", &v.count, hash,
                                 &v.depth, monitors);
            if (n >= 2) {
                v.hash = hash;
                v.monitors = monitors;
                return v;
            }
        }
        return v;
    }
    // Waits until the relay's last record has `hash`; what it holds then.
    relay_view_t wait_relay_hash(const std::string& hash) {
        relay_view_t v;
        EXPECT_TRUE(::test::wait_until([&] {
            v = ask_relay();
            return v.hash == hash;
        })) << "the relay holds "
            << v.count << " " << v.hash << "\n"
            << relay_log() << side_->trace();
        return v;
    }

    // A stand-in front end sends each record on its general channel and
    // leaves once the service took them: the service reads a connection in
    // order up to its end.
    void send_records(const std::vector<vexnet::client_stats_t>& records) {
        std::vector<std::string> argv{
            ::test::helper_path("gui_standin"), side_->prefix(), "0", "3", "0", "program"};
        for (const vexnet::client_stats_t& r : records)
            argv.push_back(test::send_option(ipc::ipc_client_stats_pkt_t(r)));
        ::test::child_options_t o = side_->options();
        o.error_file = side_->home() + "/standin.stderr";
        line_child_t standin(argv, o);
        ASSERT_FALSE(standin.wait_for("connected").empty()) << standin.lines();
        standin.child().close_input();
        EXPECT_FALSE(standin.wait_for("done").empty()) << standin.lines();
    }

    std::string kept_hash() const {
        const std::string conf = side_->file("system.conf");
        const std::string key = "qx.vexnet.client_stats_hash=";
        const size_t at = conf.find(key);
        return at == std::string::npos
                   ? ""
                   : conf.substr(at + key.size(), conf.find('\n', at) - at - key.size());
    }

    ::test::temp_dir_t state_;
    std::unique_ptr<relay::relay_process_t> relay_;
    std::unique_ptr<side_t> side_;
    uint32_t client_id_ = 0;
};

// The record goes to the relay once; the same record after a restart of
// the service stays home (its hash is kept in system.conf), a changed one
// goes.
TEST_F(client_stats_process_test_t, the_relay_gets_each_record_once_across_restarts) {
    start_relay();
    if (HasFatalFailure())
        return;
    start_service();
    if (HasFatalFailure())
        return;
    const vexnet::client_stats_t first = record_of("first system");
    send_records({first});
    relay_view_t v = wait_relay_hash(relay_hash_of(first));
    EXPECT_EQ(v.count, 1u);
    EXPECT_EQ(v.depth, 24u);
    EXPECT_EQ(v.monitors, "1920x1080*");
    EXPECT_TRUE(::test::wait_until([&] { return kept_hash() == relay_hash_of(first); }))
        << side_->file("system.conf");
    EXPECT_TRUE(side_->wait_for_trace("sending the client statistics")) << side_->trace();

    ASSERT_EQ(side_->stop(), 0) << side_->trace();
    start_service();
    if (HasFatalFailure())
        return;
    // Both on one channel, in order: had the first gone again, the relay
    // would count three.
    const vexnet::client_stats_t changed = record_of("changed system");
    send_records({first, changed});
    v = wait_relay_hash(relay_hash_of(changed));
    EXPECT_EQ(v.count, 2u) << relay_log();
    EXPECT_TRUE(::test::wait_until([&] { return kept_hash() == relay_hash_of(changed); }))
        << side_->file("system.conf");
}

// The real front end, as nobody on an X server of its own, gathers the
// machine and its display once; the relay receives it once and holds what
// the service keeps as sent.
TEST_F(client_stats_process_test_t, the_real_front_end_reports_the_machine_once) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the side runs as nobody, which needs root";
    ::test::xvfb_server_t display;
    QX_REQUIRE_XVFB(display);
    start_relay();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(side_->run_as(nobody_uid));
    start_service();
    if (HasFatalFailure())
        return;
    ::test::child_options_t o = side_->options();
    for (std::string& entry : o.env)
        if (entry.rfind("DISPLAY=", 0) == 0)
            entry = "DISPLAY=" + display.display();
    o.env.push_back("GDK_BACKEND=x11");
    o.env.push_back("NO_AT_BRIDGE=1");
    o.env.push_back(::test::gui_lsan_options(state_.file("lsan.supp")));
    o.error_file = side_->home() + "/front.stderr";
    auto front = std::make_unique<::test::child_process_t>(
        side_->command({app::test::quenlix_path(), "--frontend"}), o);
    relay_view_t v;
    ASSERT_TRUE(::test::wait_until([&] {
        v = ask_relay();
        return v.count > 0;
    })) << relay_log()
        << side_->trace() << ::test::read_file(side_->home() + "/front.stderr");
    front->kill(SIGTERM);
    (void)front->wait_exit();  // its exit status is no part of this test
    EXPECT_EQ(side_->stop(), 0) << side_->trace();
    v = ask_relay();
    EXPECT_EQ(v.count, 1u);
    EXPECT_EQ(v.hash, kept_hash()) << side_->file("system.conf");
    EXPECT_EQ(v.depth, 24u);
    EXPECT_EQ(v.monitors.rfind("1280x1024", 0), 0u) << v.monitors << ": Xvfb's one screen";
}

}  // namespace
}  // namespace service::two
