// The VPN end to end: a real quenlix-relay and two `quenlix
// --local-service`, all in a network namespace of the test's own (their
// TUN devices must not appear on the machine running the tests). A's
// stand-in front end asks for the VPN, B's stand-in backend reports
// whether B's profile allows it and answers the service's request for the
// open order. Packets through the devices are shown by the endpoint's own
// two-namespace test; here both services agree, open and remove their
// devices, or open none.
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/service/two_services.h"
#include "tests/support/netns_topology.h"
#include "tests/support/wait.h"

namespace service::two {
namespace {

// Runs `body` on a thread inside a new network namespace whose loopback
// is up; every process it starts lives there too. "" when it ran.
std::string in_own_namespace(const std::function<void()>& body) {
    if (::geteuid() != 0)
        return "network namespaces need root";
    if (::access("/dev/net/tun", F_OK) != 0)
        return "/dev/net/tun is missing";
    const std::string ip = ::test::ip_path();
    if (ip.empty())
        return "ip (iproute2) is missing";
    std::string why_not;
    std::thread runner([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            why_not = "unshare(CLONE_NEWNET) failed";
            return;
        }
        if (std::system((ip + " link set lo up").c_str()) != 0) {
            why_not = "loopback of the namespace stays down";
            return;
        }
        body();
    });
    runner.join();
    return why_not;
}

// The TUN interfaces of the calling thread's namespace.
int tun_count() {
    int n = 0;
    if (struct if_nameindex* names = ::if_nameindex()) {
        for (struct if_nameindex* i = names; i->if_index != 0; ++i)
            n += std::string(i->if_name).rfind("tun", 0) == 0;
        ::if_freenameindex(names);
    }
    return n;
}

// B's backend reports `b_vpn` ("open" or "deny") for B's profile.
std::unique_ptr<two_services_t> services(bool direct, const std::string& b_vpn) {
    return std::make_unique<two_services_t>(false, direct, false, "", "qx.features.vpn=true\n", 0,
                                            [b_vpn](side_t& side) {
                                                if (side.name() == "B")
                                                    side.add_env("QX_STANDIN_VPN=" + b_vpn);
                                            });
}

std::string why(two_services_t& s, line_child_t& fe) {
    return fe.lines() + "--- front end's standard error:\n" +
           ::test::read_file(s.a().home() + "/frontend.stderr") + s.traces();
}

class vpn_e2e : public testing::TestWithParam<bool> {};

// Automatic addressing: B takes 10.0.0.1, A 10.0.0.2, both devices stand,
// and the front end's stop removes both.
TEST_P(vpn_e2e, automatic_vpn_opens_both_devices_and_a_stop_removes_them) {
    const bool direct = GetParam();
    const std::string why_not = in_own_namespace([direct] {
        auto s = services(direct, "open");
        ASSERT_TRUE(s->ready());
        ASSERT_EQ(tun_count(), 0);
        auto fe = start_frontend(*s, direct, {"--vpn=auto:10.0.0.0/255.255.255.252", "--vpn-stop"});
        ASSERT_FALSE(fe->wait_for("vpn stop sent", 60000).empty()) << why(*s, *fe);
        // The stop goes on the running state's report; the addresses come
        // just before or after it.
        const std::string addresses = "vpn addresses 10.0.0.1 10.0.0.2";
        EXPECT_TRUE(fe->lines().find(addresses) != std::string::npos ||
                    !fe->wait_for(addresses, 60000).empty())
            << why(*s, *fe);
        // Both sides stop: their devices leave the namespace.
        EXPECT_TRUE(::test::wait_until([] { return tun_count() == 0; }));
        const std::string b_trace = s->b().trace();
        EXPECT_NE(b_trace.find("VPN device tun"), std::string::npos) << why(*s, *fe);
        EXPECT_NE(s->a().trace().find("VPN device tun"), std::string::npos) << why(*s, *fe);
    });
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
}

// B's profile denies the VPN although its backend announces it: B's
// service refuses the start, A's front end hears error 4, no device opens.
TEST_P(vpn_e2e, a_profile_without_vpn_opens_no_device) {
    const bool direct = GetParam();
    const std::string why_not = in_own_namespace([direct] {
        auto s = services(direct, "deny");
        ASSERT_TRUE(s->ready());
        auto fe = start_frontend(*s, direct, {"--vpn=auto:10.0.0.0/255.255.255.252"});
        EXPECT_FALSE(fe->wait_for("vpn state 3 4", 60000).empty()) << why(*s, *fe);
        EXPECT_EQ(tun_count(), 0);
        EXPECT_EQ(s->b().trace().find("VPN device tun"), std::string::npos);
    });
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
}

INSTANTIATE_TEST_SUITE_P(roads, vpn_e2e, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& road) {
                             return std::string(road.param ? "direct" : "relay");
                         });

}  // namespace
}  // namespace service::two
