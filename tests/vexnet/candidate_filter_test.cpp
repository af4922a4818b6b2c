// Which of a peer's offered candidates are dialled, and how often.
#include "vexnet/candidate_filter.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/text/string.h"

namespace vexnet {
namespace {

ip_endpoint_t at(const char* text, uint16_t port = 5000) {
    ip_endpoint_t e;
    e.kind = ip_endpoint_t::kind_public_port;
    EXPECT_TRUE(ip_address_t::try_parse(base::string_t(text), e.address)) << text;
    e.port = port;
    return e;
}

TEST(dialable_candidates, never_this_machine_for_a_peer_elsewhere) {
    const std::vector<ip_address_t> own = {at("192.168.7.20").address, at("fd00::20").address};
    struct case_t {
        ip_endpoint_t candidate;
        bool elsewhere;  // dialled for a peer on another machine
        bool here;       // dialled for a peer on this machine
    };
    const case_t cases[] = {
        {at("203.0.113.9"), true, true},
        {at("192.168.7.21"), true, true},  // a neighbour on the same network
        {at("2001:db8::9"), true, true},
        {at("127.0.0.1"), false, true},
        {at("127.8.9.10"), false, true},
        {at("::1"), false, true},
        {at("::ffff:127.0.0.1"), false, true},
        {at("192.168.7.20"), false, true},  // an address of our own interfaces
        {at("fd00::20"), false, true},
        {at("0.0.0.0"), false, false},
        {at("::"), false, false},
        {at("224.0.0.1"), false, false},
        {at("255.255.255.255"), false, false},
        {at("ff02::1"), false, false},
        {at("203.0.113.9", 0), false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.candidate.to_string().c_str());
        EXPECT_EQ(dialable_candidates({c.candidate}, false, own).size(), c.elsewhere ? 1u : 0u);
        EXPECT_EQ(dialable_candidates({c.candidate}, true, own).size(), c.here ? 1u : 0u);
    }
    // The order of what stays is the peer's.
    const std::vector<ip_endpoint_t> kept =
        dialable_candidates({at("198.51.100.1"), at("127.0.0.1"), at("198.51.100.2")}, false, own);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], at("198.51.100.1"));
    EXPECT_EQ(kept[1], at("198.51.100.2"));
}

TEST(own_ip_addresses, include_the_loopback_interface) {
    const std::vector<ip_address_t> own = own_ip_addresses();
    EXPECT_NE(std::find(own.begin(), own.end(), ip_address_t::v4(127, 0, 0, 1)), own.end());
}

TEST(dial_budget_t, a_burst_then_one_per_interval) {
    dial_budget_t budget(3, 1000);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(budget.take(5000)) << i;
    EXPECT_FALSE(budget.take(5000));
    EXPECT_FALSE(budget.take(5999));
    EXPECT_TRUE(budget.take(6000));
    EXPECT_FALSE(budget.take(6500));
    // A long rest refills the burst, not more.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(budget.take(60000)) << i;
    EXPECT_FALSE(budget.take(60000));
}

}  // namespace
}  // namespace vexnet
