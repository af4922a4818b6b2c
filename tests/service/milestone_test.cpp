// The milestone: two real local services on loopback, A viewing and B
// controlled, both online at quenlix-relay. B admits by access password
// (set with `quenlix --set-password`), with and without its two-factor key,
// by IP and through the relay; chat passes both ways; wrong proofs are
// refused and throttled; the end of a session reaches B's tray and both
// services serve the next one.
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/string.h"
#include "ipc/session_packets.h"
#include "prot/session_frame.h"
#include "prot/setup_packets.h"
#include "tests/service/session_viewer.h"
#include "tests/service/two_services.h"
#include "vexnet/relay_conn.h"

namespace service {
namespace {

using two::b_password;
using two::b_two_factor_key;
using two::two_services_t;
using viewing::as_viewer;
using viewing::prove;
using viewing::request;
using viewing::same_record;
using viewing::viewer_t;

enum class road_t { endpoint, relay };

struct run_t {
    road_t road;
    bool two_factor;
};

std::string name_of(const testing::TestParamInfo<run_t>& info) {
    return std::string(info.param.road == road_t::relay ? "relay" : "endpoint") +
           (info.param.two_factor ? "_two_factor" : "_password");
}

const run_t all_runs[] = {{road_t::endpoint, false},
                          {road_t::endpoint, true},
                          {road_t::relay, false},
                          {road_t::relay, true}};

// A viewing side of the test's own aimed at B on the run's road: by IP on
// B's port, or by B's client ID through the relay (online there first).
std::unique_ptr<viewer_t> viewer_for(two_services_t& s, road_t road) {
    if (road == road_t::endpoint)
        return std::make_unique<viewer_t>(s.b().port());
    auto v = std::make_unique<viewer_t>(
        vexnet::address_t::from_client_id(s.b().id()), [&](vexnet::test::mgr_store_t& store) {
            store.values["qx.vexnet.boot_addrs"] = s.relay().boot;
            store.values["qx.vexnet.conn_methods"] = s.relay().methods;
            store.values["qx.vexnet.ca_certs"] =
                base::string_t(s.relay().ca.c_str()).unescape().c_str();
        });
    for (int i = 0; i < 1000; ++i) {
        vexnet::relay_conn_ref_t r = v->manager()->get_relay_conn();
        if (r->state() == vexnet::client_conn_t::state_connected && r->client_id())
            break;
        vexnet::test::pause_ms(10);
    }
    return v;
}

// The password road (and the code when B holds a key) to B's 0x05.
void admit(viewer_t& v, uint32_t client_id, bool two_factor, two_services_t& s) {
    ASSERT_TRUE(v.open(request(client_id))) << s.traces();
    bool accepted = false;
    ASSERT_TRUE(prove(v, b_password, two_factor ? nullptr : &accepted)) << s.traces();
    if (two_factor) {
        ASSERT_TRUE(v.next<sess_raw_4a_t>()) << s.traces();
        v.send(prot::sess_pkt_4b_t(two::totp_now(b_two_factor_key).c_str()));
        accepted = bool(v.next<sess_raw_05_t>());
    }
    ASSERT_TRUE(accepted) << s.traces();
    ASSERT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << s.traces();
}

class milestone_b_side : public testing::TestWithParam<run_t> {};

// B alone against a viewing side of the test's own: admitted on the run's
// road with outcome 9 or 11 and a "Passwd" line; 1000 chat records each
// way arrive complete and in order; the local user's end (5, 4) reaches
// the viewer, B's tray hears 0x6e {3, desktop session, fiber id}, and B
// admits the next session.
TEST_P(milestone_b_side, admits_runs_and_ends_a_session) {
    const run_t run = GetParam();
    two_services_t s(run.two_factor);
    ASSERT_TRUE(s.ready());
    for (int round = 0; round < 2; ++round) {
        as_viewer([&] {
            auto v = viewer_for(s, run.road);
            admit(*v, s.a().id(), run.two_factor, s);
            if (HasFatalFailure())
                return;
            constexpr int count = 1000;
            for (int i = 0; i < count; ++i) {
                const std::string text =
                    "\x1b"
                    "chat " +
                    std::to_string(i);
                v->send_raw(text.data(), uint32_t(text.size()), 4);
            }
            // The stand-in backend echoes each record back.
            const std::vector<std::string> got = v->collect(count, 60000);
            ASSERT_EQ(got.size(), size_t(count)) << s.traces();
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(got[size_t(i)],
                          "\x1b"
                          "chat " +
                              std::to_string(i))
                    << i;
            const std::vector<uint8_t> end{0x44};
            v->send_raw(end.data(), 1, 4);
            EXPECT_EQ(v->end_code(), int(desk_rt_user_close.code())) << s.traces();
        });
        const std::string notice = s.b().tray().wait_for("packet 6e 03");
        ASSERT_FALSE(notice.empty()) << s.traces();
        char uid[9];
        snprintf(uid, sizeof uid, "%08x", unsigned(getuid()));
        EXPECT_EQ(notice.substr(13, 8), uid) << notice;
    }
    // The connection trace names the password road; after a two-factor
    // code its kind has no name.
    EXPECT_NE(s.b().file("connection_trace.txt").find(run.two_factor ? "Incoming" : "Passwd"),
              std::string::npos)
        << s.b().file("connection_trace.txt");
    EXPECT_NE(
        s.b().trace().find(run.two_factor ? "admitted with outcome 11" : "admitted with outcome 9"),
        std::string::npos)
        << s.b().trace();
    EXPECT_TRUE(s.a().running());
    EXPECT_TRUE(s.b().running());
}

INSTANTIATE_TEST_SUITE_P(runs, milestone_b_side, testing::ValuesIn(all_runs), name_of);

// Three wrong proofs end with (5, 3); a new request within the second's
// wait is refused with (5, 12); after it the right password is admitted.
TEST(milestone_b_refusal, wrong_proofs_wait_then_the_right_password_is_admitted) {
    two_services_t s(false);
    ASSERT_TRUE(s.ready());
    as_viewer([&] {
        viewer_t v(s.b().port());
        ASSERT_TRUE(v.open(request(s.a().id())));
        for (int attempt = 0; attempt < 3; ++attempt)
            ASSERT_TRUE(prove(v, "Not-The-Password-1", nullptr)) << attempt;
        EXPECT_EQ(v.end_code(), int(desk_rt_auth_failed.code())) << s.traces();
    });
    as_viewer([&] {
        viewer_t v(s.b().port());
        ASSERT_TRUE(v.open(request(s.a().id())));
        EXPECT_EQ(v.end_code(), int(desk_rt_retry_limit_reached.code())) << s.traces();
    });
    two::pause_ms(1100);
    as_viewer([&] {
        viewer_t v(s.b().port());
        admit(v, s.a().id(), false, s);
    });
}

// IPC 0x03 as a local process sends it: `payload` for the session whose
// fiber id is `session` (0xffffffff: every session of the sender's desktop
// session), for the peer on `channel`.
std::string item_hex(uint32_t session, const std::vector<uint8_t>& payload, uint8_t channel) {
    prot::session_frame_pkt_t frame;
    frame.payload.append(payload.data(), uint32_t(payload.size()));
    frame.send_class = channel;
    frame.channel = session;
    return two::packet_hex(frame);
}

// A local process of B's prefix dropped to nobody, registered as the tray
// of its own desktop session, that sends `packets` (hex) after its hello.
std::unique_ptr<two::line_child_t> intruder(two::side_t& side,
                                            const std::vector<std::string>& packets) {
    std::vector<std::string> argv = {::test::helper_path("gui_standin"),
                                     side.prefix(),
                                     "0",
                                     "4",
                                     "0",
                                     "nobody",
                                     "program",
                                     "life=10000"};
    for (const std::string& hex : packets)
        argv.push_back("send=" + hex);
    return std::make_unique<two::line_child_t>(argv, side.options());
}

// Step 6 of the milestone (root only): while B runs a session, a process
// dropped to nobody names that session (and every id a session of this
// run can have) in IPC 0x03 and orders B to stop: nothing reaches the
// peer, the stop is refused, and B keeps serving.
TEST(milestone_b_safety, a_process_of_nobody_reaches_no_session_and_cannot_stop_b) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the intruding process is dropped to the user nobody";
    ASSERT_NE(getpwnam("nobody"), nullptr) << "no user nobody";
    two_services_t s(false);
    ASSERT_TRUE(s.ready());
    as_viewer([&] {
        viewer_t v(s.b().port());
        admit(v, s.a().id(), false, s);
        if (HasFatalFailure())
            return;
        const std::vector<uint8_t> chat{0x1b, 0xde, 0xad};
        std::vector<std::string> packets = {item_hex(0xffffffff, chat, 4)};
        for (uint32_t id = 1; id <= 64; ++id)
            packets.push_back(item_hex(id, chat, 4));
        packets.push_back("1200");
        auto nobody = intruder(s.b(), packets);
        EXPECT_FALSE(nobody->wait_for("connected").empty()) << nobody->lines();
        // The viewer's own record comes back; nothing of the intruder's.
        two::pause_ms(1500);
        const std::vector<uint8_t> mine{0x1b, 1, 2};
        v.send_raw(mine.data(), uint32_t(mine.size()), 4);
        const std::vector<std::string> got = v.collect(1, 20000);
        ASSERT_EQ(got.size(), 1u) << s.traces();
        EXPECT_EQ(got[0], std::string("\x1b\x01\x02", 3)) << "the intruder's chat reached the peer";
    });
    EXPECT_NE(s.b().trace().find("stop refused"), std::string::npos) << s.b().trace();
    EXPECT_TRUE(s.b().running());
    as_viewer([&] {
        viewer_t v(s.b().port());
        admit(v, s.a().id(), false, s);
    });
}

}  // namespace
}  // namespace service
