// Two driver processes in network namespaces of their own, joined by a
// veth pair, with quenlix-relay on A's side: a relay-road socket that asks
// for a direct link moves to it while numbered records flow both ways,
// and every record arrives once, in order. The namespaces need root; the
// tests skip with a message without it.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/relay/vsock_driver.h"

namespace relay {
namespace {

// The ip command by its path (child processes start without a PATH
// search); "" when missing.
std::string ip_path() {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(p, X_OK) == 0)
            return p;
    return "";
}

// A — veth — B: A is 10.77.0.1, B 10.77.0.2, both with loopback up. The
// namespaces (and with them the veth pair) go when the topology does,
// also after a failed assertion.
class veth_pair_t {
public:
    veth_pair_t() {
        if (::geteuid() != 0) {
            why_not_ = "network namespaces need root";
            return;
        }
        if (ip_path().empty()) {
            why_not_ = "ip (iproute2) is missing";
            return;
        }
        const std::string id = std::to_string(::getpid());
        a_ = "qxA" + id;
        b_ = "qxB" + id;
        const std::string va = "qxa" + id, vb = "qxb" + id;
        for (const std::string& command :
             {"ip netns add " + a_, "ip netns add " + b_,
              "ip link add " + va + " type veth peer name " + vb,
              "ip link set " + va + " netns " + a_, "ip link set " + vb + " netns " + b_,
              "ip -n " + a_ + " addr add 10.77.0.1/24 dev " + va,
              "ip -n " + b_ + " addr add 10.77.0.2/24 dev " + vb, "ip -n " + a_ + " link set lo up",
              "ip -n " + b_ + " link set lo up", "ip -n " + a_ + " link set " + va + " up",
              "ip -n " + b_ + " link set " + vb + " up"})
            if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
                why_not_ = "could not run: " + command;
                return;
            }
        made_ = true;
    }
    ~veth_pair_t() {
        for (const std::string& ns : {a_, b_})
            if (!ns.empty())
                (void)std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str());
    }
    bool made() const { return made_; }
    const std::string& why_not() const { return why_not_; }
    static std::vector<std::string> exec_in(const std::string& ns) {
        return {ip_path(), "netns", "exec", ns};
    }
    const std::string& a() const { return a_; }
    const std::string& b() const { return b_; }

private:
    std::string a_, b_, why_not_;
    bool made_ = false;
};

#define QX_REQUIRE_NAMESPACES(topology) \
    if (!(topology).made())             \
    GTEST_SKIP() << "namespace topology not built: " << (topology).why_not()

driver_options_t in_namespace(const std::string& ns, const std::string& settings = "") {
    driver_options_t o;
    o.prefix = veth_pair_t::exec_in(ns);
    o.all_interfaces = true;
    o.settings = settings;
    return o;
}

// A opens a direct-asking socket to B by client ID; records go both ways
// before, during and after the move; each side must receive every record
// of every channel once, in order.
void switch_under_traffic(driver_t& a, driver_t& b) {
    const uint32_t burst = 200, paced = 400, after = 100;
    const std::string total = std::to_string(burst + paced + after);
    a.child->write_line("expect " + total);
    b.child->write_line("expect " + total);
    a.child->write_line("direct " + std::to_string(b.client_id));
    ASSERT_EQ(b.expect("accepted"), "accepted") << "B never accepted";
    ASSERT_EQ(a.expect("connected"), "connected") << "A never connected";
    for (driver_t* d : {&a, &b}) {
        d->child->write_line("send " + std::to_string(burst));
        d->child->write_line("trickle " + std::to_string(paced));
    }
    EXPECT_EQ(a.expect("moved"), "moved") << "A stayed on the relay";
    EXPECT_EQ(b.expect("moved"), "moved") << "B stayed on the relay";
    for (driver_t* d : {&a, &b})
        d->child->write_line("send " + std::to_string(after));
    EXPECT_EQ(a.expect("received"), "received " + total);
    EXPECT_EQ(b.expect("received"), "received " + total);
    a.child->write_line("close");
    EXPECT_EQ(a.expect("closed local"), "closed local");
    EXPECT_NE(b.expect("closed"), "") << "B never saw the close";
}

TEST(vsock_netns, a_dialled_link_across_a_veth_pair_takes_the_stream_without_loss) {
    veth_pair_t net;
    QX_REQUIRE_NAMESPACES(net);
    ::test::temp_dir_t dir;
    relay_process_t relay(dir.file("state"), 0, veth_pair_t::exec_in(net.a()), "10.77.0.1");
    ASSERT_NE(relay.port, 0);
    driver_t a(relay, in_namespace(net.a()));
    driver_t b(relay, in_namespace(net.b()));
    ASSERT_TRUE(a.start()) << "A did not start or never came online";
    ASSERT_TRUE(b.start()) << "B did not start or never came online";
    switch_under_traffic(a, b);
    EXPECT_EQ(relay.stop(), 0);
}

}  // namespace
}  // namespace relay

namespace relay {
namespace {

TEST(vsock_netns, without_a_listener_the_punched_link_takes_the_stream_without_loss) {
    veth_pair_t net;
    QX_REQUIRE_NAMESPACES(net);
    ::test::temp_dir_t dir;
    relay_process_t relay(dir.file("state"), 0, veth_pair_t::exec_in(net.a()), "10.77.0.1");
    ASSERT_NE(relay.port, 0);
    driver_t a(relay, in_namespace(net.a()));
    // B offers no kind-1 candidate: only the relay link's port is left.
    driver_t b(relay, in_namespace(net.b(), "qx.vexnet.listen_socket=0\n"));
    ASSERT_TRUE(a.start()) << "A did not start or never came online";
    ASSERT_TRUE(b.start()) << "B did not start or never came online";
    switch_under_traffic(a, b);
    EXPECT_EQ(relay.stop(), 0);
}

}  // namespace
}  // namespace relay
