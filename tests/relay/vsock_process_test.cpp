// The milestone with real processes: quenlix-relay and two vsock_peer
// drivers, each with its own configuration folder, listening port and
// generated identity, open virtual sockets to each other on loopback by
// IP address and through the relay by client ID, carry numbered records
// on all 11 channels both ways, and see the other side's close.
#include <string>

#include <gtest/gtest.h>

#include "tests/relay/vsock_driver.h"

namespace relay {
namespace {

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
