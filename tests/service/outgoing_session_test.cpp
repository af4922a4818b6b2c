// Outgoing sessions of a local process: the stand-in front end (its own
// program, with its own proofs and codes) asks an in-process service A
// for a session; A dials an in-process service B by IP, relays B's
// challenge and the front end's answer, and runs the session, whose
// records B's stand-in backend echoes.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "relay/relay_server.h"
#include "service/profile_store.h"
#include "service/service_session.h"
#include "service/two_factor.h"
#include "tests/relay/relay_fixture.h"
#include "tests/service/served_service.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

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
    bool until(const std::string& prefix, int ms = 20000) {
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
    for (int i = 0; i < 1000; ++i) {
        const std::string id = served.get("qx.vexnet.id");
        if (served.get("qx.vexnet.relay.state") == "2" && !id.empty() && id != "0")
            return uint32_t(std::stoul(id));
        pause_ms(10);
    }
    return 0;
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

// By IP with the access password: A announces the session once B admits
// the front end's proof, and the chat records go both ways.
TEST(outgoing_session, by_ip_the_password_road_runs_the_session) {
    served_t b(with_password);
    served_t a;
    frontend_t fe(a, {by_ip(b), std::string("--password=") + password, "--chat=3", "--records=3"});
    ASSERT_TRUE(fe.until("0x01")) << fe.seen() << a.trace.contents();
    EXPECT_TRUE(fe.until("record 1b 5 5 2")) << fe.seen() << b.trace.contents();
    EXPECT_EQ(fe.wait(), 0);
    const std::string seen = fe.seen();
    EXPECT_NE(seen.find("0x14 0\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("0x14 1\n0x09 0\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("0x01 6\n"), std::string::npos) << seen;
    // Both services share the process's trace folder: the last one set it.
    EXPECT_NE((a.trace_file() + b.trace_file()).find("Passwd"), std::string::npos);
    for (int i = 0; i < 500 && a.hub().session_count() != 0; ++i)
        pause_ms(10);
    EXPECT_EQ(a.hub().session_count(), 0u) << "the record left with the requester";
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
        EXPECT_EQ(a.trace.contains("waking"), row.relay_code != 0) << a.trace.contents();
        for (int i = 0; i < 500 && a.hub().session_count() != 0; ++i)
            pause_ms(10);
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

}  // namespace
}  // namespace service
