// tests/frontend/session/frontend_service_actions_test.cpp: what the service carries out for the session (frontend_service_actions_t) through the controller.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using frontend_service_actions_test = frontend_session_test;

// Service commands with their usage events: switching sides recorded once,
// recording only while allowed, elevation with its texts, Wake-on-LAN,
// the message state and the service text.
TEST_F(frontend_service_actions_test, service_commands_and_their_usage_events) {
    running();
    controller->window_delegate().request_switch_sides();
    controller->window_delegate().request_switch_sides();
    EXPECT_TRUE(controller->service_actions().start_recording());
    controller->service_actions().stop_recording();
    controller->window_delegate().request_elevation_with("jane", "secret");
    controller->service_actions().send_wake_on_lan();
    controller->service_actions().send_message_state(1, 2);
    controller->service_actions().send_service_text("hello");
    ASSERT_TRUE(journal.wait_for("service command 15 0 ||hello"));
    ASSERT_TRUE(journal.wait_for("service message 1 2"));
    ASSERT_TRUE(journal.wait_for("service wake"));
    EXPECT_EQ(journal.count("service command 0 "), 2u);
    EXPECT_EQ(journal.count("service command 10 "), 1u);
    EXPECT_EQ(journal.count("service command 11 "), 1u);
    EXPECT_EQ(journal.count("service command 6 0 jane|secret|"), 1u);
    EXPECT_EQ(journal.count("usage 259 switch_sides"), 1u);
    EXPECT_EQ(journal.count("usage 259 recording state=start"), 1u);
    EXPECT_EQ(journal.count("usage 259 recording state=stop"), 1u);
    EXPECT_EQ(journal.count("usage 259 wol"), 1u);

    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.features.sess_record", "false"));
    EXPECT_FALSE(controller->service_actions().start_recording());
    controller->service_actions().send_service_text("marker");
    ASSERT_TRUE(journal.wait_for("service command 15 0 ||marker"));
    EXPECT_EQ(journal.count("service command 10 "), 1u);
    EXPECT_EQ(journal.count("usage 259 recording state=start"), 1u);
}

// A restart first asks the service for a volatile token; the token
// arriving sends the restart in the mode asked for, with the log-in
// credentials once for mode 3. Unknown modes send nothing.
TEST_F(frontend_service_actions_test, a_remote_restart_asks_for_a_token_then_restarts) {
    running();
    EXPECT_FALSE(controller->service_actions().request_remote_restart_as(0, base::string_t(),
                                                                         base::string_t()));
    EXPECT_FALSE(controller->service_actions().request_remote_restart_as(4, base::string_t(),
                                                                         base::string_t()));
    const struct {
        uint32_t mode;
        const char* user;
        const char* password;
        const char* restart;
    } cases[] = {
        {1, "", "", "service restart 1 |"},
        {2, "", "", "service restart 2 |"},
        {3, "jane", "Pass-Word-9", "service restart 4 jane|Pass-Word-9"},
    };
    uint8_t token = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        journal.clear();
        if (c.mode == 3)
            EXPECT_TRUE(controller->service_actions().request_remote_restart_as(c.mode, c.user,
                                                                                c.password));
        else
            controller->window_delegate().restart_remote(c.mode);
        ASSERT_TRUE(journal.wait_for("service restart 0 |"));
        service->send(ipc::ipc_auth_pkt_t(1, hex("70ca"), run(token++, 4)));
        ASSERT_TRUE(journal.wait_for("service restart ", 2));
        EXPECT_EQ(journal.count(c.restart), 1u) << ::testing::PrintToString(journal.lines());
    }
    // The credentials went with the restart and are not kept: a second
    // token restarts without them.
    journal.clear();
    service->send(ipc::ipc_auth_pkt_t(1, hex("70ca"), run(token, 4)));
    ASSERT_TRUE(journal.wait_for("service restart "));
    EXPECT_EQ(journal.count("service restart 4 |"), 1u)
        << ::testing::PrintToString(journal.lines());
}

// The start tells the service whether to record this session at once and
// where: the automatic start needs recording allowed, the outgoing
// automatic start chosen and a peer that is not an iOS device refusing it;
// the folder is the user's own unless the settings name one.
TEST_F(frontend_service_actions_test, the_start_sends_the_recording_wishes) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings;
        uint16_t os_kind;
        uint64_t caps;
        const char* sent;
    } cases[] = {
        {"defaults", {}, 2, 0, "service recording 0 /home/u/recordings"},
        {"automatic start",
         {{"qx.recording.auto_start.outgoing", "1"}},
         2,
         0,
         "service recording 1 /home/u/recordings"},
        {"a folder of the settings",
         {{"qx.recording.auto_start.outgoing", "1"},
          {"qx.recording.path_cfg", "2"},
          {"qx.recording.path", "/srv/rec"}},
         2,
         0,
         "service recording 1 /srv/rec"},
        {"recording not allowed",
         {{"qx.recording.auto_start.outgoing", "1"}, {"qx.features.sess_record", "false"}},
         2,
         0,
         "service recording 0 /home/u/recordings"},
        {"an iOS peer refusing it",
         {{"qx.recording.auto_start.outgoing", "1"}},
         5,
         1ull << 31,
         "service recording 0 /home/u/recordings"},
        {"an iOS peer without the refusal",
         {{"qx.recording.auto_start.outgoing", "1"}},
         5,
         0,
         "service recording 1 /home/u/recordings"},
        {"no number",
         {{"qx.recording.auto_start.outgoing", "yes"}},
         2,
         0,
         "service recording 0 /home/u/recordings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        destroy();
        journal.clear();
        for (const char* key : {"qx.recording.auto_start.outgoing", "qx.recording.path_cfg",
                                "qx.recording.path", "qx.features.sess_record"})
            (void)app.store_.unset_in(app::config_layer_user, key);
        for (const auto& [key, value] : c.settings)
            ASSERT_TRUE(app.store_.set_text(app::config_layer_user, key, value));
        make(request());
        start();
        run_session(c.caps, 7, 0, c.os_kind);
        ASSERT_TRUE(journal.wait_for("service recording"));
        EXPECT_EQ(journal.count(c.sent), 1u) << ::testing::PrintToString(journal.lines());
    }
}

// A restart given up drops the volatile token it stored, so no later
// session logs in with it; a restart that ends with the peer back keeps it
// for the new session.
TEST_F(frontend_service_actions_test, a_given_up_restart_drops_its_volatile_token) {
    for (const bool given_up : {true, false}) {
        SCOPED_TRACE(given_up);
        running();
        controller->window_delegate().restart_remote(1);
        ASSERT_TRUE(journal.wait_for("service restart 0 |"));
        service->send(ipc::ipc_auth_pkt_t(1, hex("70ca"), hex("a1b2")));
        ASSERT_TRUE(journal.wait_for("service restart 1 |"));
        ASSERT_EQ(user_text("qx.vexnet.connect_volatile_tokens"), "a1b2:70ca");
        service->send(ipc::ipc_pkt_14_t(10));
        ASSERT_TRUE(::test::wait_until([&] { return controller->restart_watch().watched(); }));
        if (given_up)
            controller->disconnect(true, true);
        else
            ASSERT_TRUE(app.watch().report(1, 7));
        ASSERT_TRUE(journal.wait_for("app release"));
        EXPECT_EQ(user_text("qx.vexnet.connect_volatile_tokens").find("a1b2") != std::string::npos,
                  !given_up);
        destroy();
        journal.clear();
    }
}

// The desktop sessions of the peer's computer: a user typed behind the
// address is chosen by itself at the first report that asks for a choice,
// once; every other report goes to the window's choice. An address
// without a user part never names one, however it was written.
TEST_F(frontend_service_actions_test,
       a_typed_user_is_chosen_once_and_other_lists_reach_the_window) {
    using pkt_t = ipc::ipc_terminal_session_pkt_t;
    const struct {
        const char* typed;
        int32_t np;
        std::vector<uint32_t> kinds;
        std::vector<std::string> seen;
    } cases[] = {
        {"123456789/jane", 0, {3, 3}, {"service terminal 4 jane|| 1", "window terminal"}},
        {"123456789/office\\jane", 0, {3}, {"service terminal 4 jane|office| 1"}},
        {"123456789/a/b/jane", 0, {3}, {"service terminal 4 jane|a/b| 1"}},
        {"123456789/jane", 0, {1, 3}, {"window terminal", "service terminal 4 jane|| 1"}},
        {"123456789/jane/np", 1, {3}, {"service terminal 4 jane|| 1"}},
        {"123456789/np", 1, {3}, {"window terminal"}},
        {"123456789", 0, {3}, {"window terminal"}},
        {"123 456 789", 0, {3}, {"window terminal"}},
        {"", 0, {3}, {"window terminal"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        connect_request_t r = request();
        r.typed_address = c.typed;
        r.np_flag = c.np;
        make(r);
        start();
        journal.clear();
        for (uint32_t kind : c.kinds) {
            pkt_t report(kind, 2, 0);
            report.sessions = {{1, "jane", "", 0}, {2, "bob", "", 0}};
            service->send(report);
        }
        ASSERT_TRUE(::test::wait_until([&] {
            return journal.count("service terminal") + journal.count("window terminal") >=
                   c.seen.size();
        }));
        // The service and the window hear on different threads: what each
        // heard counts, not the order between them.
        std::vector<std::string> seen;
        for (const std::string& l : journal.lines())
            if (l.rfind("service terminal", 0) == 0 || l == "window terminal")
                seen.push_back(l);
        std::vector<std::string> expected = c.seen;
        std::sort(seen.begin(), seen.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected);
        destroy();
    }
}

// The window's choice and the list request go to the service with the
// session's channels; a recording asks nothing.
TEST_F(frontend_service_actions_test,
       the_desktop_session_choice_and_list_request_reach_the_service) {
    make(request(5));
    start();
    controller->window_delegate().choose_terminal_session("office/bob", "pw");
    controller->window_delegate().choose_terminal_session("", "");
    ASSERT_TRUE(controller->service_actions().request_terminal_sessions());
    ASSERT_TRUE(journal.wait_for("service terminal 2"));
    std::vector<std::string> sent;
    for (const std::string& l : journal.lines())
        if (l.rfind("service terminal", 0) == 0)
            sent.push_back(l);
    EXPECT_EQ(sent,
              (std::vector<std::string>{"service terminal 4 bob|office|pw 5",
                                        "service terminal 4 || 5", "service terminal 2 || 5"}));
    destroy();

    journal.clear();
    connect_request_t r = request(1);
    r.recording = "/records/one.quenlix";
    make(r);
    start();
    controller->window_delegate().choose_terminal_session("bob", "");
    EXPECT_FALSE(controller->service_actions().request_terminal_sessions());
    controller->service_actions().send_service_text("marker");
    ASSERT_TRUE(journal.wait_for("service command 15"));
    EXPECT_EQ(journal.count("service terminal"), 0u);
}

}  // namespace
}  // namespace session
