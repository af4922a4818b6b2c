// Incoming sessions through the real network side of an in-process
// service: a viewing side with its own connection manager opens a virtual
// socket by IP on loopback, sends its session request and speaks the
// admission packets; the service's configuration is a layered store over
// files of a temporary folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "app/launcher.h"
#include "app/roles/roles.h"
#include "base/text/encoding.h"
#include "base/time/clock.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/option_packets.h"
#include "prot/session_frame.h"
#include "prot/setup_packets.h"
#include "service/admission/access_password.h"
#include "service/admission/admission_msgs.h"
#include "service/admission/login_throttle.h"
#include "service/admission/profile_store.h"
#include "service/admission/session_auth.h"
#include "service/admission/two_factor.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "service/hub/service.h"
#include "service/platform/trace_files.h"
#include "service/sessions/backend_control.h"
#include "service/sessions/service_session.h"
#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/vsock_fixture.h"
#include "vexnet/blob_msg.h"
#include "vexnet/send_queue.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::password;
using viewing::prove;
using viewing::request;
using viewing::same_record;
using viewing::viewer_t;

// Each refusing gate answers with its end code, and no record stays.
TEST(incoming_session, refusing_gates_send_their_end_code_and_keep_no_record) {
    struct row_t {
        const char* what;
        const char* key;
        const char* value;
        const char* restore;
        uint32_t low, high;
        int code;
    } rows[] = {
        {"logon off", "qx.security.login_enabled", "false", "true", 1, 4, 7},
        {"logon unreadable", "qx.security.login_enabled", "maybe", "true", 1, 4, 7},
        {"accept off", "qx.features.accept", "false", "true", 1, 4, 7},
        {"no common level", "", "", "", 5, 6, 5},
    };
    served_t served;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        if (*row.key)
            served.set(row.key, row.value);
        as_viewer([&] {
            viewer_t v(served.port());
            ASSERT_TRUE(v.open(request(77, row.low, row.high)));
            EXPECT_EQ(v.end_code(), row.code) << served.trace.contents();
        });
        if (*row.key)
            served.set(row.key, row.restore);
        EXPECT_EQ(served.hub().session_count(), 0u);
    }
}

// The start refuses what neither road admits: interactive access only
// with a front end (none runs) gives 8, no interactive access and no
// password gives 7; a file-manager-only request with the file manager off
// gets its own end code.
TEST(incoming_session, the_start_refuses_what_no_road_admits) {
    struct row_t {
        const char* what;
        const char* interactive_access;
        uint64_t channels;
        int code;
    } rows[] = {
        {"no front end", "1", 1, 8},
        {"no interactive access, no password", "2", 1, 7},
        {"file manager off", "2", 2, 30},
    };
    served_t served([](app::config_store_t& store) {
        EXPECT_TRUE(store.set_text(app::config_layer_system, "qx.features.file_manager", "false"));
    });
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        served.set("qx.security.interactive_access", row.interactive_access);
        as_viewer([&] {
            viewer_t v(served.port());
            ASSERT_TRUE(v.open(request(49, 1, 4, row.channels)));
            EXPECT_EQ(v.end_code(), row.code) << served.trace.contents();
        });
    }
}

// Without qx.security.login_enabled a fresh installation refuses.
TEST(incoming_session, an_absent_login_switch_refuses) {
    served_t served(
        [](app::config_store_t& store) { (void)store.unset("qx.security.login_enabled"); });
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(5)));
        EXPECT_EQ(v.end_code(), 7);
    });
    EXPECT_TRUE(served.trace.contains("login is off")) << served.trace.contents();
}

// A proof recorded from one admitted session and replayed in the next,
// under a fresh nonce, is a wrong proof: the next challenge follows.
TEST(incoming_session, a_replayed_proof_is_wrong) {
    served_t served(with_password);
    base::shared_buffer_t recorded;
    const uint8_t cn[8] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
    const base::shared_buffer_t client_nonce = base::shared_buffer_t::from_bytes(cn, 8);
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(33)));
        auto challenge = v.next<prot::sess_pkt_03_t>();
        ASSERT_TRUE(challenge);
        const base::shared_buffer_t digest = password_digest(
            password, base::shared_buffer_t::from_bytes(challenge->second.data(), 16));
        recorded = password_proof(digest, challenge->first, client_nonce);
        v.send(prot::sess_pkt_04_t(client_nonce, recorded, false));
        EXPECT_TRUE(v.next<sess_raw_05_t>()) << served.trace.contents();
    });
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(34)));
        ASSERT_TRUE(v.next<prot::sess_pkt_03_t>());
        v.send(prot::sess_pkt_04_t(client_nonce, recorded, false));
        EXPECT_TRUE(v.next<prot::sess_pkt_03_t>(5000)) << "a second challenge, no admission";
    });
}

// A peer that sits at the password challenge is ended after the answer
// time (here a hundredth of it), the backend told of a time-out; a wrong
// proof brings a fresh challenge with a wait of its own.
TEST(incoming_session, a_peer_silent_at_the_challenge_is_ended) {
    fast_backend_waits_t fast;
    served_t served(with_password);
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(36)));
        ASSERT_TRUE(prove(v, "not it", nullptr));
        ASSERT_TRUE(v.next<prot::sess_pkt_03_t>()) << "the next challenge";
        EXPECT_EQ(v.end_code(), int(desk_rt_quit.code())) << served.trace.contents();
    });
    EXPECT_TRUE(served.trace.contains("did not answer the password challenge in 600 ms"))
        << served.trace.contents();
}

// A forwarded item for the peer (IPC 0x03 of kind 0) to the running session.
void forward_to_session(service_t& hub, const std::vector<uint8_t>& bytes, uint8_t channel) {
    ASSERT_EQ(hub.sessions.size(), 1u);
    prot::session_frame_pkt_t* item = new prot::session_frame_pkt_t;
    item->payload = base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(bytes.size()));
    item->send_class = channel;
    item->channel = 0xffffffff;  // the session, as the hub read it
    fiber::post(hub.sessions[0]->session_fiber(),
                fiber::msg_ref_t(new admission::forward_msg_t(item)));
}

// The access password admits; the stand-in backend is started and attached
// (the peer gets its capability words as 0x20), the session runs: records
// reach the backend and come back byte for byte, and clipboard content
// for the peer passes only once the peer switched the clipboard on.
TEST(incoming_session, an_admitted_session_runs_through_its_backend) {
    served_t served(with_password);
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(41)));
        bool accepted = false;
        ASSERT_TRUE(prove(v, password, &accepted));
        ASSERT_TRUE(accepted) << served.trace.contents();
        auto backend = v.next<ipc::session_peer_features_pkt_t>();
        ASSERT_TRUE(backend) << served.trace.contents();
        EXPECT_TRUE(backend->caps.has_bit(50)) << "the backend's words, not the service's";
        const std::vector<uint8_t> record{0x42, 1, 2, 3, 0xff};
        v.send_raw(record.data(), uint32_t(record.size()), 5);
        EXPECT_TRUE(same_record(v.next_record(), record, 5)) << served.trace.contents();

        const std::vector<uint8_t> clip{0x11, 'h', 'i'};
        forward_to_session(served.hub(), clip, 4);
        v.send_raw(record.data(), uint32_t(record.size()), 5);
        auto first = v.next_record();
        EXPECT_TRUE(same_record(first, record, 5)) << "the clipboard packet was dropped";
        v.send(prot::sess_feature_state_pkt_t(3, 11));
        v.send_raw(record.data(), uint32_t(record.size()), 5);
        EXPECT_TRUE(same_record(v.next_record(), record, 5));
        forward_to_session(served.hub(), clip, 4);
        EXPECT_TRUE(same_record(v.next_record(), clip, 4)) << served.trace.contents();

        // The peer's end reaches the session, which goes.
        v.send(prot::sess_end_pkt_t(desk_rt_user_close));
        // The viewer's queue sends while this fiber waits.
        EXPECT_TRUE(::test::fiber_wait_until([&] { return served.hub().session_count() == 0; }));
    });
    EXPECT_EQ(served.hub().session_count(), 0u) << served.trace.contents();
    EXPECT_TRUE(served.trace.contains("the peer ends the session: desk_rt_user_close"))
        << served.trace.contents();
    // The session's end is the peer's reason, not an unknown result.
    EXPECT_TRUE(served.trace.contains("ended: desk_rt_user_close")) << served.trace.contents();
    EXPECT_FALSE(served.trace.contains("ended: result_unknown")) << served.trace.contents();
    EXPECT_NE(served.trace_file().find("Passwd"), std::string::npos) << served.trace_file();
    EXPECT_TRUE(served.trace.contains("standin: admitted by _default") ||
                served.trace.contains("admitted with outcome 9"));
}

// With interactive access and no password the backend starts first and the
// local user's decision (IPC 0x01) admits with outcome 8.
TEST(incoming_session, the_local_user_admits_on_the_interactive_road) {
    setenv("QX_STANDIN_MODE", "accept", 1);
    served_t served([](app::config_store_t& store) {
        EXPECT_TRUE(
            store.set_text(app::config_layer_system, "qx.security.interactive_access", "0"));
    });
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(42)));
        EXPECT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
        EXPECT_TRUE(v.next<prot::sess_hello_reply_pkt_t>());
        EXPECT_TRUE(v.next<sess_raw_05_t>()) << served.trace.contents();
    });
    unsetenv("QX_STANDIN_MODE");
    (void)::test::wait_until([&] { return served.trace_file().find("User") != std::string::npos; });
    EXPECT_NE(served.trace_file().find("User"), std::string::npos) << served.trace_file();
}

// While the local user decides, chat (0x1b) passes between the peer and
// the accept window both ways; other records wait for the admission.
TEST(incoming_session, chat_passes_before_the_local_user_admits) {
    setenv("QX_STANDIN_MODE", "chat", 1);
    served_t served([](app::config_store_t& store) {
        EXPECT_TRUE(
            store.set_text(app::config_layer_system, "qx.security.interactive_access", "0"));
    });
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(43)));
        ASSERT_TRUE(v.next<prot::sess_hello_reply_pkt_t>()) << served.trace.contents();
        const std::vector<uint8_t> waits{0x42, 1};
        v.send_raw(waits.data(), uint32_t(waits.size()), 4);
        const std::vector<uint8_t> chat{0x1b, 'h', 'i'};
        v.send_raw(chat.data(), uint32_t(chat.size()), 4);
        // The chat echo and the admission in either order (two channels),
        // then the echo of the record that waited for the admission.
        std::vector<std::string> got = v.collect(3);
        ASSERT_EQ(got.size(), 3u) << served.trace.contents();
        EXPECT_EQ(got[2], std::string("\x42\x01", 2)) << "put aside until admitted";
        got.pop_back();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::string>{"\x1bhi", "#5"}));
    });
    unsetenv("QX_STANDIN_MODE");
}

// With a two-factor key and a peer that can answer (capability bit 29),
// the right password is followed by the code request; a wrong code asks
// again, the current code admits.
TEST(incoming_session, two_factor_codes_follow_the_password) {
    const base::shared_buffer_t key = base::from_hex(test_two_factor_key);
    served_t served(with_two_factor);
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(36)));
        ASSERT_TRUE(prove(v, password, nullptr));
        ASSERT_TRUE(v.next<sess_raw_4a_t>()) << served.trace.contents();
        v.send(prot::sess_pkt_4b_t("000000"));
        EXPECT_FALSE(v.next<sess_raw_05_t>(1000)) << "a wrong code does not admit";
        std::vector<base::string_t> codes;
        for (const base::string_t& code : totp_codes(key, base::now_us()))
            codes.push_back(code);
        ASSERT_EQ(codes.size(), 3u);
        v.send(prot::sess_pkt_4b_t(codes[1]));
        EXPECT_TRUE(v.next<sess_raw_05_t>()) << served.trace.contents();
    });
    EXPECT_TRUE(served.trace.contains("admitted with outcome 11")) << served.trace.contents();
}

// The local user ends a running session (the backend's result (5, 4)):
// the peer's volatile token goes with it.
TEST(incoming_session, a_session_the_local_user_ends_forgets_the_volatile_token) {
    served_t served(with_password);
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(47)));
        bool accepted = false;
        ASSERT_TRUE(prove(v, password, &accepted));
        ASSERT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
        const std::string mine = v.manager()->fingerprint_text().c_str();
        ASSERT_FALSE(mine.empty());
        const base::config_pairs_t tokens{{mine.c_str(), "00112233"}, {"abcdef", "44556677"}};
        served.set("qx.vexnet.accept_volatile_tokens", base::config_list_format(tokens).c_str(),
                   app::config_layer_service);
        const std::vector<uint8_t> end{0x44};
        v.send_raw(end.data(), 1, 5);
        EXPECT_EQ(v.end_code(), 4) << served.trace.contents();
        EXPECT_EQ(served.get("qx.vexnet.accept_volatile_tokens").find(mine), std::string::npos)
            << served.get("qx.vexnet.accept_volatile_tokens");
        EXPECT_NE(served.get("qx.vexnet.accept_volatile_tokens").find("abcdef"), std::string::npos)
            << "another peer's token stays";
    });
}

// The backend's feature reports after the one that ends the series (kind
// 2) are still handled while the attachment waits for its capability
// words: the later record is the one the next question is answered with.
TEST(incoming_session, feature_reports_after_the_series_are_still_handled) {
    ::test::temp_dir_t folder;
    const std::string backend_log = folder.file("standin.log");
    setenv("QX_STANDIN_LOG", backend_log.c_str(), 1);
    setenv("QX_STANDIN_MODE", "late_report", 1);
    served_t served(with_password);
    as_viewer([&] {
        viewer_t v(served.port());
        admit(served, v, 49);
    });
    unsetenv("QX_STANDIN_MODE");
    unsetenv("QX_STANDIN_LOG");
    EXPECT_TRUE(::test::wait_for_file_text(backend_log, "profile late"));
    const std::string told = ::test::read_file(backend_log);
    EXPECT_NE(told.find("standin: feature record of profile _default\n"
                        "standin: feature record of profile late"),
              std::string::npos)
        << told;
}

// The local user ends the session before it was admitted: the same result
// (5, 4) leaves the peer's volatile token, as there is no running session.
TEST(incoming_session, a_session_rejected_before_admission_keeps_the_volatile_token) {
    setenv("QX_STANDIN_MODE", "reject", 1);
    served_t served([](app::config_store_t& store) {
        EXPECT_TRUE(
            store.set_text(app::config_layer_system, "qx.security.interactive_access", "0"));
    });
    std::string mine;
    as_viewer([&] {
        viewer_t v(served.port());
        mine = v.manager()->fingerprint_text().c_str();
        ASSERT_FALSE(mine.empty());
        const base::config_pairs_t tokens{{mine.c_str(), "00112233"}};
        served.set("qx.vexnet.accept_volatile_tokens", base::config_list_format(tokens).c_str(),
                   app::config_layer_service);
        ASSERT_TRUE(v.open(request(48)));
        EXPECT_EQ(v.end_code(), 4) << served.trace.contents();
    });
    unsetenv("QX_STANDIN_MODE");
    ASSERT_FALSE(mine.empty());
    EXPECT_NE(served.get("qx.vexnet.accept_volatile_tokens").find(mine), std::string::npos)
        << served.trace.contents();
}

// The local user denies the request in the accept window (the backend's
// (5, 6)): a refusal like a wrong password, with its "REJECTED" trace line
// and a failure counted for the peer, also when the user is quicker than
// the backend's announcement of its capabilities.
TEST(incoming_session, a_request_the_local_user_denies_is_traced_and_counted) {
    for (const char* mode : {"deny", "deny_early"}) {
        SCOPED_TRACE(mode);
        setenv("QX_STANDIN_MODE", mode, 1);
        served_t served([](app::config_store_t& store) {
            EXPECT_TRUE(
                store.set_text(app::config_layer_system, "qx.security.interactive_access", "0"));
        });
        as_viewer([&] {
            viewer_t v(served.port());
            ASSERT_TRUE(v.open(request(49)));
            EXPECT_EQ(v.end_code(), 6) << served.trace.contents();
        });
        unsetenv("QX_STANDIN_MODE");
        (void)::test::wait_until(
            [&] { return served.trace_file().find("REJECTED") != std::string::npos; });
        EXPECT_NE(served.trace_file().find("REJECTED"), std::string::npos) << served.trace_file();
        (void)::test::wait_until(
            [&] { return served.hub().admission_throttle.address_failures("127.0.0.1") != 0; });
        EXPECT_EQ(served.hub().admission_throttle.address_failures("127.0.0.1"), 1u)
            << served.trace.contents();
    }
}

// A peer that comes back with the volatile token stored for its
// fingerprint is admitted without a password (outcome 10, a "Token" line);
// a wrong token is refused at once (one attempt).
TEST(incoming_session, a_volatile_token_admits_once_and_a_wrong_one_not) {
    served_t served([](app::config_store_t& store) {
        EXPECT_TRUE(
            store.set_text(app::config_layer_system, "qx.security.interactive_access", "2"));
    });
    ipc::ipc_permissions_pkt_t record;
    record.entries = {{0, 11}, {13, 11}};
    record.profile = base::string_t("_default");
    const base::shared_buffer_t token = base::from_hex("909192939495969798999a9b9c9d9e9f");
    struct row_t {
        const char* what;
        const char* presented;
        int end_code;  // -1: admitted
    } rows[] = {
        {"the stored token", "909192939495969798999a9b9c9d9e9f", -1},
        {"another token", "00000000000000000000000000000000", 3},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        as_viewer([&] {
            viewer_t v(served.port());
            store_volatile_token(served, v.manager()->fingerprint_text().c_str(), token, record);
            ASSERT_TRUE(v.open(request(48)));
            ASSERT_TRUE(v.next<prot::sess_pkt_18_t>()) << served.trace.contents();
            v.send(prot::sess_pkt_1a_t(base::from_hex(row.presented), token_volatile));
            if (row.end_code < 0) {
                EXPECT_TRUE(v.next<sess_raw_05_t>()) << served.trace.contents();
                EXPECT_TRUE(v.next<ipc::session_peer_features_pkt_t>());
            } else {
                EXPECT_EQ(v.end_code(), row.end_code) << served.trace.contents();
            }
        });
    }
    (void)::test::wait_until(
        [&] { return served.trace_file().find("Token") != std::string::npos; });
    EXPECT_NE(served.trace_file().find("Token"), std::string::npos) << served.trace_file();
}

// A backend that cannot run ends the admitted session with code 2.
TEST(incoming_session, an_admitted_session_without_backend_ends_with_2) {
    served_t served(with_password, "/nonexistent/backend");
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(44)));
        bool accepted = false;
        ASSERT_TRUE(prove(v, password, &accepted));
        EXPECT_TRUE(accepted);
        EXPECT_EQ(v.end_code(), 2) << served.trace.contents();
    });
    EXPECT_EQ(served.hub().session_count(), 0u);
}

// qx.session.limit_incoming 1 with one incoming session running refuses
// the next request with 28 before any record is made.
TEST(incoming_session, the_incoming_limit_counts_running_sessions) {
    served_t served([](app::config_store_t& store) {
        with_password(store);
        EXPECT_TRUE(store.set_text(app::config_layer_system, "qx.session.limit_incoming", "1"));
    });
    as_viewer([&] {
        viewer_t first(served.port());
        ASSERT_TRUE(first.open(request(45)));
        bool accepted = false;
        ASSERT_TRUE(prove(first, password, &accepted));
        ASSERT_TRUE(first.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
        viewer_t second(served.port());
        ASSERT_TRUE(second.open(request(46)));
        EXPECT_EQ(second.end_code(), 28) << served.trace.contents();
    });
    ASSERT_TRUE(served.trace.contains("incoming session limit 1 reached"));
    EXPECT_EQ(served.trace.contents().find(
                  "session record for channels deskrt",
                  served.trace.contents().find("incoming session limit 1 reached")),
              std::string::npos)
        << "no record for the refused request";
}

struct step_clock_t : base::clock_source_t {
    int64_t now_us() const override { return now; }
    void advance_s(double s) { now += int64_t(s * 1000000); }
    int64_t now = 5000000;
};

// The service's failure table on `clock` with room for `capacity` clients;
// swapped in before any session request reaches the service.
void throttle_on(served_t& served, const base::clock_source_t* clock, uint32_t capacity) {
    admission_throttle_t* table = &served.hub().admission_throttle;
    std::destroy_at(table);
    std::construct_at(table, clock, capacity);
}

// Three wrong proofs end with code 3; the peer is then throttled (code 12)
// within its wait. By IP it is counted by its address, whatever
// client ID it claims.
TEST(incoming_session, wrong_proofs_fail_and_the_client_waits) {
    step_clock_t clock;  // stands still: the second request is always early
    served_t served(with_password);
    throttle_on(served, &clock, admission_throttle_t::default_capacity);
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(32)));
        for (int attempt = 0; attempt < 3; ++attempt)
            ASSERT_TRUE(prove(v, "wrong", nullptr)) << attempt << served.trace.contents();
        EXPECT_EQ(v.end_code(), 3) << served.trace.contents();
    });
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(32)));
        EXPECT_EQ(v.end_code(), 12) << served.trace.contents();
    });
    EXPECT_EQ(served.hub().admission_throttle.address_failures("127.0.0.1"), 1u);
    EXPECT_EQ(served.hub().admission_throttle.failures(32), 0u) << "a claimed ID is not charged";
    // The source address keeps the wait for a new client ID too.
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(39)));
        EXPECT_EQ(v.end_code(), 12) << served.trace.contents();
    });
    EXPECT_TRUE(served.trace.contains("from 127.0.0.1 failed 1 times")) << served.trace.contents();
}

// Before admission a peer may not make the service hold what it likes:
// records beyond the put-aside cap end the session with 25.
TEST(incoming_session, a_flood_before_admission_ends_with_a_protocol_error) {
    served_t served(with_password);
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(35)));
        ASSERT_TRUE(v.next<prot::sess_pkt_03_t>());
        std::vector<uint8_t> record(1024, 0x42);
        for (uint32_t i = 0; i < 5000; ++i)
            v.send_raw(record.data(), uint32_t(record.size()), uint8_t(i % 11));
        EXPECT_EQ(v.end_code(60000), 25) << served.trace.contents();
    });
    EXPECT_TRUE(served.trace.contains("the peer sent too much before admission"));
    EXPECT_EQ(served.hub().session_count(), 0u);
}

// A first frame that breaks the record rules closes the socket before any
// gate runs and leaves no record.
TEST(incoming_session, a_broken_first_frame_closes_the_socket) {
    struct row_t {
        const char* what;
        std::vector<uint8_t> frame;
    } rows[] = {
        {"channel byte 11", {11, 1, 0x00}},
        // A chunk announced at 128 MiB, above the record cap.
        {"oversize record", {3, 0x80, 0x80, 0x80, 0x40, 0x00}},
        // A 33 KiB frame: above what a peer may send before it is admitted.
        {"frame above the admission cap",
         [] {
             std::vector<uint8_t> frame(33 * 1024);
             frame[0] = 3;
             return frame;
         }()},
    };
    served_t served;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        as_viewer([&] {
            viewer_t v(served.port());
            ASSERT_TRUE(v.connect());
            v.send_frame(row.frame);
            EXPECT_TRUE(v.closed_by_service()) << served.trace.contents();
        });
        EXPECT_EQ(served.hub().session_count(), 0u);
    }
    EXPECT_FALSE(served.trace.contains("session record for"));
}

// Once admitted, a peer's records may take more than the 32 KiB allowed
// before: a 40 KiB record reaches the backend and comes back whole. Its
// type is one the service itself never takes (0x42 would be the VPN's).
TEST(incoming_session, an_admitted_peer_may_send_records_above_the_admission_cap) {
    served_t served(with_password);
    as_viewer([&] {
        viewer_t v(served.port());
        admit(served, v, 62);
        std::vector<uint8_t> record(40 * 1024);
        for (size_t i = 0; i < record.size(); ++i)
            record[i] = uint8_t(i * 7);
        record[0] = 0x7a;
        v.send_raw(record.data(), uint32_t(record.size()), 5);
        EXPECT_TRUE(same_record(v.next_record(), record, 5)) << served.trace.contents();
    });
}

// The backend reports a user switch (5, 10): the peer hears 0x18 kind 2;
// a backend deaf to the stop request is killed after its 20 checks; the
// fixed desktop session never changes, so after 60 polls the session ends
// with the backend's result.
TEST(incoming_session, a_user_switch_without_another_desktop_session_ends_with_its_result) {
    setenv("QX_STANDIN_MODE", "stubborn", 1);
    fast_backend_waits_t fast;
    served_t served(with_password);
    as_viewer([&] {
        viewer_t v(served.port());
        admit(served, v, 61);
        const std::vector<uint8_t> switched{0x45};
        v.send_raw(switched.data(), 1, 5);
        auto notice = v.next<prot::sess_pkt_18_t>();
        ASSERT_TRUE(notice) << served.trace.contents();
        EXPECT_EQ(notice->kind, 2);
        EXPECT_EQ(v.end_code(), 10) << served.trace.contents();
    });
    unsetenv("QX_STANDIN_MODE");
    EXPECT_TRUE(served.trace.contains("did not stop; killing it")) << served.trace.contents();
    EXPECT_TRUE(served.trace.contains("no other desktop session came up after 60 checks"));
    EXPECT_FALSE(served.trace.contains("the backend link ended"))
        << "the replaced link's end is not the session's";
}

// A backend that dies under a running session is replaced in the same
// desktop session; the peer's answer to 0x18 kind 3 decides: kind 4 goes
// on through the new backend, any other kind ends with (5, 2).
TEST(incoming_session, a_backend_that_dies_is_replaced_when_the_peer_agrees) {
    struct row_t {
        uint8_t answer;
        bool goes_on;
    } rows[] = {{4, true}, {5, false}};
    fast_backend_waits_t fast;
    served_t served(with_password);
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.answer);
        as_viewer([&] {
            viewer_t v(served.port());
            admit(served, v, 62 + row.answer);
            const std::vector<uint8_t> die{0x46};
            v.send_raw(die.data(), 1, 5);
            auto lost = v.next<prot::sess_pkt_18_t>();
            ASSERT_TRUE(lost) << served.trace.contents();
            EXPECT_EQ(lost->kind, 2);
            ASSERT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
            auto ask = v.next<prot::sess_pkt_18_t>();
            ASSERT_TRUE(ask) << served.trace.contents();
            EXPECT_EQ(ask->kind, 3);
            v.send(prot::sess_pkt_18_t(row.answer));
            if (!row.goes_on) {
                EXPECT_EQ(v.end_code(), 2) << served.trace.contents();
                return;
            }
            const std::vector<uint8_t> record{0x42, 7, 8};
            v.send_raw(record.data(), uint32_t(record.size()), 5);
            EXPECT_TRUE(same_record(v.next_record(), record, 5)) << served.trace.contents();
            v.send(prot::sess_end_pkt_t(desk_rt_user_close));
            EXPECT_TRUE(
                ::test::fiber_wait_until([&] { return served.hub().session_count() == 0; }));
        });
        EXPECT_EQ(served.hub().session_count(), 0u) << served.trace.contents();
    }
    EXPECT_TRUE(served.trace.contains("the session goes on with backend"));
    EXPECT_TRUE(served.trace.contains("the peer answered the restart with kind 5"));
}

// A peer that asks for a logon token with its password proof gets one
// (0x1a, method 1); in its next session that token alone admits it
// (outcome 10), and the same token with one bit changed does not.
TEST(incoming_session, a_logon_token_from_one_session_admits_the_next) {
    served_t served(with_password);
    base::shared_buffer_t issued;
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(71)));
        auto challenge = v.next<prot::sess_pkt_03_t>();
        ASSERT_TRUE(challenge) << served.trace.contents();
        const base::shared_buffer_t digest = password_digest(
            password, base::shared_buffer_t::from_bytes(challenge->second.data(), 16));
        const base::shared_buffer_t client_nonce = base::from_hex("3031323334353637");
        v.send(prot::sess_pkt_04_t(client_nonce,
                                   password_proof(digest, challenge->first, client_nonce), true));
        auto token = v.next<prot::sess_pkt_1a_t>();
        ASSERT_TRUE(token) << served.trace.contents();
        EXPECT_EQ(token->value, uint32_t(token_logon_issued));
        issued = token->block;
        EXPECT_TRUE(v.next<sess_raw_05_t>());
        v.send(prot::sess_end_pkt_t(desk_rt_user_close));
        EXPECT_TRUE(::test::fiber_wait_until([&] { return served.hub().session_count() == 0; }));
    });
    ASSERT_NE(issued.size(), 0u);
    base::shared_buffer_t tampered =
        base::shared_buffer_t::from_bytes(issued.data(), issued.size());
    tampered.data()[0] ^= 1;
    struct row_t {
        const char* what;
        base::shared_buffer_t presented;
        bool admitted;
    } rows[] = {{"the issued token", issued, true}, {"one bit changed", tampered, false}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        as_viewer([&] {
            viewer_t v(served.port());
            ASSERT_TRUE(v.open(request(72)));
            ASSERT_TRUE(v.next<prot::sess_pkt_03_t>()) << served.trace.contents();
            v.send(prot::sess_pkt_1a_t(row.presented, token_logon));
            EXPECT_EQ(bool(v.next<sess_raw_05_t>(3000)), row.admitted) << served.trace.contents();
        });
        EXPECT_TRUE(::test::wait_until([&] { return served.hub().session_count() == 0; }));
    }
    EXPECT_TRUE(served.trace.contains("admitted with outcome 10")) << served.trace.contents();
}

// A clock that moves only when the test says so.
// A session whose three proofs are all wrong; its end code.
int fail_once(served_t& served, uint32_t client_id) {
    int code = -1;
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(client_id)));
        for (int attempt = 0; attempt < 3; ++attempt)
            ASSERT_TRUE(prove(v, "wrong", nullptr)) << attempt << served.trace.contents();
        code = v.end_code();
    });
    return code;
}

// The end code of a session request that the throttle may refuse.
int refused_with(served_t& served, uint32_t client_id) {
    int code = -1;
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(client_id)));
        code = v.end_code(3000);
    });
    return code;
}

// Twenty failing sessions of one client in a row: the count rises by one
// each time and the next request is refused (12) until exactly the wait of
// the login table has passed since the last failure.
TEST(incoming_session, repeated_failures_wait_as_the_login_table_says) {
    step_clock_t clock;
    served_t served(with_password);
    throttle_on(served, &clock, admission_throttle_t::default_capacity);
    for (uint32_t n = 1; n <= 20; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(fail_once(served, 81), 3) << served.trace.contents();
        EXPECT_EQ(served.hub().admission_throttle.address_failures("127.0.0.1"), n);
        const double wait_s = service::login_throttle_t::wait_s(n);
        clock.advance_s(wait_s - 0.001);
        EXPECT_EQ(refused_with(served, 81), 12);
        clock.advance_s(0.001);
    }
    EXPECT_EQ(service::login_throttle_t::wait_s(20), 86400u);
}

// Peers by IP that claim other client IDs each time are counted by their
// address only: a claimed ID is neither charged (no lock-out of a victim's
// ID) nor a way around the wait.
TEST(incoming_session, peers_by_ip_are_counted_by_address_not_by_claimed_ids) {
    step_clock_t clock;
    served_t served(with_password);
    throttle_on(served, &clock, admission_throttle_t::default_capacity);
    for (uint32_t id = 1000; id < 1003; ++id) {
        ASSERT_EQ(fail_once(served, id), 3) << id << served.trace.contents();
        EXPECT_EQ(refused_with(served, id + 100), 12) << id;
        clock.advance_s(86400);
    }
    const admission_throttle_t& table = served.hub().admission_throttle;
    EXPECT_EQ(table.size(), 0u);
    for (uint32_t id : {1000u, 1001u, 1002u})
        EXPECT_EQ(table.failures(id), 0u) << id;
    EXPECT_EQ(table.address_failures("127.0.0.1"), 3u);
}

// Concurrent requests of one peer: the first that passes the gates counts
// as a failure until it is decided, so the others wait instead of each
// getting a challenge (three guesses apiece); the one challenged is still
// admitted with the right password, which forgets the count.
TEST(incoming_session, concurrent_requests_of_one_peer_get_one_challenge_at_a_time) {
    step_clock_t clock;
    served_t served(with_password);
    throttle_on(served, &clock, admission_throttle_t::default_capacity);
    constexpr int viewers = 8;
    std::atomic<int> challenged{0}, refused{0}, admitted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < viewers; ++i) {
        threads.emplace_back([&, i] {
            as_viewer([&] {
                viewer_t v(served.port());
                ASSERT_TRUE(v.open(request(uint32_t(60 + i % 2))));
                auto challenge = v.next<prot::sess_pkt_03_t>();
                if (!challenge) {
                    ++refused;
                    return;
                }
                ++challenged;
                // Holds its session open until every other one was decided.
                EXPECT_TRUE(
                    ::test::fiber_wait_until([&] { return challenged + refused >= viewers; }));
                const uint8_t cn[8] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
                const base::shared_buffer_t nonce = base::shared_buffer_t::from_bytes(cn, 8);
                const base::shared_buffer_t digest = password_digest(
                    password, base::shared_buffer_t::from_bytes(challenge->second.data(), 16));
                v.send(prot::sess_pkt_04_t(nonce, password_proof(digest, challenge->first, nonce),
                                           false));
                if (v.next<sess_raw_05_t>())
                    ++admitted;
            });
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(challenged, 1) << served.trace.contents();
    EXPECT_EQ(refused, viewers - 1);
    EXPECT_EQ(admitted, 1) << served.trace.contents();
    EXPECT_EQ(served.hub().admission_throttle.address_failures("127.0.0.1"), 0u);
}

// The desktop session's control process (the row the fixture registered),
// greeted by the service, hears 0x6e kind 3 for its desktop session when
// an incoming session there ends.
TEST(incoming_session, the_control_process_hears_that_a_session_ended) {
    served_t served(with_password);
    std::atomic<bool> greeted{false};
    std::atomic<bool> done{false};
    base::ref_ptr_t<ipc::svc_session_notice_pkt_t> notice;
    std::thread control([&] {
        vexnet::test::run_in_fiber([&](fiber::scheduler_t&) {
            ipc::ipc_namespace_t space;
            ASSERT_TRUE(space.open_existing(served.prefix(), false));
            base::process_handle_t own;
            own.pid = getpid();
            own.tag = 4242;
            base::ref_ptr_t<ipc::ipc_stream_t> stream(new ipc::ipc_stream_t(vexnet::framing_u32));
            stream->connect(space, own, space.find_service(served.prefix()));
            base::ref_ptr_t<ipc::ipc_socket_t> socket(new ipc::ipc_socket_t(stream.get(), true));
            install_wrappers<ipc::svc_session_notice_pkt_t>(*socket);
            EXPECT_EQ(socket->send(ipc::ipc_hello_pkt_t()), result_success);
            fiber::timer_t settle, limit;
            settle.start(500);
            limit.start(30000);
            while (fiber::msg_ref_t m = fiber::receive(false)) {
                if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &settle)) {
                    greeted = true;
                    continue;
                }
                if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit) ||
                    fiber::msg_as_from<vexnet::close_msg_t>(m, stream.get()))
                    break;
                if (!fiber::msg_as_from<vexnet::data_msg_t>(m, stream.get()))
                    continue;
                auto p =
                    packet_from<ipc::svc_session_notice_pkt_t>(socket.get(), socket->on_message(m));
                if (p && p->kind == 3) {
                    notice = p;
                    break;
                }
            }
            socket->unbind();
            stream->close();
            done = true;
        });
    });
    (void)::test::wait_until([&] { return greeted.load(); });
    ASSERT_TRUE(greeted);
    as_viewer([&] {
        viewer_t v(served.port());
        admit(served, v, 91);
        v.send(prot::sess_end_pkt_t(desk_rt_user_close));
        EXPECT_TRUE(::test::fiber_wait_until([&] { return served.hub().session_count() == 0; }));
    });
    control.join();
    ASSERT_TRUE(notice) << served.trace.contents();
    EXPECT_EQ(notice->first, uint32_t(getuid())) << "the ended session's desktop session";
}

}  // namespace
}  // namespace service
