// The milestone: two real local services on loopback, A viewing and B
// controlled, both online at quenlix-relay. A's stand-in front end asks A
// for a session to B by client ID through the relay and by IP; B admits it
// by the access password set with `quenlix --set-password`, with and
// without its two-factor key; chat passes both ways; wrong proofs are
// refused and throttled; the end of a session reaches B's tray and both
// services serve the next one; a process of nobody reaches no session.
// B's side is also driven by a viewing side of the test's own.
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/string.h"
#include "ipc/session_packets.h"
#include "prot/option_packets.h"
#include "prot/session_frame.h"
#include "prot/setup_packets.h"
#include "tests/service/session_viewer.h"
#include "tests/service/two_services.h"
#include "tests/support/fiber_wait.h"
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

// By IP on B's port; by B's client ID through the relay's tunnel; by
// client ID with direct links allowed on A, so that the session moves from
// the tunnel to a direct link.
enum class road_t { endpoint, relay, direct };

struct run_t {
    road_t road;
    bool two_factor;
};

const char* road_text(road_t road) {
    return road == road_t::relay ? "relay" : road == road_t::direct ? "direct" : "endpoint";
}

std::string road_name(const testing::TestParamInfo<road_t>& info) { return road_text(info.param); }

std::string name_of(const testing::TestParamInfo<run_t>& info) {
    return std::string(road_text(info.param.road)) +
           (info.param.two_factor ? "_two_factor" : "_password");
}

const run_t all_runs[] = {{road_t::endpoint, false},
                          {road_t::endpoint, true},
                          {road_t::relay, false},
                          {road_t::relay, true}};
// The flow also runs with direct links allowed.
const run_t flow_runs[] = {{road_t::endpoint, false}, {road_t::endpoint, true},
                           {road_t::relay, false},    {road_t::relay, true},
                           {road_t::direct, false},   {road_t::direct, true}};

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
    EXPECT_TRUE(::test::fiber_wait_until([&] {
        vexnet::relay_conn_ref_t r = v->manager()->get_relay_conn();
        return r->state() == vexnet::client_conn_t::state_connected && r->client_id();
    }));
    return v;
}

// The password road (and the code when B holds a key) to B's 0x05. B
// takes each code once: a later session sends the code of the next step.
void admit(viewer_t& v, uint32_t client_id, bool two_factor, two_services_t& s, int code_step = 0) {
    ASSERT_TRUE(v.open(request(client_id))) << s.traces();
    bool accepted = false;
    ASSERT_TRUE(prove(v, b_password, two_factor ? nullptr : &accepted)) << s.traces();
    if (two_factor) {
        ASSERT_TRUE(v.next<sess_raw_4a_t>()) << s.traces();
        v.send(prot::sess_pkt_4b_t(two::totp_now(b_two_factor_key, code_step).c_str()));
        accepted = bool(v.next<sess_raw_05_t>());
    }
    ASSERT_TRUE(accepted) << s.traces();
    ASSERT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << s.traces();
}

// B admitted by the password `quenlix --set-password` set: outcome 9
// with a "Passwd" line in its connection trace, or after the code outcome
// 11, whose trace kind has no name; the grant names that profile.
void expect_password_admission(two_services_t& s, bool two_factor) {
    EXPECT_NE(s.b().file("connection_trace.txt").find(two_factor ? "Incoming" : "Passwd"),
              std::string::npos)
        << s.b().file("connection_trace.txt");
    EXPECT_NE(
        s.b().trace().find(two_factor ? "admitted with outcome 11" : "admitted with outcome 9"),
        std::string::npos)
        << s.b().trace();
    // Told as a password grant (kind 1), not as a restored profile.
    EXPECT_NE(s.b().trace().find("standin: admitted by _unattended_access, grant kind 1"),
              std::string::npos)
        << s.b().trace();
}

// B's tray hears of the session's end: 0x6e {3, desktop session (this
// user), fiber id}.
void expect_end_notice(two_services_t& s) {
    const std::string notice = s.b().tray().wait_for("packet 6e 03");
    char uid[9];
    snprintf(uid, sizeof uid, "%08x", unsigned(getuid()));
    EXPECT_EQ(notice.substr(0, 20), std::string("packet 6e 03") + uid) << notice << s.traces();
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
            admit(*v, s.a().id(), run.two_factor, s, round);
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
        expect_end_notice(s);
    }
    expect_password_admission(s, run.two_factor);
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
    two::pause_ms(1100);  // the child service's 1 s retry wait passes in real time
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
    frame.payload = base::shared_buffer_t::from_bytes(payload.data(), uint32_t(payload.size()));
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
// dropped to nobody would name that session (and every id a session of
// this run can have) in IPC 0x03 and order B to stop. B's namespace is its
// user's alone, so the process cannot even open it: nothing reaches the
// peer and B keeps serving. (What a sender that may not reaches through
// the machine's namespace is the routing rows' test.)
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
        EXPECT_FALSE(nobody->wait_for("no namespace").empty()) << nobody->lines();
        // The viewer's own record comes back; nothing of the intruder's.
        two::pause_ms(1500);  // a quiet period: nothing of the intruder's may arrive
        const std::vector<uint8_t> mine{0x1b, 1, 2};
        v.send_raw(mine.data(), uint32_t(mine.size()), 4);
        const std::vector<std::string> got = v.collect(1, 20000);
        ASSERT_EQ(got.size(), 1u) << s.traces();
        EXPECT_EQ(got[0], std::string("\x1b\x01\x02", 3)) << "the intruder's chat reached the peer";
    });
    EXPECT_TRUE(s.b().running());
    as_viewer([&] {
        viewer_t v(s.b().port());
        admit(v, s.a().id(), false, s);
    });
}

// ---- The flow with the stand-in front end on A

// What A's front end dials: B's client ID (relay road) or its port on
// loopback (endpoint road).
std::string address_of(two_services_t& s, road_t road) {
    return road != road_t::endpoint ? std::to_string(s.b().id())
                                    : "127.0.0.1:" + std::to_string(s.b().port());
}

// A's stand-in front end asking for a session with channels 61.
std::unique_ptr<two::line_child_t> frontend(two_services_t& s, road_t road,
                                            const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {::test::helper_path("frontend_standin"),
                                     "--namespace=" + s.a().prefix(),
                                     "--type=1",
                                     "--address=" + address_of(s, road),
                                     "--channels=61",
                                     "--timeout=180000"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<two::line_child_t>(argv, s.a().options());
}

// The front end's arguments for B's password and, with `two_factor`, key.
// B takes each code once: a later session sends the code `code_step`
// steps ahead.
std::vector<std::string> credentials(bool two_factor, const std::string& password = b_password,
                                     int code_step = 0) {
    std::vector<std::string> out = {"--password=" + password};
    if (two_factor && code_step == 0)
        out.push_back(std::string("--two-factor-key=") + b_two_factor_key);
    else if (two_factor)
        out.push_back("--code=" + two::totp_now(b_two_factor_key, code_step));
    return out;
}

// Steps 1 and 2: the challenge (and the code request) reach the front end
// as IPC 0x09 and its answers admit it; the announcement follows.
void expect_admitted(two::line_child_t& fe, bool two_factor, two_services_t& s) {
    ASSERT_EQ(fe.wait_for("0x09 "), "0x09 0") << fe.lines() << s.traces();
    if (two_factor) {
        ASSERT_EQ(fe.wait_for("0x09 "), "0x09 2") << fe.lines() << s.traces();
    }
    ASSERT_FALSE(fe.wait_for("0x01 ").empty()) << fe.lines() << s.traces();
}

// A session of three chat records that the front end ends once their
// echoes came back (its channel closes, which ends A's session).
void a_short_session(two_services_t& s, road_t road, bool two_factor) {
    std::vector<std::string> args = credentials(two_factor, b_password, 1);
    args.push_back("--chat=3");
    args.push_back("--records=3");
    auto fe = frontend(s, road, args);
    expect_admitted(*fe, two_factor, s);
    if (testing::Test::HasFatalFailure())
        return;
    EXPECT_EQ(fe->wait_for("record "), "record 1b 5 5 0") << fe->lines() << s.traces();
    EXPECT_EQ(fe->child().wait_exit_for(::test::wait_ceiling_ms), 0) << fe->lines();
}

class milestone_flow : public testing::TestWithParam<run_t> {};
// Without direct links: a session's last records may be lost while it
// moves to one (see milestone_refusal_direct).
class milestone_gated : public testing::TestWithParam<run_t> {};

// Steps 1 to 3 (chat) and the next session: A dials B on the run's road,
// relays B's challenge (and code request) to the front end, whose own
// proofs (and code) admit it with outcome 9 (11) and a "Passwd" (kind 5)
// line at B; 1000 chat records go to B's backend and each comes back, in
// order; B serves a next session.
TEST_P(milestone_flow, a_session_from_a_to_b_carries_chat_both_ways) {
    const run_t run = GetParam();
    two_services_t s(run.two_factor, run.road == road_t::direct);
    ASSERT_TRUE(s.ready());
    std::vector<std::string> args = credentials(run.two_factor);
    args.push_back("--chat=1000");
    args.push_back("--records=1000");
    auto fe = frontend(s, run.road, args);
    expect_admitted(*fe, run.two_factor, s);
    if (HasFatalFailure())
        return;
    for (int i = 0; i < 1000; ++i) {
        const std::string line = fe->wait_for("record ", 60000);
        ASSERT_EQ(line, "record 1b 5 5 " + std::to_string(i)) << fe->lines() << s.traces();
    }
    EXPECT_EQ(fe->child().wait_exit_for(::test::wait_ceiling_ms), 0);
    // The road A took: the relay's tunnel only, the tunnel and then a
    // direct link, or B's port.
    const std::string a_trace = s.a().trace();
    if (run.road == road_t::direct) {
        EXPECT_NE(a_trace.find("the direct link is up"), std::string::npos) << a_trace;
    } else if (run.road == road_t::relay) {
        EXPECT_NE(a_trace.find("Connecting to " + std::to_string(s.b().id())), std::string::npos)
            << a_trace;
        EXPECT_EQ(a_trace.find("endpoint road to"), std::string::npos) << a_trace;
    } else {
        EXPECT_NE(a_trace.find("endpoint road to 127.0.0.1:" + std::to_string(s.b().port())),
                  std::string::npos)
            << a_trace;
    }
    expect_password_admission(s, run.two_factor);
    a_short_session(s, run.road, run.two_factor);
    EXPECT_TRUE(s.a().running());
    EXPECT_TRUE(s.b().running());
}

// Steps 3 (gated packets) and 5: a clipboard packet 0x11 from A's tray is
// dropped by A's session until the peer enables the clipboard (feature
// update 0x06, wire index 3, state 11), then reaches B's backend (whose
// echo the front end prints); the same from B's tray is dropped by B's
// session until A's side sends that update, then reaches A's front end.
// B's backend ends the session with (5, 4): A's front end gets IPC 0x0b
// (5, 4), B's tray 0x6e {3, desktop session, fiber id}.
// A chat record after each packet on the same channel shows, when it
// arrives, that the packet before it was either dropped or delivered.
// The stand-in front end sends chat only and the stand-in backend echoes
// only, so the feature updates come from the other side's tray, a local
// process of that side as the front end and the backend are.
TEST_P(milestone_gated, gated_packets_pass_once_enabled_and_b_ends_the_session) {
    const run_t run = GetParam();
    two_services_t s(run.two_factor, run.road == road_t::direct);
    ASSERT_TRUE(s.ready());
    auto fe = frontend(s, run.road, credentials(run.two_factor));
    expect_admitted(*fe, run.two_factor, s);
    if (HasFatalFailure())
        return;
    const uint32_t every = 0xffffffff;
    const std::vector<uint8_t> clip{0x11, 0, 0, 0x11, 0x11, 'c', 'l', 'i', 'p'};
    const std::string clip_line = "record 11 4 9 4369";  // bytes 1-4: 0x00001111
    const std::string enable = two::packet_hex(prot::sess_feature_state_pkt_t(3, 11));
    auto marker_line = [](uint32_t n) { return "record 1b 4 5 " + std::to_string(n); };
    auto send = [&](two::side_t& side, const std::vector<uint8_t>& payload) {
        side.tray().write_line("send " + item_hex(every, payload, 4));
    };
    // `sender`'s tray: 0x11 is dropped by its session (only the marker
    // comes); `enabler`'s side enables the clipboard at the sender's
    // session; then the same 0x11 reaches the front end.
    // The next record but the peer's feature updates, which A's session
    // also hands its front end.
    auto next_record = [&] {
        std::string line;
        do
            line = fe->wait_for("record ");
        while (line.rfind("record 06 ", 0) == 0);
        return line;
    };
    auto gated = [&](two::side_t& sender, two::side_t& enabler, uint8_t n) {
        send(sender, clip);
        send(sender, {0x1b, 0, 0, 0, n});
        EXPECT_EQ(next_record(), marker_line(n)) << sender.name() << s.traces();
        send(enabler, two::hex_bytes(enable));
        send(enabler, {0x1b, 0, 0, 0, uint8_t(n + 1)});
        EXPECT_EQ(next_record(), marker_line(n + 1)) << sender.name() << s.traces();
        send(sender, clip);
        EXPECT_EQ(next_record(), clip_line) << sender.name() << s.traces();
    };
    // A's 0x11 reaches B's backend, whose echo the front end prints; B's
    // reaches A's front end.
    gated(s.a(), s.b(), 1);
    gated(s.b(), s.a(), 3);
    // Step 5: B's backend ends the session as its local user.
    send(s.a(), {0x44});
    EXPECT_EQ(fe->wait_for("0x0b "), "0x0b 5 4") << fe->lines() << s.traces();
    expect_end_notice(s);
    EXPECT_TRUE(s.a().running());
    EXPECT_TRUE(s.b().running());
}

INSTANTIATE_TEST_SUITE_P(runs, milestone_flow, testing::ValuesIn(flow_runs), name_of);
INSTANTIATE_TEST_SUITE_P(runs, milestone_gated, testing::ValuesIn(all_runs), name_of);

// A tray's item sent while A's session still waits for its front end's
// readiness (IPC 0x04) is kept and reaches B once the session runs.
TEST(milestone_early_item, an_item_before_the_front_end_is_ready_reaches_the_peer) {
    two_services_t s(false, false);
    ASSERT_TRUE(s.ready());
    std::vector<std::string> args = credentials(false);
    args.push_back("--ready-on-line");
    auto fe = frontend(s, road_t::endpoint, args);
    expect_admitted(*fe, false, s);
    if (testing::Test::HasFatalFailure())
        return;
    s.a().tray().write_line("send " + item_hex(0xffffffff, {0x1b, 0, 0, 0, 7}, 4));
    ASSERT_TRUE(s.a().wait_for_trace("a local process's item waits until the session runs"))
        << s.traces();
    fe->write_line("ready");
    std::string line;
    do  // the peer's feature updates come too
        line = fe->wait_for("record ");
    while (line.rfind("record 06 ", 0) == 0);
    EXPECT_EQ(line, "record 1b 4 5 7") << fe->lines() << s.traces();
}

// Step 4: proofs of a wrong password three times end with IPC 0x0b (5, 3)
// at A's front end; a new request within the wait with (5, 12); after the
// wait the right password is admitted again.
void refusal_then_wait(road_t road) {
    two_services_t s(false, road == road_t::direct);
    ASSERT_TRUE(s.ready());
    auto wrong = frontend(s, road, credentials(false, "Not-The-Password-1"));
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(wrong->wait_for("0x09 "), "0x09 0") << attempt << wrong->lines() << s.traces();
    EXPECT_EQ(wrong->wait_for("0x0b "), "0x0b 5 3") << wrong->lines() << s.traces();
    // One that starts after the wait (a loaded machine) fails its proofs
    // again and lengthens the wait (1 s, then 10 s): the next one is early.
    const uint32_t waits_ms[] = {1000, 10000, 20000};
    size_t failures = 1;
    std::string answer;
    for (; failures <= 3; ++failures) {
        auto early = frontend(s, road, credentials(false, "Not-The-Password-1"));
        answer = early->wait_for("0x0b ");
        if (answer != "0x0b 5 3")
            break;
    }
    ASSERT_EQ(answer, "0x0b 5 12") << s.traces();
    two::pause_ms(waits_ms[failures - 1] + 100);  // the child service's wait, in real time
    a_short_session(s, road, false);
}

class milestone_refusal : public testing::TestWithParam<road_t> {};

TEST_P(milestone_refusal, wrong_proofs_are_refused_then_the_client_waits) {
    refusal_then_wait(GetParam());
}

INSTANTIATE_TEST_SUITE_P(roads, milestone_refusal, testing::Values(road_t::endpoint, road_t::relay),
                         road_name);

// The same with direct links allowed: B's 0x02 (5, 3) and its close come
// while the session moves to the direct link, and the close must not
// overtake the record.
TEST(milestone_refusal_direct, wrong_proofs_are_refused_then_the_client_waits) {
    refusal_then_wait(road_t::direct);
}

}  // namespace
}  // namespace service
