// Outgoing sessions of a local process: the stand-in front end (its own
// program, with its own proofs and codes) asks an in-process service A
// for a session; A dials an in-process service B by IP, relays B's
// challenge and the front end's answer, and runs the session, whose
// records B's stand-in backend echoes.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/encoding.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "prot/setup_packets.h"
#include "relay/relay_server.h"
#include "service/admission/admission_msgs.h"
#include "service/admission/profile_store.h"
#include "service/admission/two_factor.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "service/sessions/service_session.h"
#include "tests/relay/relay_fixture.h"
#include "tests/service/served_service.h"
#include "tests/support/child_process.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/vexnet/vsock_fixture.h"
#include "vexnet/blob_msg.h"
#include "vexnet/send_queue.h"

namespace service {
namespace {

using viewing::password;

// The stand-in front end, run against the namespace of `served`.
class frontend_t {
public:
    frontend_t(served_t& served, const std::vector<std::string>& args) {
        std::vector<std::string> argv{::test::helper_path("frontend_standin"),
                                      "--namespace=" + std::string(served.prefix().c_str())};
        argv.insert(argv.end(), args.begin(), args.end());
        ::test::child_options_t o;
        o.capture_output = true;
        child_ = std::make_unique<::test::child_process_t>(argv, o);
    }
    // Lines until one starts with `prefix` (included) or the output ends.
    bool until(const std::string& prefix, int ms = int(::test::wait_ceiling_ms)) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            const std::string line = child_->read_line(ms);
            if (line.empty())
                return false;
            lines_.push_back(line);
            if (line.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }
    int wait() { return child_->wait_exit_for(30000); }
    // Every line seen, one per row.
    std::string seen() const {
        std::string out;
        for (const std::string& l : lines_)
            out += l + "\n";
        return out;
    }
    size_t count(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& l : lines_)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

private:
    std::unique_ptr<::test::child_process_t> child_;
    std::vector<std::string> lines_;
};

std::string by_ip(served_t& b) { return "--address=127.0.0.1:" + std::to_string(b.port()); }

// A service online at `relay` with client identity `n` (each service its
// own certificate, so that the relay gives each its own client ID).
std::function<void(app::config_store_t&)> at_relay(const relay::test::relay_runner_t& relay, int n,
                                                   bool with_access_password) {
    const std::string port = std::to_string(relay.port());
    return [=](app::config_store_t& store) {
        const std::pair<const char*, std::string> values[] = {
            {"qx.vexnet.boot_addrs", "127.0.0.1:" + port},
            {"qx.vexnet.conn_methods", "direct:" + port + "!"},
            {"qx.vexnet.ca_certs", relay::test::shared_identity().ca_pem},
            {"qx.vexnet.pkey", vexnet::test::stored_identity(n).key_pem},
            {"qx.vexnet.cert", vexnet::test::stored_identity(n).cert_pem},
            {"qx.vexnet.direct", "false"},
        };
        for (const auto& [key, value] : values)
            EXPECT_TRUE(store.set_text(app::config_layer_system, key, value.c_str()));
        if (with_access_password)
            with_password(store);
    };
}

// The client ID `served` got from the relay; 0 when it never came online.
uint32_t client_id(served_t& served) {
    uint32_t client = 0;
    (void)::test::wait_until([&] {
        const std::string id = served.get("qx.vexnet.id");
        if (served.get("qx.vexnet.relay.state") != "2" || id.empty() || id == "0")
            return false;
        client = uint32_t(std::stoul(id));
        return true;
    });
    return client;
}

// Bytes first, first + 1, ... (n of them).
base::shared_buffer_t test_bytes(uint8_t first, uint32_t n) {
    std::vector<uint8_t> bytes(n);
    for (uint32_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(first + i);
    return base::shared_buffer_t::from_bytes(bytes.data(), n);
}

// An offline client the relay knows.
constexpr uint32_t offline_peer = 912345678;

void add_offline_peer(relay::test::relay_runner_t& relay) {
    relay.call([](relay::server_t& s) {
        relay::static_peer_t peer;
        peer.record.client_id = offline_peer;
        peer.record.name = "sleeper";
        s.add_static_peer(peer);
    });
}

// The relay can wake `target` through `waker` (online, seen at the same
// address) once it knows a MAC of the target.
void make_wakeable(relay::test::relay_runner_t& relay, uint32_t target, uint32_t waker) {
    relay.call([&](relay::server_t& s) {
        const relay::wol_client_record_t* seen = s.wol().find(waker);
        ASSERT_NE(seen, nullptr);
        EXPECT_TRUE(s.wol().set_macs(target, {relay::wol_mac_t{0x02, 0, 0, 0, 0, 0x01}}));
        EXPECT_TRUE(s.wol().seen(target, seen->last_ip));
    });
}

// By IP with the access password: A announces the session once B admits
// the front end's proof (its proofs buffer longer than the salt list: only
// the list's pieces count), and the chat records go both ways.
TEST(outgoing_session, by_ip_the_password_road_runs_the_session) {
    served_t b(with_password);
    served_t a;
    frontend_t fe(a, {by_ip(b), std::string("--password=") + password, "--chat=3", "--records=3",
                      "--pad-proofs=40"});
    ASSERT_TRUE(fe.until("0x01")) << fe.seen() << a.trace.contents();
    EXPECT_TRUE(fe.until("record 1b 5 5 2")) << fe.seen() << a.trace.contents();
    EXPECT_EQ(fe.wait(), 0);
    const std::string seen = fe.seen();
    EXPECT_NE(seen.find("0x14 0\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("0x14 1\n0x09 0\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("0x01 6\n"), std::string::npos) << seen;
    // Both services share the process's trace folder: the last one set it.
    EXPECT_NE((a.trace_file() + b.trace_file()).find("Passwd"), std::string::npos);
    (void)::test::wait_until([&] { return a.hub().session_count() == 0; });
    EXPECT_EQ(a.hub().session_count(), 0u) << "the record left with the requester";
    (void)::test::wait_until([&] { return b.hub().session_count() == 0; });
    EXPECT_EQ(b.hub().session_count(), 0u) << "the peer's session ended too";
}

// A front end that answers with recording on and asks to start it: the
// outgoing session's recorder starts and the peer is told (option 18);
// with qx.features.sess_record off nothing starts.
TEST(outgoing_session, the_front_end_starts_a_recording) {
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "recording allowed" : "recording switched off");
        served_t b(with_password);
        served_t a([&](app::config_store_t& store) {
            if (!allowed) {
                EXPECT_TRUE(
                    store.set_text(app::config_layer_system, "qx.features.sess_record", "false"));
            }
        });
        frontend_t fe(
            a, {by_ip(b), std::string("--password=") + password, "--record", "--close-on=0x17 14"});
        ASSERT_TRUE(fe.until("0x01")) << fe.seen() << a.trace.contents();
        const char* line = allowed ? "recording starts" : "session recording is switched off";
        (void)::test::wait_until([&] { return a.trace.contains(line); });
        EXPECT_TRUE(a.trace.contains(line)) << a.trace.contents();
        EXPECT_FALSE(a.trace.contains("a recording starts on the viewing side only"));
        (void)fe.wait();
    }
}

// Through the relay by client ID: the session stays on the relay's tunnel
// and runs as by IP.
TEST(outgoing_session, by_client_id_the_relay_carries_the_session) {
    relay::test::relay_runner_t relay;
    served_t b(at_relay(relay, 2, true));
    served_t a(at_relay(relay, 3, false));
    const uint32_t id = client_id(b);
    ASSERT_NE(id, 0u) << b.trace.contents();
    ASSERT_NE(client_id(a), 0u) << a.trace.contents();
    frontend_t fe(a, {"--address=" + std::to_string(id), std::string("--password=") + password,
                      "--chat=2", "--records=2"});
    ASSERT_TRUE(fe.until("0x01")) << fe.seen() << a.trace.contents();
    EXPECT_TRUE(fe.until("record 1b 5 5 1")) << fe.seen();
    EXPECT_NE(fe.seen().find("0x0c " + std::to_string(id) + " "), std::string::npos) << fe.seen();
    EXPECT_TRUE(a.trace.contains("connecting to " + std::to_string(id) + " (no port)"))
        << a.trace.contents();
}

// Sessions started one after another by client ID, faster than the relay
// refills its look-ups (a burst of one, one a second): each request whose
// look-up the relay refuses as over its rate asks again after a pause, so
// every session runs and none ends with (1, 27). The relay's clock stands
// still, so the rate is outrun however slow the machine; the test moves it
// on by one refill at each refusal.
TEST(outgoing_session, back_to_back_sessions_outlast_the_relays_look_up_rate) {
    relay::server_settings_t metered;
    metered.lookup_burst = 1;
    metered.lookups_per_s = 1;
    ::test::manual_clock_t relay_clock;
    relay::test::relay_runner_t relay(metered, "", &relay_clock);
    served_t b(at_relay(relay, 2, true));
    served_t a(at_relay(relay, 3, false));
    const uint32_t id = client_id(b);
    ASSERT_NE(id, 0u) << b.trace.contents();
    ASSERT_NE(client_id(a), 0u) << a.trace.contents();
    const std::string refusal = "the relay refuses the look-up for now";
    size_t refused = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("session " + std::to_string(i + 1));
        frontend_t fe(a, {"--address=" + std::to_string(id), std::string("--password=") + password,
                          "--close-on=0x01"});
        ASSERT_TRUE(::test::wait_until([&] {
            if (const size_t n = a.trace.count(refusal); n > refused) {
                refused = n;
                relay_clock.advance_ms(1000);
            }
            return fe.until("0x01", 10);
        })) << fe.seen()
            << a.trace.contents();
        EXPECT_EQ(fe.count("0x0b"), 0u) << fe.seen();
        EXPECT_EQ(fe.wait(), 0);
    }
    // The first session took the burst; each later one met the refusal.
    EXPECT_GE(refused, 2u) << a.trace.contents();
}

// An offline peer is reported once; with qx.features.wol off nothing is
// woken; with it the requester's wake request is answered by the relay's
// result, a refusal mapped: relay code 23 becomes (0, 22), 18 (0, 23).
TEST(outgoing_session, an_offline_peer_is_reported_and_woken_on_request) {
    struct row_t {
        const char* name;
        const char* wol;
        uint8_t relay_code;  // 0: the relay wakes
        std::vector<std::string> lines;
    };
    const row_t rows[] = {
        {"wol off", "false", 0, {"0x2d 0 12 912345678"}},
        {"no device",
         "true",
         23,
         {"0x2d 0 12 912345678", "0x2d 0 21 912345678", "0x2d 0 22 912345678"}},
        {"not supported",
         "true",
         18,
         {"0x2d 0 12 912345678", "0x2d 0 21 912345678", "0x2d 0 23 912345678"}},
    };
    relay::test::relay_runner_t relay;
    add_offline_peer(relay);
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.relay_code)
            relay.call([&](relay::server_t& s) {
                s.set_answer_fault(0x32, {row.relay_code, -1, 0});
            });
        served_t a([&](app::config_store_t& store) {
            at_relay(relay, 3, false)(store);
            EXPECT_TRUE(store.set_text(app::config_layer_system, "qx.features.wol", row.wol));
        });
        ASSERT_NE(client_id(a), 0u);
        frontend_t fe(a, {"--address=" + std::to_string(offline_peer), "--wake",
                          "--close-on=" + row.lines.back(), "--timeout=5000"});
        for (const std::string& line : row.lines)
            EXPECT_TRUE(fe.until(line)) << fe.seen() << a.trace.contents();
        EXPECT_EQ(fe.count("0x2d"), row.lines.size()) << fe.seen();
        EXPECT_EQ(fe.count("0x14"), 0u) << "never connected";
        EXPECT_EQ(a.trace.contains("does not wake"), row.relay_code != 0) << a.trace.contents();
        (void)::test::wait_until([&] { return a.hub().session_count() == 0; });
        EXPECT_EQ(a.hub().session_count(), 0u);
    }
}

// A peer that never comes online: the wake loop looks it up eleven times
// (timers scaled) and reports it offline once more.
TEST(outgoing_session, the_wake_loop_gives_up_after_eleven_look_ups) {
    relay::test::relay_runner_t relay;
    add_offline_peer(relay);
    served_t a(at_relay(relay, 3, false));
    ASSERT_NE(client_id(a), 0u);
    make_wakeable(relay, offline_peer, client_id(a));
    set_outgoing_wait_divisor(100);
    frontend_t fe(a, {"--address=" + std::to_string(offline_peer), "--wake", "--timeout=20000"});
    EXPECT_TRUE(fe.until("0x2d 0 21")) << fe.seen();
    EXPECT_TRUE(fe.until("0x2d 0 12")) << fe.seen() << a.trace.contents();
    set_outgoing_wait_divisor(1);
    EXPECT_TRUE(a.trace.contains("did not come online after 11 look-ups")) << a.trace.contents();
    EXPECT_EQ(fe.count("0x2d 0 12"), 2u) << fe.seen();
}

// qx.session.limit_outgoing counts outgoing sessions only: with one
// running and a limit of 1 a second request gets (0, 26); a peer query
// still reaches the peer.
TEST(outgoing_session, the_outgoing_limit_refuses_a_second_session_only) {
    served_t b(with_password);
    served_t a([](app::config_store_t& store) {
        EXPECT_TRUE(store.set_text(app::config_layer_system, "qx.session.limit_outgoing", "1"));
    });
    frontend_t first(a, {by_ip(b), std::string("--password=") + password});
    ASSERT_TRUE(first.until("0x01")) << first.seen();
    frontend_t second(a, {by_ip(b), std::string("--password=") + password});
    EXPECT_TRUE(second.until("0x0b 0 26")) << second.seen();
    frontend_t query(a, {by_ip(b), "--type=2", "--close-on=0x0c"});
    EXPECT_TRUE(query.until("0x0c")) << query.seen() << a.trace.contents();
}

// What the scripted peer received from the requester through A.
struct peer_saw_t {
    base::ref_ptr_t<prot::sess_hello_pkt_t> hello;
    base::ref_ptr_t<prot::sess_pkt_04_t> proof;
    base::ref_ptr_t<prot::sess_pkt_4b_t> code;
    base::ref_ptr_t<prot::sess_pkt_1a_t> credential;
    bool chat = false;
    bool ran = false;  // a record the front end sent in the running session
};

// The peer's side of an outgoing session, scripted on the test's fiber:
// it listens on a loopback port, answers the session request (busy when
// asked), sends a notice, a challenge, a two-factor request, a token and a
// chat record, accepts, and ends the session once a record came through.
void scripted_peer(uint16_t port, bool busy, const std::function<void()>& start, peer_saw_t& saw) {
    using vexnet::test::wait_from;
    vexnet::test::mgr_t mgr(2, port);
    mgr->start_listening();
    vexnet::any_socket_ref_t listener(new vexnet::any_socket_t(mgr.get(), vexnet::framing_raw));
    listener->listen();
    start();
    ASSERT_TRUE(wait_from<vexnet::accept_msg_t>(listener.get(), 20000));
    vexnet::any_socket_ref_t socket(new vexnet::any_socket_t(mgr.get(), vexnet::framing_varint));
    vexnet::send_queue_ref_t queue(new vexnet::send_queue_t(socket.get(), true));
    admission::install_peer_link(*queue);
    ASSERT_TRUE(socket->accept(*listener));
    const void* q = queue.get();
    fiber::timer_t limit;
    limit.start(20000);
    auto next = [&]() -> fiber::msg_ref_t {
        fiber::msg_ref_t m = fiber::receive(false);
        return !m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit) ? nullptr : m;
    };
    while (!saw.hello) {
        fiber::msg_ref_t m = next();
        ASSERT_TRUE(m) << "no session request";
        saw.hello = packet_from<prot::sess_hello_pkt_t>(q, m);
    }
    prot::ipc_user_identity_t me;
    me.flag = true;
    me.number = 777;
    me.name = "scripted";
    (void)queue->enqueue(prot::sess_hello_reply_pkt_t(4, me, prot::client_caps_t::own(),
                                                      prot::ipc_properties_t(), busy ? 1 : 0),
                         3, 0);
    prot::sess_pkt_18_t notice(0);
    notice.flags = 2;
    (void)queue->enqueue(notice, 3, 0);
    (void)queue->enqueue(prot::sess_pkt_03_t(test_bytes(0x10, 8), test_bytes(0x00, 16), true, 0x43),
                         3, 0);
    const uint8_t chat[] = {0x1b, 0, 0, 0, 9};
    (void)queue->push(chat, sizeof chat, 5, 0);
    bool asked_code = false, accepted = false;
    while (fiber::msg_ref_t m = next()) {
        if (auto p = packet_from<prot::sess_pkt_04_t>(q, m)) {
            saw.proof = p;
            (void)queue->enqueue(sess_raw_4a_t(), 3, 0);
            asked_code = true;
        } else if (auto c = packet_from<prot::sess_pkt_4b_t>(q, m)) {
            saw.code = c;
        } else if (auto t = packet_from<prot::sess_pkt_1a_t>(q, m)) {
            saw.credential = t;
            (void)queue->enqueue(prot::sess_pkt_1a_t(test_bytes(0x60, 32), 1), 3, 0);
        } else if (auto* blob = fiber::msg_as_from<vexnet::blob_msg_t>(m, q)) {
            if (blob->bytes.size() && blob->bytes.data()[0] == 0x1b && !accepted)
                saw.chat = true;
            else if (accepted && blob->bytes.size() && blob->bytes.data()[0] == 0x1b)
                saw.ran = true;
        }
        if (!accepted && asked_code && saw.code && saw.credential && saw.chat) {
            accepted = true;
            (void)queue->enqueue(sess_raw_05_t(), 3, 0);
        }
        if (saw.ran)
            break;
    }
    (void)queue->enqueue(prot::sess_end_pkt_t(desk_rt_user_close), 3, 0);
    // The end goes out before the socket closes behind it.
    EXPECT_TRUE(::test::fiber_wait_until([&] { return queue->queued() == 0; }));
    EXPECT_TRUE(::test::run_until_idle());
    queue = nullptr;
    socket->close();
    listener->close();
}

// The authentication relay, row by row: the peer's notice, challenge,
// two-factor request and token reach the requester as IPC 0x09 codes 1,
// 0 and 2 and IPC 0x15; the requester's 0x0a, 0x51 and 0x15 reach the
// peer as 0x04, 0x4b and 0x1a (codes 1, 2, other: methods 2, 4, 1); chat
// passes both ways; IPC 0x17 code 15 goes to the tray. A busy peer's
// reply makes the requester wait (IPC 0x14 code 15) before it goes on.
TEST(outgoing_session, the_authentication_is_relayed_both_ways) {
    struct row_t {
        uint32_t code;
        uint32_t method;
        bool busy;
    };
    const row_t rows[] = {{1, 2, false}, {2, 4, true}, {7, 1, false}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.code);
        served_t a;
        set_outgoing_wait_divisor(10);
        uint16_t port = 0;
        vexnet::test::run_in_fiber(
            [&](fiber::scheduler_t&) { port = vexnet::test::closed_port(); });
        std::unique_ptr<frontend_t> fe;
        peer_saw_t saw;
        vexnet::test::run_in_fiber([&](fiber::scheduler_t&) {
            scripted_peer(
                port, row.busy,
                [&] {
                    fe = std::make_unique<frontend_t>(
                        a, std::vector<std::string>{
                               "--address=127.0.0.1:" + std::to_string(port), "--password=x",
                               "--code=123456", "--chat-during-auth", "--tray-text=hello tray",
                               "--credential=" + std::to_string(row.code) + ":0a0b0c", "--chat=1"});
                },
                saw);
        });
        set_outgoing_wait_divisor(1);
        ASSERT_TRUE(fe);
        EXPECT_TRUE(fe->until("0x0b 5 4")) << fe->seen() << a.trace.contents();
        const std::string seen = fe->seen();
        ASSERT_TRUE(saw.hello);
        EXPECT_EQ(saw.hello->max_version, 4u);
        ASSERT_TRUE(saw.proof);
        EXPECT_EQ(saw.proof->first.size(), 8u);
        EXPECT_EQ(saw.proof->second.size(), 32u) << "one proof for the one salt";
        ASSERT_TRUE(saw.code);
        EXPECT_EQ(std::string(saw.code->text.c_str()), "123456");
        ASSERT_TRUE(saw.credential);
        EXPECT_EQ(saw.credential->value, row.method);
        EXPECT_EQ(base::to_hex(saw.credential->block), base::string_t("0a0b0c"));
        EXPECT_TRUE(saw.chat);
        EXPECT_TRUE(saw.ran);
        // The peer's claimed ID and name prove nothing on the IP road: the
        // viewer is told ID 0 and the address.
        for (const char* line : {"0x09 1\n", "0x09 0\n", "0x09 2\n", "0x15 0 32\n",
                                 "record 1b 5 5 9\n", "0x0c 0 127.0.0.1\n", "0x01 6\n"})
            EXPECT_NE(seen.find(line), std::string::npos) << line << seen;
        EXPECT_EQ(seen.find("0x14 15") != std::string::npos, row.busy) << seen;
        if (row.busy) {
            EXPECT_LT(seen.find("0x14 15"), seen.find("0x0c")) << seen;
        }
        EXPECT_TRUE(a.trace.contains("for IPC 0x1d")) << "the tray text went to the tray";
    }
}

// With a two-factor key on B the proof is followed by B's code request;
// the front end answers with the code of its own HMAC-SHA-1 and B admits
// with outcome 11.
TEST(outgoing_session, a_two_factor_code_follows_the_password) {
    const char* key = "0102030405060708090a0b0c0d0e0f";
    served_t b([&](app::config_store_t& store) {
        with_password(store);
        EXPECT_TRUE(
            store.set_text(app::config_layer_system, "qx.features.two_factor_auth", "true"));
        EXPECT_TRUE(store.set_text(app::config_layer_service, "qx.vexnet.two_factor_key", key));
    });
    served_t a;
    frontend_t fe(a, {by_ip(b), std::string("--password=") + password,
                      std::string("--two-factor-key=") + key, "--close-on=0x01"});
    EXPECT_TRUE(fe.until("0x01")) << fe.seen() << a.trace.contents();
    EXPECT_NE(fe.seen().find("0x09 0\n0x09 2\n"), std::string::npos) << fe.seen();
    // The capture made last (A's) hears both services.
    EXPECT_TRUE(a.trace.contains("admitted with outcome 11")) << a.trace.contents();
    // The requester left before it was ready: both records end.
    (void)::test::wait_until(
        [&] { return a.hub().session_count() + b.hub().session_count() == 0; });
    EXPECT_EQ(a.hub().session_count() + b.hub().session_count(), 0u) << a.trace.contents();
}

// Wrong proofs three times end with (5, 3) at the front end; proofs
// recorded from an admitted session are wrong for a new challenge; a new
// request within the wait is refused with (5, 12).
TEST(outgoing_session, wrong_and_replayed_proofs_are_refused) {
    ::test::temp_dir_t folder;
    const std::string proofs = folder.file("proofs");
    served_t b(with_password);
    served_t a;
    {
        frontend_t good(a, {by_ip(b), std::string("--password=") + password,
                            "--proofs-out=" + proofs, "--close-on=0x01"});
        ASSERT_TRUE(good.until("0x01")) << good.seen();
    }
    frontend_t replayed(a, {by_ip(b), "--proofs-in=" + proofs});
    EXPECT_TRUE(replayed.until("0x0b 5 3")) << replayed.seen() << a.trace.contents();
    EXPECT_EQ(replayed.count("0x09 0"), 3u) << replayed.seen();
    // A new request within the wait is refused before any challenge. One
    // that starts after the wait (a loaded machine) fails its proofs again
    // and lengthens the wait (1 s, then 10 s): the next one is early.
    bool refused = false;
    for (int attempt = 0; attempt < 3 && !refused; ++attempt) {
        frontend_t again(a, {by_ip(b), "--proofs-in=" + proofs});
        ASSERT_TRUE(again.until("0x0b 5 ")) << again.seen();
        refused = again.count("0x0b 5 12") == 1;
        if (refused) {
            EXPECT_EQ(again.count("0x09"), 0u) << again.seen();
        }
    }
    EXPECT_TRUE(refused);
}

// A request that cannot be dialled is answered once and leaves no record:
// an address of kind 0, a host text of 4096 bytes; a peer query whose
// peer does not answer gets IPC 0x01 mode 0.
TEST(outgoing_session, what_cannot_be_dialled_is_answered_once) {
    served_t a;
    struct row_t {
        const char* name;
        std::vector<std::string> args;
        const char* last;
    };
    const row_t rows[] = {
        {"no address", {"--address="}, "0x0b"},
        {"long host", {"--address=" + std::string(4096, 'h')}, "0x0b"},
        {"query to nobody", {"--type=2", "--address=127.0.0.1:1"}, "0x01 0"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = row.args;
        args.push_back("--timeout=30000");
        frontend_t fe(a, args);
        EXPECT_TRUE(fe.until(row.last)) << fe.seen() << a.trace.contents();
        (void)fe.until("closed", 2000);
        EXPECT_EQ(fe.count("0x0b"), 1u) << fe.seen();
        EXPECT_EQ(fe.count("0x14"), 0u) << "nothing was connected";
        (void)::test::wait_until([&] { return a.hub().session_count() == 0; });
        EXPECT_EQ(a.hub().session_count(), 0u);
    }
}

// A requester that closes its channel during a wait ends the record
// through the common event handler: during the authentication and in the
// wake loop.
TEST(outgoing_session, a_requester_that_leaves_ends_the_record) {
    relay::test::relay_runner_t relay;
    add_offline_peer(relay);
    served_t b(with_password);
    served_t a(at_relay(relay, 3, false));
    ASSERT_NE(client_id(a), 0u);
    {
        frontend_t fe(a, {by_ip(b), "--close-on=0x09"});
        EXPECT_TRUE(fe.until("0x09")) << fe.seen();
        EXPECT_EQ(fe.wait(), 0);
    }
    (void)::test::wait_until([&] { return a.hub().session_count() == 0; });
    EXPECT_EQ(a.hub().session_count(), 0u) << a.trace.contents();
    {
        frontend_t fe(
            a, {"--address=" + std::to_string(offline_peer), "--wake", "--close-on=0x2d 0 21"});
        EXPECT_TRUE(fe.until("0x2d 0 21")) << fe.seen();
        EXPECT_EQ(fe.wait(), 0);
    }
    (void)::test::wait_until([&] { return a.hub().session_count() == 0; });
    EXPECT_EQ(a.hub().session_count(), 0u) << a.trace.contents();
}

// In accept mode (a switch of sides) the stand-in front end waits for the
// service's channel like a backend; announced, it sends its identity and
// gets ready. The test's process is the registered service here.
TEST(outgoing_session, the_stand_in_front_end_takes_a_channel_in_accept_mode) {
    served_t a;
    frontend_t fe(a, {"--accept", "--timeout=10000", "--close-on=0x01"});
    ASSERT_TRUE(fe.until("listening")) << fe.seen();
    std::vector<uint8_t> types;
    vexnet::test::run_in_fiber([&](fiber::scheduler_t&) {
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open_existing(a.prefix(), false));
        const base::process_handle_t target =
            space.find_process(ipc::process_kind_t::frontend, ipc::any_session);
        ASSERT_GT(target.pid, 0);
        ipc::ipc_stream_ref_t stream(new ipc::ipc_stream_t(vexnet::framing_u32));
        stream->connect(space, base::process_handle_from_pid(getpid()), target);
        ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(stream.get(), true));
        install_wrappers<ipc::ipc_session_request_pkt_t, ipc::ipc_recording_outgoing_pkt_t>(
            *socket);
        (void)socket->send(ipc::ipc_session_info_pkt_t());
        fiber::timer_t limit;
        limit.start(10000);
        while (types.size() < 2) {
            fiber::msg_ref_t m = fiber::receive(false);
            if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit) ||
                fiber::msg_as_from<vexnet::close_msg_t>(m, stream.get()))
                break;
            if (fiber::msg_ref_t p = socket->on_message(m)) {
                if (packet_from<ipc::ipc_session_request_pkt_t>(socket.get(), p))
                    types.push_back(0x00);
                else if (packet_from<ipc::ipc_recording_outgoing_pkt_t>(socket.get(), p))
                    types.push_back(0x04);
            }
        }
        socket->unbind();
        stream->close();
    });
    EXPECT_TRUE(fe.until("0x01")) << fe.seen();
    EXPECT_NE(fe.seen().find("attached"), std::string::npos) << fe.seen();
    EXPECT_EQ(types, (std::vector<uint8_t>{0x00, 0x04}));
}

// A peer the relay knows but that is not online is reported offline; when
// it comes online during the wake loop (timers scaled), the loop connects
// again and the session runs.
TEST(outgoing_session, a_peer_that_comes_online_during_the_wake_loop_is_connected) {
    relay::test::relay_runner_t relay;
    uint32_t id = 0;
    {
        served_t first(at_relay(relay, 2, true));
        id = client_id(first);
    }
    ASSERT_NE(id, 0u);
    served_t a(at_relay(relay, 3, false));
    ASSERT_NE(client_id(a), 0u);
    make_wakeable(relay, id, client_id(a));
    set_outgoing_wait_divisor(5);
    frontend_t fe(a, {"--address=" + std::to_string(id), "--wake",
                      std::string("--password=") + password, "--timeout=30000"});
    EXPECT_TRUE(fe.until("0x2d 0 12 " + std::to_string(id))) << fe.seen() << a.trace.contents();
    EXPECT_TRUE(fe.until("0x2d 0 21")) << fe.seen();
    served_t b(at_relay(relay, 2, true));
    EXPECT_EQ(client_id(b), id) << "the same certificate, the same client ID";
    EXPECT_TRUE(fe.until("0x01")) << fe.seen() << b.trace.contents();
    set_outgoing_wait_divisor(1);
    EXPECT_EQ(fe.count("0x2d 0 12"), 1u) << fe.seen();
}

// A front end that drains its channel slowly while B's backend sends it
// 60 KiB records as fast as they come: flow control holds the rest, and
// every record arrives, whole and in order.
TEST(outgoing_session, a_slow_front_end_loses_nothing) {
    served_t b(with_password);
    served_t a;
    frontend_t fe(a, {by_ip(b), std::string("--password=") + password, "--chat=200",
                      "--records=200", "--record-size=61440", "--slow=3"});
    ASSERT_TRUE(fe.until("record 1b 5 61440 199", 120000)) << fe.seen().substr(0, 4000);
    EXPECT_EQ(fe.count("record 1b 5 61440 "), 200u);
    EXPECT_EQ(fe.count("out of order"), 0u) << fe.seen().substr(0, 4000);
    EXPECT_EQ(fe.wait(), 0);
}

// A thousand chat records from the front end come back from B's backend
// complete and in order, through both services.
TEST(outgoing_session, a_thousand_records_arrive_complete_and_in_order) {
    served_t b(with_password);
    served_t a;
    frontend_t fe(
        a, {by_ip(b), std::string("--password=") + password, "--chat=1000", "--records=1000"});
    ASSERT_TRUE(fe.until("record 1b 5 5 999", 60000)) << fe.seen().substr(0, 4000);
    uint32_t expected = 0;
    bool in_order = true;
    std::istringstream lines(fe.seen());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("record 1b 5 5 ", 0) != 0)
            continue;
        in_order = in_order && std::stoul(line.substr(14)) == expected;
        ++expected;
    }
    EXPECT_EQ(expected, 1000u);
    EXPECT_TRUE(in_order);
}

// A seven-character code is a wrong code: B does not admit, and after its
// attempts the front end hears (5, 3).
TEST(outgoing_session, a_seven_character_code_is_wrong) {
    const char* key = "0102030405060708090a0b0c0d0e0f";
    served_t b([&](app::config_store_t& store) {
        with_password(store);
        EXPECT_TRUE(
            store.set_text(app::config_layer_system, "qx.features.two_factor_auth", "true"));
        EXPECT_TRUE(store.set_text(app::config_layer_service, "qx.vexnet.two_factor_key", key));
    });
    served_t a;
    frontend_t fe(
        a, {by_ip(b), std::string("--password=") + password, "--code=1234567", "--timeout=8000"});
    EXPECT_TRUE(fe.until("0x0b")) << fe.seen() << a.trace.contents();
    EXPECT_EQ(fe.count("0x01"), 0u) << fe.seen();
    EXPECT_EQ(fe.count("0x0b 5 3"), 1u) << fe.seen();
}

}  // namespace
}  // namespace service
