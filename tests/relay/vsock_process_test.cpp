// The milestone with real processes: quenlix-relay and two vsock_peer
// drivers, each with its own configuration folder, listening port and
// generated identity, open virtual sockets to each other on loopback by
// IP address and through the relay by client ID, carry numbered records
// on all 11 channels both ways, and see the other side's close.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/relay/relay_process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/vexnet/loopback_peers.h"

namespace relay {
namespace {

// A loopback port nothing listens on (bound once, then released).
uint16_t free_port() {
    uint16_t port = 0;
    const int fd = vexnet::test::raw_listen(port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

std::string helper(const char* name) {
    const char* dir = std::getenv("QX_TEST_HELPER_DIR");
    return std::string(dir ? dir : "tests") + "/" + name;
}

// One driver process with its folder.
struct driver_t {
    ::test::temp_dir_t dir;
    uint16_t listen_port;
    std::unique_ptr<::test::child_process_t> child;
    uint32_t client_id = 0;

    driver_t(const relay_process_t& relay) : listen_port(free_port()) {
        std::ofstream s(dir.file("settings"));
        s << "qx.vexnet.boot_addrs=" << relay.boot << "\n"
          << "qx.vexnet.conn_methods=" << relay.methods << "\n"
          << "qx.vexnet.ca_certs=" << relay.ca << "\n"
          << "qx.vexnet.listen_port=" << listen_port << "\n"
          << "qx.vexnet.listen_socket=2\n";
        s.close();
        ::test::child_options_t o;
        o.capture_output = true;
        o.feed_input = true;
        o.error_file = dir.file("log");
        child.reset(new ::test::child_process_t({helper("vsock_peer"), dir.path()}, o));
    }
    ~driver_t() {
        if (child->started()) {
            child->write_line("quit");
            if (child->wait_exit_for(10000) == ::test::child_process_t::timed_out)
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
    bool start() {
        if (!child->started() || expect("listening").empty())
            return false;
        const std::string online = expect("online ");
        if (online.empty())
            return false;
        client_id = uint32_t(std::stoul(online.substr(7)));
        return true;
    }
};

// A connects to `address` (asking for a direct link with `direct`);
// numbered records both ways; A closes.
void run_road(driver_t& a, driver_t& b, const std::string& address, bool direct = false) {
    const uint32_t n = 30;
    a.child->write_line("expect " + std::to_string(n));
    b.child->write_line("expect " + std::to_string(n));
    a.child->write_line((direct ? "direct " : "connect ") + address);
    ASSERT_EQ(b.expect("accepted"), "accepted") << "B never accepted";
    ASSERT_EQ(a.expect("connected"), "connected") << "A never connected";
    if (direct) {
        EXPECT_EQ(a.expect("moved"), "moved") << "A stayed on the relay";
        EXPECT_EQ(b.expect("moved"), "moved") << "B stayed on the relay";
    }
    a.child->write_line("send " + std::to_string(n));
    b.child->write_line("send " + std::to_string(n));
    EXPECT_EQ(a.expect("received"), "received " + std::to_string(n));
    EXPECT_EQ(b.expect("received"), "received " + std::to_string(n));
    a.child->write_line("close");
    EXPECT_EQ(a.expect("closed local"), "closed local");
    EXPECT_NE(b.expect("closed"), "") << "B never saw the close";
}

TEST(vsock_process, two_drivers_meet_by_ip_address_and_through_the_relay) {
    ::test::temp_dir_t dir;
    relay_process_t relay(dir.file("state"));
    ASSERT_NE(relay.port, 0);
    driver_t a(relay), b(relay);
    ASSERT_TRUE(a.start()) << "A did not start or never came online";
    ASSERT_TRUE(b.start()) << "B did not start or never came online";
    run_road(a, b, "127.0.0.1:" + std::to_string(b.listen_port));
    run_road(a, b, std::to_string(b.client_id));
    run_road(a, b, std::to_string(b.client_id), true);
    EXPECT_EQ(relay.stop(), 0);
}

}  // namespace
}  // namespace relay
