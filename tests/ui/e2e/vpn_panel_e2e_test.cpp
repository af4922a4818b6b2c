// The session's VPN panel as A's user drives it: A's `quenlix --frontend`
// as an unprivileged user on the viewer's display V, while the relay and
// both services run as root, each side in a network namespace of the
// test's own joined by a veth (their TUN devices must not appear on the
// machine running the tests). B's stand-in backend allows the VPN. The
// user opens the VPN panel from the session's actions menu, types the
// start address and presses Start: both namespaces get a device, the panel
// shows "connected" and the addresses the devices carry, and its counts
// rise while A pings B across the tunnel; Stop takes both devices away and
// the panel back to "offline". A refusal on B's side ends in the panel's
// error text with no device. Every step saves e2e-vpn-<step>.png of V.
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/cli_fixture.h"
#include "tests/service/two_services.h"
#include "tests/support/child_process.h"
#include "tests/support/netns_topology.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
#include "tests/ui/e2e/gui_role.h"

// After gtest: Xlib's macros would break its headers.
#include "tests/ui/e2e/x_screen.h"

namespace {

using service::two::b_password;
using service::two::side_t;
using service::two::two_services_t;

using ::test::windows_named;
using ::test::e2e::find_named;
using ::test::e2e::grab;
using ::test::e2e::hands_t;
using ::test::e2e::mapped_t;
using ::test::e2e::read_map;
using ::test::e2e::rect_t;
using ::test::e2e::shot_t;

// The user A's front end runs as; Xvfb without -auth lets it in.
constexpr uid_t nobody = 65534;

// The address the user types as the start of the automatic range, and
// what the two sides then take from it (B the first, A the second).
constexpr const char* start_ip = "10.0.0.0";
constexpr const char* b_vpn_ip = "10.0.0.1";
constexpr const char* a_vpn_ip = "10.0.0.2";

// Runs `body` on a thread inside the namespace `space`.
void in_space(const std::string& space, const std::function<void()>& body) {
    std::thread t([&] {
        if (::test::netns_topology_t::enter(space))
            body();
    });
    t.join();
}

// How many TUN devices `space` holds (-1 when it cannot be entered) and,
// when there are any, the IPv4 addresses `ip -4 -o addr show` lists there.
struct tuns_t {
    int count = -1;
    std::string addresses;
};

tuns_t tuns_in(const std::string& space) {
    tuns_t out;
    in_space(space, [&] {
        out.count = 0;
        if (struct if_nameindex* names = ::if_nameindex()) {
            for (struct if_nameindex* i = names; i->if_index != 0; ++i)
                out.count += std::string(i->if_name).rfind("tun", 0) == 0;
            ::if_freenameindex(names);
        }
    });
    if (out.count > 0) {
        std::vector<std::string> argv = ::test::netns_topology_t::exec_in(space);
        for (const std::string& arg : {::test::ip_path(), std::string("-4"), std::string("-o"),
                                       std::string("addr"), std::string("show")})
            argv.push_back(arg);
        ::test::temp_dir_t out_dir;
        ::test::child_options_t o;
        o.output_file = out_dir.file("ip.out");
        ::test::child_process_t ip(argv, o);
        (void)ip.wait_exit_for(::test::wait_ceiling_ms);
        out.addresses = ::test::read_file(o.output_file);
    }
    return out;
}

// The address the device of `tuns` carries, from ip's one-line form
// ("5: tun0    inet 10.0.0.2 peer 10.0.0.1/32 ..."); "" without one.
std::string tun_address(const tuns_t& tuns) {
    std::istringstream lines(tuns.addresses);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string index, name, family, address;
        if (!(words >> index >> name >> family >> address) || name.rfind("tun", 0) != 0 ||
            family != "inet")
            continue;
        return address.substr(0, address.find('/'));
    }
    return "";
}

// The bytes a count of the panel shows ("Received: 4.06 KiB"), rounded
// down to what its two decimals tell; 0 for a text of another form.
uint64_t bytes_of(const std::string& text) {
    std::istringstream words(text.substr(text.find(':') + 1));
    double value = 0;
    std::string unit;
    if (!(words >> value >> unit))
        return 0;
    const double scale = unit == "B" ? 1 : unit == "KiB" ? 1024 : unit == "MiB" ? 1048576 : 0;
    // A count shown rounded up must not pass for more than it is.
    return uint64_t(std::max(0.0, value - 0.005) * scale);
}

class vpn_panel_e2e_test_t : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the services open TUN devices and the front end runs as another "
                            "user, which needs root";
        // CI has them all (scripts/bootstrap.sh); elsewhere a machine may
        // lack one.
        std::string missing;
        if (::access("/dev/net/tun", F_OK) != 0)
            missing = "/dev/net/tun is missing";
        else if (::test::ip_path().empty())
            missing = "ip (iproute2) is missing";
        else if (::access("/usr/bin/ping", X_OK) != 0 && ::access("/bin/ping", X_OK) != 0)
            missing = "ping (iputils-ping) is missing";
        if (!missing.empty()) {
            if (::test::running_under_ci())
                FAIL() << missing;
            GTEST_SKIP() << missing;
        }
        // Each side's namespace: A (10.77.0.1, with the relay) and B
        // (10.77.0.2), joined by a veth.
        net_ = std::make_unique<::test::netns_topology_t>(::test::netns_topology_t::veth_pair);
        if (!net_->made()) {
            if (::test::running_under_ci())
                FAIL() << net_->why_not();
            GTEST_SKIP() << net_->why_not();
        }
        QX_REQUIRE_XVFB(v_);
        vd_ = XOpenDisplay(v_.display().c_str());
        ASSERT_NE(vd_, nullptr);
        chmod(logs_.path().c_str(), 0755);
    }
    void TearDown() override {
        stop_frontend();
        if (vd_)
            XCloseDisplay(vd_);
    }

    // A's front end on V as `nobody`, in the test's own network namespace:
    // it reaches A's service through the files of A's prefix, and V
    // through its socket file.
    std::unique_ptr<::test::child_process_t> start_frontend(two_services_t& s) {
        ::test::child_options_t o =
            ::test::e2e::gui_role_options(s.a().options(), v_.display(), logs_, "front");
        o.env.push_back("QX_UI_WIDGET_MAP=" + map_of(s));
        const std::string id = std::to_string(nobody);
        return std::make_unique<::test::child_process_t>(
            std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                     "--clear-groups", "--", app::test::quenlix_path(),
                                     "--frontend"},
            o);
    }
    static std::string map_of(two_services_t& s) { return s.a().home() + "/front.map"; }
    std::string front_errors() const {
        return "--- front end's standard error:\n" + ::test::read_file(logs_.file("front.err"));
    }
    std::vector<mapped_t> map(two_services_t& s) { return read_map(map_of(s)); }
    // The widget `name` once it is shown (wider than the 1 pixel of a
    // hidden one); empty when it never was.
    mapped_t named(two_services_t& s, const std::string& name) {
        mapped_t found;
        if (!::test::wait_until([&] {
                found = find_named(map(s), name);
                return found.width > 1 && found.height > 0;
            }))
            ADD_FAILURE() << name << " never shown\n"
                          << ::test::read_file(map_of(s)) << s.traces() << front_errors();
        return found;
    }
    // True once the widget `name` shows `text`.
    bool shows(two_services_t& s, const std::string& name, const std::string& text) {
        return ::test::wait_until([&] { return find_named(map(s), name).text == text; });
    }
    rect_t main_window() { return ::test::e2e::wait_main_window(vd_); }
    // Drawn once two grabs a moment apart agree.
    bool settled(const rect_t& window) { return ::test::e2e::wait_settled(vd_, window); }
    rect_t screen() const {
        return {0, 0, 0, DisplayWidth(vd_, DefaultScreen(vd_)),
                DisplayHeight(vd_, DefaultScreen(vd_))};
    }
    void shot(const rect_t& window, const std::string& step) {
        ::test::e2e::save_png(grab(vd_, window), QX_UI_SCREENSHOT_DIR, "e2e-vpn-" + step);
    }
    static void click(hands_t& hands, const mapped_t& m) {
        hands.click(m.x + m.width / 2, m.y + m.height / 2);
    }

    // The relay, A and B, each side's services and helpers as root in its
    // own namespace of `net` (only root opens a TUN device); B's backend
    // answers the open order as `b_vpn` says ("open", "refuse") and gives
    // A's page a picture, which then takes clicks.
    static std::unique_ptr<two_services_t> services(const ::test::netns_topology_t& net,
                                                    const std::string& b_vpn) {
        return std::make_unique<two_services_t>(
            false, false, false, "", "qx.features.vpn=true\n", 0,
            [&net, b_vpn](side_t& side) {
                const bool b = side.name() == "B";
                side.set_wrapper(::test::netns_topology_t::exec_in(b ? net.b() : net.a()));
                if (b) {
                    side.add_env("QX_STANDIN_VPN=" + b_vpn);
                    side.add_env("QX_STANDIN_SCREEN=1");
                } else {
                    side.append_setting("system.conf", "qx.features.vpn=true");
                    // A's own namespace is its user's alone: the root
                    // services give it to the user A's front end runs as.
                    side.add_env("QX_NAMESPACE_USER=" + std::to_string(nobody));
                }
            },
            net.relay_host(), ::test::netns_topology_t::exec_in(net.a()));
    }
    // A's front end as `nobody`, B's ID typed into its bar and B's
    // password into the prompt, then the VPN panel from the session's
    // actions menu: the panel's Start button, empty when any step failed.
    mapped_t open_panel(two_services_t& s, hands_t& hands, rect_t& w) {
        // A's HOME becomes the front end's user's; the services stay root.
        EXPECT_TRUE(s.a().run_as(nobody));
        front_ = start_frontend(s);
        EXPECT_TRUE(front_->started());
        w = main_window();
        if (w.empty() || !settled(w)) {
            ADD_FAILURE() << "no main window\n" << front_errors();
            return {};
        }
        hands.click(w.x + w.width / 2, w.y + 20);
        hands.type(std::to_string(s.b().id()));
        hands.key(XK_Return);
        if (!s.a().wait_for_trace("session.auth - authentication") || !settled(w)) {
            ADD_FAILURE() << "no password prompt\n" << s.traces() << front_errors();
            return {};
        }
        hands.move(w.x + w.width / 2, w.y + w.height / 2);
        hands.type(b_password);
        hands.key(XK_Return);
        shot(w, "session");

        // The actions menu drops from its button; its last entry is the
        // VPN's, usable once B's backend has said the VPN is allowed. The
        // pointer goes to that entry (the menu's white column ends below
        // it) and clicks. Until the panel shows, the menu is closed and
        // asked anew.
        mapped_t start;
        const bool opened = ::test::wait_until(
            [&] {
                const mapped_t actions = named(s, "bar_actions");
                click(hands, actions);
                if (!settled(screen()))
                    return false;
                const shot_t now = grab(vd_, screen());
                ::test::e2e::save_png(now, QX_UI_SCREENSHOT_DIR, "e2e-vpn-menu");
                const int x = actions.x + 3;
                int bottom = actions.y + actions.height;
                while (bottom + 1 < now.height && !shot_t::near(now.at(x, bottom + 1), 0xffffff, 8))
                    ++bottom;
                while (bottom + 1 < now.height && shot_t::near(now.at(x, bottom + 1), 0xffffff, 8))
                    ++bottom;
                hands.move(actions.x + 60, bottom - 20);
                hands.click(actions.x + 60, bottom - 14);
                const bool shown = ::test::wait_until(
                    [&] {
                        start = find_named(map(s), "vpn_start");
                        return start.width > 1;
                    },
                    3000);
                if (!shown)
                    hands.key(XK_Escape);
                return shown;
            },
            90000);
        if (!opened) {
            ADD_FAILURE() << "the VPN panel never showed\n"
                          << ::test::read_file(map_of(s)) << s.traces() << front_errors();
            return {};
        }
        return start;
    }
    // The start of the automatic range typed into the panel.
    void type_start_ip(two_services_t& s, hands_t& hands) {
        const mapped_t entry = named(s, "vpn_start_ip");
        EXPECT_TRUE(
            hands.type_into(entry.x + entry.width / 2, entry.y + entry.height / 2, start_ip,
                            [&] { return find_named(map(s), "vpn_start_ip").text == start_ip; }))
            << ::test::read_file(map_of(s));
    }
    void stop_frontend() {
        if (!front_)
            return;
        front_->kill(SIGTERM);
        (void)front_->wait_exit_for(::test::wait_ceiling_ms);
        front_.reset();
    }

    std::unique_ptr<::test::netns_topology_t> net_;
    std::unique_ptr<::test::child_process_t> front_;
    ::test::xvfb_server_t v_{1200, 900};
    ::test::temp_dir_t logs_;
    Display* vd_ = nullptr;
};

// The user opens the panel, types the start of the range and presses
// Start: both namespaces get a device carrying the addresses the panel
// shows, A's pings of B are answered and the panel's counts grow by them;
// Stop takes both devices away and the panel back to "offline".
TEST_F(vpn_panel_e2e_test_t, start_in_the_panel_carries_a_ping_to_b_and_stop_ends_it) {
    const ::test::netns_topology_t& net = *net_;
    std::unique_ptr<two_services_t> services_of_test = services(net, "open");
    two_services_t& s = *services_of_test;
    ASSERT_TRUE(s.ready()) << s.traces();
    ASSERT_EQ(tuns_in(net.a()).count, 0);
    ASSERT_EQ(tuns_in(net.b()).count, 0);
    hands_t hands(vd_);
    rect_t w;
    const mapped_t start = open_panel(s, hands, w);
    ASSERT_GT(start.width, 1);
    ASSERT_TRUE(shows(s, "vpn_status", "Status: offline")) << ::test::read_file(map_of(s));
    ASSERT_TRUE(settled(w));
    shot(w, "panel");

    type_start_ip(s, hands);
    shot(w, "typed");
    click(hands, start);

    // Connected: a device in each namespace, carrying the addresses the
    // panel shows.
    EXPECT_TRUE(shows(s, "vpn_status", "Status: connected"))
        << ::test::read_file(map_of(s)) << s.traces() << front_errors();
    EXPECT_TRUE(shows(s, "vpn_client", std::string("Local IP: ") + a_vpn_ip))
        << ::test::read_file(map_of(s));
    EXPECT_TRUE(shows(s, "vpn_server", std::string("Remote IP: ") + b_vpn_ip))
        << ::test::read_file(map_of(s));
    tuns_t a_tuns, b_tuns;
    EXPECT_TRUE(::test::wait_until([&] {
        a_tuns = tuns_in(net.a());
        b_tuns = tuns_in(net.b());
        return tun_address(a_tuns) == a_vpn_ip && tun_address(b_tuns) == b_vpn_ip;
    })) << a_tuns.addresses
        << b_tuns.addresses << s.traces();
    EXPECT_EQ(a_tuns.count, 1);
    EXPECT_EQ(b_tuns.count, 1);
    const uint64_t received_before = bytes_of(find_named(map(s), "vpn_received").text);
    const uint64_t sent_before = bytes_of(find_named(map(s), "vpn_sent").text);
    ASSERT_TRUE(settled(w));
    shot(w, "connected");

    // A pings B's VPN address from A's namespace: B answers through the
    // two services, and the panel's counts rise.
    std::vector<std::string> ping = ::test::netns_topology_t::exec_in(net.a());
    for (const char* arg : {"ping", "-c", "5", "-i", "0.2", "-s", "1000", "-W", "10", b_vpn_ip})
        ping.push_back(arg);
    ::test::child_options_t po;
    po.output_file = logs_.file("ping.out");
    ::test::child_process_t pinger(ping, po);
    EXPECT_EQ(pinger.wait_exit_for(60000), 0) << ::test::read_file(po.output_file);
    EXPECT_NE(::test::read_file(po.output_file).find("5 received"), std::string::npos)
        << ::test::read_file(po.output_file);
    // Each echo and its answer is one IP packet of 1028 bytes (1000 of
    // payload, 8 of ICMP, 20 of IP) each way; the panel counts at least
    // those.
    constexpr uint64_t pinged = 5 * 1028;
    std::string received, sent;
    EXPECT_TRUE(::test::wait_until([&] {
        const std::vector<mapped_t> now = map(s);
        received = find_named(now, "vpn_received").text;
        sent = find_named(now, "vpn_sent").text;
        return bytes_of(received) >= received_before + pinged &&
               bytes_of(sent) >= sent_before + pinged;
    })) << received_before
        << " / " << sent_before << " -> " << received << " / " << sent << s.traces();
    ASSERT_TRUE(settled(w));
    shot(w, "counted");

    // Stop: both devices go and the panel is offline again.
    click(hands, named(s, "vpn_stop"));
    EXPECT_TRUE(shows(s, "vpn_status", "Status: offline"))
        << ::test::read_file(map_of(s)) << s.traces() << front_errors();
    EXPECT_TRUE(::test::wait_until([&] {
        return tuns_in(net.a()).count == 0 && tuns_in(net.b()).count == 0;
    })) << s.traces();
    EXPECT_TRUE(s.a().wait_for_trace("the VPN stopped")) << s.traces();
    ASSERT_TRUE(settled(w));
    shot(w, "stopped");

    stop_frontend();
}

// B's backend refuses the open order: Start ends in the panel's error
// text for the remote side, no device stays in either namespace, and
// Start is offered again.
TEST_F(vpn_panel_e2e_test_t, a_refusal_on_bs_side_shows_its_error_and_opens_no_device) {
    const ::test::netns_topology_t& net = *net_;
    std::unique_ptr<two_services_t> services_of_test = services(net, "refuse");
    two_services_t& s = *services_of_test;
    ASSERT_TRUE(s.ready()) << s.traces();
    hands_t hands(vd_);
    rect_t w;
    const mapped_t start = open_panel(s, hands, w);
    ASSERT_GT(start.width, 1);
    type_start_ip(s, hands);
    click(hands, start);

    EXPECT_TRUE(
        shows(s, "vpn_status", "Status: error: preparing the VPN failed on the remote device"))
        << ::test::read_file(map_of(s)) << s.traces() << front_errors();
    // The settings are back, with Start.
    EXPECT_GT(named(s, "vpn_start_ip").width, 1);
    EXPECT_TRUE(::test::wait_until([&] {
        return tuns_in(net.a()).count == 0 && tuns_in(net.b()).count == 0;
    })) << s.traces();
    ASSERT_TRUE(settled(w));
    shot(w, "refused");
    stop_frontend();
}

}  // namespace
