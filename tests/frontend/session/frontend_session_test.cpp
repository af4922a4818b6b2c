// tests/frontend/session/frontend_session_test.cpp: the controller's host: the connect and accept roads, the
// authentication, the service's events and results, the close and the
// teardown, the main window's entry and the peer's record.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

TEST_F(frontend_session_test, without_a_service_no_controller_and_no_window) {
    connect_request_t r = request();
    r.service = base::process_handle_t();  // none registered
    make(r, false);
    EXPECT_EQ(failure, "Service connection failed.");
    EXPECT_EQ(controller, nullptr);
    EXPECT_EQ(journal.count("main create"), 0u);
}

TEST_F(frontend_session_test, feature_flags_choose_the_pages) {
    struct case_t {
        int32_t flags;
        std::vector<std::string> pages;
    };
    const case_t cases[] = {{10, {"page -2"}},
                            {125, {"page 0"}},
                            {200, {"page -5"}},
                            {0x83, {"page -2", "page 0", "page -5"}}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.flags);
        journal.clear();
        make(request(c.flags));
        ASSERT_NE(controller, nullptr) << failure;
        std::vector<std::string> pages;
        for (const std::string& l : journal.lines())
            if (l.rfind("page ", 0) == 0)
                pages.push_back(l);
        EXPECT_EQ(pages, c.pages);
        destroy();
    }
}

TEST_F(frontend_session_test, the_request_carries_address_flags_and_identity) {
    connect_request_t r = request(0x85);
    r.np_flag = 1;
    make(r);
    ASSERT_NE(controller, nullptr) << failure;
    start();
    const ipc::ipc_session_request_pkt_t sent = service->request();
    EXPECT_EQ(sent.address.to_string(), r.address.to_string());
    EXPECT_EQ(sent.value, 0x85u);
    EXPECT_EQ(sent.flags, ipc::ipc_session_request_pkt_t::flag_no_direct);
    EXPECT_EQ(sent.identity.number, 111u);
    EXPECT_EQ(sent.account_data.size(), 0u);
    EXPECT_TRUE(journal.wait_for("window attach"));
    destroy();

    // A signed-in user's record travels with the request.
    app.account = base::shared_buffer_t::from_bytes("record", 6);
    journal.clear();
    make(request());
    start();
    EXPECT_TRUE(service->request().account_data.equals(app.account));
}

// The service's authenticator judges what the prompt's answer sends.
TEST_F(frontend_session_test, a_typed_password_answers_the_challenge) {
    service::auth_setup_t setup;
    setup.config = &app.config();
    setup.auth_flags = 0x43;
    setup.profiles = {{"_default", hex(service::test::digest_hex), run(0, 16)}};
    setup.now_us = [] { return uint64_t(59000000); };
    setup.make_nonce = [] { return run(0x10, 8); };
    service::authenticator_t authenticator(setup);
    const auto challenge = authenticator.begin();

    make(request());
    ASSERT_NE(controller, nullptr) << failure;
    start();
    service->send(ipc::ipc_auth_request_pkt_t(0, 4, true, hex("a1b2"), challenge[0].nonce,
                                              challenge[0].salts));
    ASSERT_TRUE(journal.wait_for("window password 1 4"));
    EXPECT_EQ(controller->auth().state(), 3u);
    controller->submit_password("Sesame-Open-42", true);
    ASSERT_TRUE(journal.wait_for("service answer"));
    EXPECT_EQ(journal.count("window state 3"), 1u);
    const ipc::ipc_password_answer_pkt_t answer = service->answer();
    EXPECT_TRUE(answer.flag);
    const auto verdict = authenticator.on_proof(answer.block_a, answer.block_b, false);
    ASSERT_EQ(verdict.size(), 1u);
    EXPECT_EQ(verdict[0].kind, service::auth_action_t::send_accepted);

    // The service hands a logon token to remember: the next session uses it.
    service->send(ipc::ipc_auth_pkt_t(0, hex("70ca"), hex("a1b2")));
    ASSERT_TRUE(
        ::test::wait_until([&] { return user_text("qx.vexnet.auth_tokens") == "a1b2:70ca"; }));
    destroy();
    journal.clear();
    make(request());
    start();
    service->send(ipc::ipc_auth_request_pkt_t(0, 4, true, hex("a1b2"), challenge[0].nonce,
                                              challenge[0].salts));
    ASSERT_TRUE(journal.wait_for("service credential 0 70ca"));
    EXPECT_EQ(journal.count("window password"), 0u);
    EXPECT_EQ(controller->auth().state(), 4u);
}

// The peer that asks again after an answer refused the password: the
// page says so instead of showing the same prompt.
TEST_F(frontend_session_test, a_wrong_password_brings_the_refused_prompt) {
    make(request());
    ASSERT_NE(controller, nullptr) << failure;
    start();
    const ipc::ipc_auth_request_pkt_t challenge(0, 4, true, hex("a1b2"), run(0x10, 8), run(0, 16));
    service->send(challenge);
    ASSERT_TRUE(journal.wait_for("window password 1 4"));
    controller->submit_password("wrong", false);
    ASSERT_TRUE(journal.wait_for("service answer"));
    service->send(challenge);
    ASSERT_TRUE(journal.wait_for("window refused password 1 4"));
    EXPECT_EQ(journal.count("window password"), 1u);
}

TEST_F(frontend_session_test, the_connect_password_and_the_wait_for_accept) {
    make(request(1, "Sesame-Open-42"));
    start();
    service->send(ipc::ipc_auth_request_pkt_t(0, 0, false, hex("a1b2"), run(0x10, 8), run(0, 16)));
    ASSERT_TRUE(journal.wait_for("service answer"));
    EXPECT_EQ(base::to_hex(service->answer().block_b).length(), 64u);
    EXPECT_EQ(journal.count("window password"), 0u);

    service->send(ipc::ipc_auth_request_pkt_t(hex("a1b2"), false));
    ASSERT_TRUE(journal.wait_for("window state 5"));
    service->send(ipc::ipc_result_pkt_t(result_t{5, 3}));
    ASSERT_TRUE(journal.wait_for("window state 6 5 3"));
    EXPECT_EQ(controller->last_result(), (result_t{5, 3}));
}

TEST_F(frontend_session_test, the_start_builds_the_view_and_sends_the_start_options) {
    // Fixed quality and lossless wanted for client 7 in user.conf.
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.quality_adaptive", "7:false"));
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.quality_lossless", "7:true"));
    running(uint64_t(1) << 33 | uint64_t(1) << 37);
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    ASSERT_TRUE(journal.wait_for("service recording"));
    EXPECT_EQ(options(), (std::vector<std::string>{"6=2", "4=0", "2=0", "7=0", "19=0", "1=9",
                                                   "8=45", "19=1", "10=1"}));
    EXPECT_EQ(journal.count("view start"), 1u);
    EXPECT_EQ(controller->settings().client_id(), 7u);
    EXPECT_TRUE(journal.wait_for("listener session"));

    // Settings written during the session belong to the peer.
    controller->settings().store_session_u32("qx.session.quality_preset", 2);
    EXPECT_EQ(user_text("qx.session.quality_preset"), "7:2");
}

TEST_F(frontend_session_test, a_view_without_memory_leaves_the_session_connecting) {
    app.view_fails = true;
    make(request(1));
    start();
    ipc::ipc_session_info_pkt_t connected;
    service->send(connected);
    ASSERT_TRUE(journal.wait_for("window failure 1 0"));
    EXPECT_EQ(controller->session_state(), 1u);
    EXPECT_EQ(options(), std::vector<std::string>{});
}

TEST_F(frontend_session_test, every_close_tears_down_once) {
    struct case_t {
        const char* name;
        int stage;  // 0 before start, 1 authenticating, 2 after the result, 3 running
    };
    const case_t cases[] = {
        {"before start", 0}, {"authenticating", 1}, {"after result", 2}, {"running", 3}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        make(request(1));
        ASSERT_NE(controller, nullptr);
        if (c.stage >= 1) {
            start();
            service->send(
                ipc::ipc_auth_request_pkt_t(0, 0, false, hex("a1b2"), run(0x10, 8), run(0, 16)));
            ASSERT_TRUE(journal.wait_for("window password"));
        }
        if (c.stage == 2) {
            service->send(ipc::ipc_result_pkt_t(result_t{5, 3}));
            ASSERT_TRUE(journal.wait_for("window state 6 5 3"));
        }
        if (c.stage == 3)
            run_session(0);
        controller->disconnect(true, true);
        controller->close(true, true);
        ASSERT_TRUE(::test::wait_until(
            [&] { return controller->session_state() == frontend_session_t::state_closed; }));
        EXPECT_EQ(controller->teardown_count(), 1u);
        EXPECT_FALSE(controller->has_view());
        if (c.stage >= 1) {
            EXPECT_EQ(journal.count("window detach"), 1u);
            EXPECT_TRUE(journal.wait_for("service closed"));
        }
        if (c.stage == 3) {
            EXPECT_EQ(journal.count("view stop"), 1u);
        }
        destroy();
        // The destruction after the close detaches nothing again.
        EXPECT_EQ(journal.count("window detach"), 1u);
        service.reset();
    }
}

// The service's events while the session runs: each shows its notice or
// page; an unknown code changes nothing.
TEST_F(frontend_session_test, service_events_show_their_notice_or_page) {
    struct case_t {
        uint8_t code;
        const char* shown;
    };
    const case_t cases[] = {
        {3, "window failure 4 0"},   {8, "window failure 2 0"},   {9, "window dismiss"},
        {11, "window failure 8 0"},  {12, "window failure 10 0"}, {13, "window failure 9 0"},
        {14, "window failure 12 0"}, {15, "window state 4 0 0"},  {17, "window failure 17 0"},
    };
    running();
    // The start's own lines first: the last packet of the start, then the
    // listener told.
    ASSERT_TRUE(journal.wait_for("service recording"));
    ASSERT_TRUE(journal.wait_for("listener session"));
    for (const case_t& c : cases) {
        SCOPED_TRACE(int(c.code));
        journal.clear();
        service->send(ipc::ipc_pkt_14_t(c.code));
        ASSERT_TRUE(journal.wait_for(c.shown));
        EXPECT_EQ(journal.lines().size(), 1u);
    }
    // Unknown codes and the plain ones: nothing, and the session runs on.
    journal.clear();
    for (uint8_t code : {5, 7, 16, 200})
        service->send(ipc::ipc_pkt_14_t(code));
    service->send(ipc::ipc_pkt_14_t(9));
    ASSERT_TRUE(journal.wait_for("window dismiss"));
    EXPECT_EQ(journal.lines(), std::vector<std::string>{"window dismiss"});
    EXPECT_EQ(controller->session_state(), frontend_session_t::state_running);
}

// The remote computer restarts: page 6 with "restarting"; a later event
// ends the wait, and a close during the wait shows the restart's page 7.
TEST_F(frontend_session_test, a_remote_restart_waits_until_an_event_ends_it) {
    running();
    service->send(ipc::ipc_pkt_14_t(10));
    ASSERT_TRUE(journal.wait_for("window state 6 5 13"));
    EXPECT_TRUE(controller->restart_watch().pending());
    service->send(ipc::ipc_pkt_14_t(12));
    ASSERT_TRUE(journal.wait_for("window failure 10 0"));
    EXPECT_FALSE(controller->restart_watch().pending());

    service->send(ipc::ipc_pkt_14_t(10));
    ASSERT_TRUE(::test::wait_until([&] { return controller->restart_watch().pending(); }));
    controller->disconnect(false, false);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    // The closed page comes last in the teardown.
    EXPECT_TRUE(journal.wait_for("window state 7 0 1"));
    EXPECT_EQ(journal.count("window state 6 0 1"), 0u);
}

// The peer's backend restarts: the view goes, input numbering starts
// again, and the service hears that the controller is back (event 5).
TEST_F(frontend_session_test, a_restarting_backend_drops_the_view_and_answers) {
    running();
    ASSERT_TRUE(journal.wait_for("view start"));
    controller->input_part().send_pointer(1, 10, 10, 0);
    ASSERT_TRUE(journal.wait_for("pointer 10 10 1"));
    app.main().window->covered = true;
    service->send(ipc::ipc_pkt_14_t(4));
    ASSERT_TRUE(journal.wait_for("service event 5"));
    EXPECT_EQ(journal.count("view stop"), 1u);
    EXPECT_EQ(journal.count("window dismiss"), 1u);
    EXPECT_FALSE(controller->has_view());
    EXPECT_EQ(controller->session_state(), frontend_session_t::state_running);
}

// The result notice names the peer it concerns; the service's commands
// 1, 7, 8 and 9 show the pages 3, 5, 6 and 7.
TEST_F(frontend_session_test, the_result_notice_and_the_service_commands) {
    running();
    service->send(ipc::ipc_session_end_pkt_t(desk_rt_rejected, 4242));
    ASSERT_TRUE(journal.wait_for("window state 6 5 6"));
    EXPECT_EQ(controller->settings().client_id(), 4242u);
    EXPECT_EQ(controller->last_result(), desk_rt_rejected);

    const std::pair<uint32_t, const char*> commands[] = {{1, "window state 3 0 0"},
                                                         {7, "window state 5 0 0"},
                                                         {8, "window state 6 5 6"},
                                                         {9, "window state 7 5 6"}};
    for (const auto& [command, shown] : commands) {
        SCOPED_TRACE(command);
        journal.clear();
        service->send(ipc::ipc_pkt_17_t(command));
        ASSERT_TRUE(journal.wait_for(shown));
    }
}

// A session without a screen (files only) leaves its connecting page when
// the service says the session runs; one with a screen keeps it for the
// first picture.
TEST_F(frontend_session_test, a_session_without_a_screen_leaves_the_connecting_page) {
    for (const int32_t flags : {2, 1}) {
        SCOPED_TRACE(flags);
        journal.clear();
        running(0, flags);
        service->send(ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_running));
        service->send(ipc::ipc_pkt_14_t(3));
        ASSERT_TRUE(journal.wait_for("window failure 4 0"));
        EXPECT_EQ(journal.count("window dismiss"), flags == 2 ? 1u : 0u);
        destroy();
    }
}

// The service's record of the peer names the kind of connection (1 makes
// it 2, 2 makes it 1, others keep it) and its text and bytes are kept for
// the page; the main window's entry is told each time.
TEST_F(frontend_session_test, the_peer_record_notice_is_kept_and_told) {
    running();
    const struct {
        uint8_t code;
        const char* text;
        uint32_t kind;
    } cases[] = {{1, "relay", 2}, {2, "direct", 1}, {7, "other", 1}};
    size_t told = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        service->send(service::ipc_pkt_10_t(c.code, 0, c.text, hex("c0ffee")));
        ASSERT_TRUE(journal.wait_for("listener record", ++told));
        EXPECT_EQ(controller->connection_kind(), c.kind);
        const peer_reports_t r = controller->reports().snapshot();
        EXPECT_STREQ(r.text.c_str(), c.text);
        EXPECT_EQ(base::to_hex(r.data), base::string_t("c0ffee"));
    }
}

// The session's settings are reported once, with the connection of the
// session that ends: at the result, not again at the teardown; a session
// closed without a result reports at the teardown. 259 is 0x0103.
TEST_F(frontend_session_test, the_session_settings_are_reported_once) {
    make(request(3));
    start();
    run_session(uint64_t(1) << 33, 7, vexnet::conn_attr_t::direct);
    service->send(service::ipc_pkt_10_t(1, 0, "", {}));
    controller->viewing().set_preset(1);
    controller->viewing().set_lossless(true);
    controller->switches().set_audio_playback(true);
    ASSERT_TRUE(journal.wait_for("usage 259 audio enabled=1"));
    service->send(ipc::ipc_result_pkt_t(desk_rt_rejected));
    ASSERT_TRUE(journal.wait_for("window state 6 5 6"));
    EXPECT_EQ(journal.count("usage 259 session_settings "), 1u);
    EXPECT_EQ(journal.count("usage 259 session_settings conflag=1;contype=2;featflag=3;"
                            "qmode=lossless;quality=1"),
              1u)
        << ::testing::PrintToString(journal.lines());
    EXPECT_EQ(controller->connection_kind(), 0u);
    controller->disconnect(true, true);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    EXPECT_EQ(journal.count("usage 259 session_settings "), 1u);

    // Closed while connecting: reported at the teardown.
    journal.clear();
    make(request(1));
    start();
    controller->disconnect(true, true);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    EXPECT_EQ(journal.count("usage 259 session_settings "), 1u);
    EXPECT_EQ(journal.count("usage 259 session_settings conflag=0;contype=0;featflag=1;quality=0"),
              1u)
        << ::testing::PrintToString(journal.lines());
}

// The accept road: the service connects to the front end's listening
// channel; the controller takes it, names this side once the service
// announced the session, and runs with channels 125. A handed-over
// session offers no remote restart. Without a pending request there is no
// controller.
TEST_F(frontend_session_test, the_accept_road_takes_the_services_channel) {
    ipc::ipc_channel_t listener(app.pool());
    std::atomic<int> requests{0};
    listener.set_request_handler([&] { ++requests; });
    ASSERT_TRUE(listener.listen(names.prefix(), self_handle(1)));
    app.pool().ctrl_executor().invoke([&] { listener.start(); });
    service = std::make_unique<service_end_t>(names, app.pool(), journal, true);
    ASSERT_TRUE(::test::wait_until([&] { return requests.load() == 1; }));
    app.pool().ctrl_executor().invoke([&] {
        controller = std::make_unique<frontend_session_t>(app, listener);
        controller->start();
    });
    EXPECT_EQ(controller->road(), road_accept);
    EXPECT_EQ(controller->session_state(), frontend_session_t::state_accept);
    EXPECT_EQ(journal.count("page 0"), 1u);  // 125: the screen, no files or VPN page
    ipc::ipc_session_info_pkt_t connected;
    connected.identity.number = 7;
    connected.caps.caps = uint64_t(1) << cap_remote_restart | uint64_t(1) << cap_volatile_token;
    service->send(connected);
    ASSERT_TRUE(journal.wait_for("service request 1 125"));
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_running; }));
    EXPECT_TRUE(journal.wait_for("option 10=1"));
    EXPECT_EQ(journal.count("service request "), 1u);
    EXPECT_FALSE(session_features_t::can_remote_restart(controller->facts()));
    destroy();

    // No request left: "Unable to accept."
    app.pool().ctrl_executor().invoke([&] {
        try {
            controller = std::make_unique<frontend_session_t>(app, listener);
        } catch (const base::construct_exception_t& e) {
            failure = e.what();
        }
    });
    EXPECT_EQ(controller, nullptr);
    EXPECT_EQ(failure, "Unable to accept.");
    service.reset();
    app.pool().ctrl_executor().invoke([&] { listener.stop(); });
}

// The session's file channel travels on its session channel: the peer's
// file system, served at the service end from a temporary folder, lists
// that folder to the controller's client; the teardown stops the channel
// so a request made afterwards is never answered.
TEST_F(frontend_session_test, the_file_channel_browses_the_peer_over_the_session) {
    running();
    ::test::temp_dir_t peer_home;
    ::test::write_file(peer_home.file("report.txt"), "seven");
    file_transfer::file_transfer_session_t peer(base::string_t(peer_home.path().c_str()));
    struct back_t final : file_transfer::file_packet_sender_t, file_transfer::sequence_source_t {
        explicit back_t(service_end_t& s) : service(s) {}
        void send(const prot::packet_t& packet, uint8_t, uint32_t) override {
            service.send_to_session(packet);
        }
        uint8_t next_sequence() override { return sequence++; }
        service_end_t& service;
        std::atomic<uint8_t> sequence{0};
    } back(*service);
    file_transfer::file_request_server_t server(peer, back, back, false);
    service->set_file_server([&](const prot::file_request_pkt_t& p) { (void)server.handle(p); });

    struct browse_t final : file_transfer::file_browse_callback_t {
        void on_listing(int32_t code, const file_transfer::entry_list_t& entries) override {
            std::string line = "listing " + std::to_string(code);
            for (const file_transfer::file_entry_t& e : entries)
                line += std::string(" ") + e.name().c_str();
            j.add(line);
        }
        void on_folder(int32_t code, const base::string_t& path) override {
            j.add("folder " + std::to_string(code) + " " + path.c_str());
        }
        void on_current_folder(const base::string_t&) override {}
        void on_folder_made(int32_t) override {}
        void on_rename_result(int32_t) override {}
        journal_t j;
    } browse;
    file_transfer::remote_file_client_t& client = controller->file_channel().client();
    client.change_folder(&browse, base::string_t(peer_home.path().c_str()));
    ASSERT_TRUE(browse.j.wait_for("folder 0 "));
    client.list_folder(&browse, base::string_t("*"));
    ASSERT_TRUE(browse.j.wait_for("listing "));
    EXPECT_EQ(browse.j.lines().back(), "listing 0 report.txt");

    controller->close(true, true);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    const size_t requests = journal.count("file request ");
    client.list_folder(&browse, base::string_t("*"));
    EXPECT_EQ(journal.count("file request "), requests);
    destroy();
    service->set_file_server({});
    peer.stop_all();
}

// --- The main window's refresh, the transcript, the watch of a restarting
// peer, full screen and the on-screen keyboard -------------------------------

// The main window's entry hears of every change of the session's state and
// at the teardown that the session has gone; a report of an unknown
// feature changes nothing and refreshes nothing.
TEST_F(frontend_session_test, the_main_windows_entry_refreshes_with_the_session) {
    running();
    ASSERT_TRUE(journal.wait_for("listener session"));
    // The page's attach, the peer's information, the connected notice and
    // the start.
    ASSERT_TRUE(journal.wait_for("listener refresh", 4));
    EXPECT_EQ(journal.count("listener refresh"), 4u);
    EXPECT_EQ(journal.count("window show"), 1u);
    const struct {
        const char* name;
        std::function<void()> send;
    } triggers[] = {
        {"feature report",
         [&] {
             service->send_to_session(prot::sess_feature_state_pkt_t(99, 3));
             service->send_to_session(prot::sess_feature_state_pkt_t(4, 0x0b));
         }},
        {"clipboard report",
         [&] { service->send_to_session(prot::sess_feature_state_pkt_t(3, 0x0b)); }},
        {"peer record", [&] { service->send(service::ipc_pkt_10_t(1, 0, "relay", hex("00"))); }},
        {"result notice", [&] { service->send(ipc::ipc_session_end_pkt_t(desk_rt_rejected, 7)); }},
        {"result", [&] { service->send(ipc::ipc_result_pkt_t(desk_rt_rejected)); }},
        {"vpn report",
         [&] { service->send(ipc::ipc_vpn_state_pkt_t(ipc::ipc_vpn_state_pkt_t::kind_counters)); }},
    };
    for (const auto& t : triggers) {
        SCOPED_TRACE(t.name);
        journal.clear();
        t.send();
        ASSERT_TRUE(journal.wait_for("listener refresh"));
        // A later notice of its own: the trigger refreshed once.
        service->send(service::ipc_pkt_10_t(2, 0, "direct", hex("00")));
        ASSERT_TRUE(journal.wait_for("listener record"));
        ASSERT_TRUE(journal.wait_for("listener refresh", 2));
        EXPECT_EQ(journal.count("listener refresh"), 2u);
    }
    journal.clear();
    controller->disconnect(false, false);
    ASSERT_TRUE(journal.wait_for("listener closed"));
    EXPECT_EQ(journal.count("listener refresh"), 0u);
    const std::vector<std::string> lines = journal.lines();
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("listener none"), at("listener closed"));
}

// While the remote computer restarts its peer is watched: only the peer
// itself coming online ends a pending restart (and reconnects); an event
// that ends the wait ends the watch, and so does the controller's end, not
// the session's.
TEST_F(frontend_session_test, a_restarting_peer_is_watched_until_it_is_back) {
    running();
    controller->window_delegate().restart_remote(1);
    ASSERT_TRUE(journal.wait_for("service restart 0 |"));
    ASSERT_EQ(controller->auth().restart_mode(), 1u);
    service->send(ipc::ipc_pkt_14_t(10));
    ASSERT_TRUE(::test::wait_until([&] { return controller->restart_watch().watched(); }));
    EXPECT_EQ(journal.count("watch 7"), 1u);
    const std::pair<uint32_t, uint32_t> others[] = {{0, 7}, {1, 8}, {2, 7}};
    for (const auto& [flags, client] : others) {
        ASSERT_TRUE(app.watch().report(flags, client));
        EXPECT_EQ(controller->auth().restart_mode(), 1u) << flags << " " << client;
    }
    // The peer is back: a new session to it, and this one is given up.
    ASSERT_TRUE(app.watch().report(1, 7));
    EXPECT_EQ(controller->auth().restart_mode(), 0u);
    ASSERT_TRUE(journal.wait_for("app release"));
    EXPECT_EQ(journal.count("app connect 123456789 1 8"), 1u)
        << ::testing::PrintToString(journal.lines());
    EXPECT_EQ(controller->session_state(), frontend_session_t::state_closed);
    // Reported again: no restart is pending any more.
    EXPECT_TRUE(app.watch().report(1, 7));
    EXPECT_EQ(journal.count("app connect"), 1u);

    // Another session: an event that ends the wait ends the watch.
    destroy();
    journal.clear();
    running();
    controller->window_delegate().restart_remote(1);
    ASSERT_TRUE(journal.wait_for("service restart 0 |"));
    service->send(ipc::ipc_pkt_14_t(10));
    ASSERT_TRUE(::test::wait_until([&] { return controller->restart_watch().watched(); }));
    service->send(ipc::ipc_pkt_14_t(12));
    ASSERT_TRUE(journal.wait_for("window failure 10 0"));
    EXPECT_EQ(journal.count("unwatch"), 1u);
    EXPECT_FALSE(controller->restart_watch().watched());
    EXPECT_FALSE(app.watch().report(1, 7));

    // The session closes while the peer restarts: the watch stays for the
    // reconnect, until the controller goes.
    service->send(ipc::ipc_pkt_14_t(10));
    ASSERT_TRUE(::test::wait_until([&] { return controller->restart_watch().watched(); }));
    controller->disconnect(false, false);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    EXPECT_TRUE(controller->restart_watch().watched());
    EXPECT_EQ(journal.count("unwatch"), 1u);
    destroy();
    EXPECT_EQ(journal.count("unwatch"), 2u);
    EXPECT_FALSE(app.watch().report(1, 7));
}

TEST_F(frontend_session_test, without_an_online_watch_the_restart_page_still_shows) {
    app.with_watch = false;
    running();
    service->send(ipc::ipc_pkt_14_t(10));
    ASSERT_TRUE(journal.wait_for("window state 6 5 13"));
    EXPECT_FALSE(controller->restart_watch().watched());
    EXPECT_EQ(journal.count("watch"), 0u);
}

// The service's notices of the peer: its capability record decides
// whether the remote computer can restart and hands the session to the
// main window's entry; its request to restart asks for a token; the
// bandwidth limit shows page 9; a clipboard notice without an error is
// kept.
TEST_F(frontend_session_test, the_services_notices_of_the_peer) {
    running();
    ASSERT_TRUE(journal.wait_for("listener session"));
    size_t told = journal.count("listener session");
    for (const uint64_t caps : {uint64_t(1) << 14, uint64_t(0)}) {
        SCOPED_TRACE(caps);
        ipc::ipc_caps_pkt_t record;
        record.caps = caps;
        service->send(record);
        ASSERT_TRUE(journal.wait_for("listener session", ++told));
        EXPECT_EQ(controller->features().feature_state(feature_restart).is_supported(), caps != 0);
        EXPECT_EQ(controller->remote_caps(), caps);
    }

    service->send(ipc::ipc_pkt_1e_t(ipc::ipc_pkt_1e_t::code_restart_normal));
    service->send(ipc::ipc_pkt_1e_t(ipc::ipc_pkt_1e_t::code_forward));
    ASSERT_TRUE(journal.wait_for("service restart 0 |"));
    EXPECT_EQ(controller->auth().restart_mode(), 1u);
    service->send(ipc::ipc_pkt_5a_t(0, 0));
    ASSERT_TRUE(journal.wait_for("window state 9 0 0"));
    EXPECT_EQ(journal.count("service restart"), 1u);

    service->send(ipc::ipc_pkt_4e_t(0, true));
    ASSERT_TRUE(::test::wait_until([&] { return controller->clipboard().ready(); }));
    // A notice with an error changes nothing.
    service->send(ipc::ipc_pkt_4e_t(2, false));
    service->send(ipc::ipc_pkt_5a_t(0, 0));
    ASSERT_TRUE(journal.wait_for("window state 9 0 0", 2));
    EXPECT_TRUE(controller->clipboard().ready());
    service->send(ipc::ipc_pkt_4e_t(0, false));
    EXPECT_TRUE(::test::wait_until([&] { return !controller->clipboard().ready(); }));
}

// How a close ends: leaving the page gives the main window its connect
// panel (and its address book in that mode); a final close hands the
// controller back instead of showing the closed page. Once closed, only a
// final close hands it back, and only once.
TEST_F(frontend_session_test, a_close_gives_the_window_its_panel_and_hands_back_once) {
    const struct {
        bool leave;
        bool end;
        int32_t mode;
        std::vector<std::string> panels;
        bool closed_page;
    } cases[] = {
        {false, false, 0, {}, true},
        {true, false, 0, {"main panel 0"}, true},
        {true, true, 8, {"main panel 0", "main panel 8"}, false},
        {false, true, 8, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.leave << c.end << c.mode);
        app.main().mode_value = c.mode;
        running();
        ASSERT_TRUE(journal.wait_for("listener session"));
        journal.clear();
        controller->disconnect(c.leave, c.end);
        ASSERT_TRUE(::test::wait_until(
            [&] { return controller->session_state() == frontend_session_t::state_closed; }));
        ASSERT_TRUE(journal.wait_for("listener closed"));
        // The hand-back comes last.
        if (c.end) {
            ASSERT_TRUE(journal.wait_for("app release"));
        }
        std::vector<std::string> panels;
        for (const std::string& l : journal.lines())
            if (l.rfind("main panel ", 0) == 0)
                panels.push_back(l);
        EXPECT_EQ(panels, c.panels);
        EXPECT_EQ(journal.count("main entry 7"), 1u);
        EXPECT_EQ(journal.count("window state 6 0 1"), c.closed_page ? 1u : 0u);
        EXPECT_EQ(journal.count("app release"), c.end ? 1u : 0u);

        // The page's own close after the session closed hands back; a
        // second final close does nothing more.
        controller->disconnect(false, true);
        ASSERT_TRUE(journal.wait_for("app release"));
        controller->close(true, true);
        controller->disconnect(false, true);
        // A close of its own behind them shows that they were handled.
        app.pool().ctrl_executor().invoke([] {});
        EXPECT_EQ(journal.count("app release"), 1u);
        EXPECT_EQ(controller->teardown_count(), 1u);
        destroy();
        EXPECT_EQ(journal.count("main remove"), 1u);
        journal.clear();
    }
}

// A reconnect makes a new session to the same address with the same
// channels (start flags 8), keeps the no-direct choice, releases the
// page's view and gives this session up.
TEST_F(frontend_session_test, a_reconnect_opens_a_new_session_and_gives_this_one_up) {
    const struct {
        int32_t flags;
        int32_t np;
        const char* connect;
    } cases[] = {
        {1, 0, "app connect 123456789 1 8"},
        {0x83, 1, "app connect 123456789/np 131 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connect);
        connect_request_t r = request(c.flags);
        r.np_flag = c.np;
        make(r);
        start();
        run_session(0);
        ASSERT_TRUE(journal.wait_for("listener session"));
        journal.clear();
        controller->reconnect();
        ASSERT_TRUE(journal.wait_for("app release"));
        EXPECT_EQ(journal.count(c.connect), 1u) << ::testing::PrintToString(journal.lines());
        const std::vector<std::string> lines = journal.lines();
        const auto at = [&](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) - lines.begin();
        };
        EXPECT_LT(at("window release view"), at(c.connect));
        EXPECT_LT(at(c.connect), at("window detach"));
        EXPECT_EQ(controller->session_state(), frontend_session_t::state_closed);
        EXPECT_EQ(journal.count("window state 6"), 0u);
        destroy();
        journal.clear();
    }
    // A recording has no address to go back to: the session stays.
    connect_request_t r = request(1);
    r.address = vexnet::address_t();
    r.recording = "/tmp/none.qxr";
    make(r);
    start();
    controller->reconnect();
    app.pool().ctrl_executor().invoke([] {});
    EXPECT_EQ(journal.count("app connect"), 0u);
    EXPECT_NE(controller->session_state(), frontend_session_t::state_closed);
}

// While the session runs the main window's entry ticks once a second; the
// session's age starts again when it runs.
TEST_F(frontend_session_test, the_entry_ticks_while_the_session_runs) {
    make(request(1));
    start();
    const int64_t before_start = controller->session_age_us();
    EXPECT_GT(before_start, 0);
    base::stopwatch_t since;
    run_session(0);
    EXPECT_LE(controller->session_age_us(), since.elapsed_us());
    ASSERT_TRUE(journal.wait_for("listener tick", 2));
    controller->disconnect(false, false);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    // A ticker left running would end the process when it is destroyed.
    destroy();
}

// A session that opens the file manager or the VPN page beside its screen
// counts each page once at its start, in the pages' own class.
TEST_F(frontend_session_test, the_pages_of_a_session_count_at_its_start) {
    const struct {
        int32_t flags;
        std::vector<std::string> events;
    } cases[] = {
        {1, {}},
        {3, {"usage 515 file_manager "}},
        {0x81, {"usage 515 vpn "}},
        {0x83, {"usage 515 file_manager ", "usage 515 vpn "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        running(0, c.flags);
        ASSERT_TRUE(journal.wait_for("service recording"));
        std::vector<std::string> events;
        for (const std::string& l : journal.lines())
            if (l.rfind("usage 515 ", 0) == 0)
                events.push_back(l);
        EXPECT_EQ(events, c.events);
        destroy();
        journal.clear();
    }
}

// The service's queue notice (IPC 0x05) is taken and ignored: the channel
// logs no undecodable packet and reads on.
TEST_F(frontend_session_test, the_queue_notice_is_taken_quietly) {
    running();
    ::test::trace_capture_t trace;
    service->send(service::ipc_pkt_05_t(2, 7));
    service->send(ipc::ipc_pkt_5a_t(1, 2));
    ASSERT_TRUE(journal.wait_for("window state 9"));
    EXPECT_FALSE(trace.contains("no decoder")) << trace.contents();
    EXPECT_EQ(controller->session_state(), frontend_session_t::state_running);
}

// A session that reached its peer joins the recent sessions under the
// peer's name and the user typed behind the address; a recording does not.
TEST_F(frontend_session_test, a_reached_peer_joins_the_recent_sessions) {
    const struct {
        const char* alias;
        uint32_t client;
        const char* typed;
        int32_t np;
        const char* line;
    } cases[] = {
        {"desk", 7, "", 0, "recent desk 7"},
        {"-", 7, "123456789", 0, "recent 7 7"},
        {"-", 0, "", 0, "recent - 0"},
        {"desk", 7, "123456789/jane", 0, "recent desk/jane 7"},
        {"desk", 7, "123456789/jane/np", 1, "recent desk/jane 7"},
        {"desk", 7, "123456789/np", 1, "recent desk 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        journal.clear();
        connect_request_t r = request();
        r.typed_address = c.typed;
        r.np_flag = c.np;
        make(r);
        start();
        ipc::ipc_session_features_pkt_t info;
        info.identity.number = c.client;
        info.identity.name = c.alias;
        service->send(info);
        ASSERT_TRUE(journal.wait_for("recent "));
        EXPECT_EQ(journal.count(c.line), 1u) << ::testing::PrintToString(journal.lines());
        destroy();
    }

    journal.clear();
    connect_request_t r = request(1);
    r.recording = "/records/one.quenlix";
    make(r);
    start();
    ipc::ipc_session_features_pkt_t info;
    info.identity.number = 7;
    info.identity.name = "desk";
    service->send(info);
    ASSERT_TRUE(journal.wait_for("chat 5 "));
    EXPECT_EQ(journal.count("recent "), 0u);
}

// A captured pointer is held in the page and let go again; a teardown
// while it is held lets it go, and the transcript forgets the controller
// once, after the session's last status line.
TEST_F(frontend_session_test, the_teardown_lets_the_pointer_go_and_unbinds_the_transcript) {
    running(uint64_t(1) << 41);
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    service->send_to_session(prot::sess_feature_state_pkt_t(wire_id_of(feature_input), 0x0b));
    ASSERT_TRUE(journal.wait_for("permission 0 11"));
    journal.clear();
    ASSERT_TRUE(controller->view_ops().switch_relative_mouse(true, true));
    ASSERT_TRUE(controller->view_ops().switch_relative_mouse(false, false));
    ASSERT_TRUE(controller->view_ops().switch_relative_mouse(true, true));
    const auto pointer_lines = [&] {
        std::vector<std::string> out;
        for (const std::string& l : journal.lines())
            if (l.rfind("main pointer", 0) == 0)
                out.push_back(l);
        return out;
    };
    const std::vector<std::string> hold = {"main pointer free 0", "main pointer confined 1"};
    const std::vector<std::string> let_go = {"main pointer confined 0", "main pointer free 1"};
    std::vector<std::string> expected = hold;
    expected.insert(expected.end(), let_go.begin(), let_go.end());
    expected.insert(expected.end(), hold.begin(), hold.end());
    EXPECT_EQ(pointer_lines(), expected);
    EXPECT_EQ(journal.count("transcript unbound"), 0u);

    journal.clear();
    controller->disconnect(false, false);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    controller->disconnect(false, false);
    destroy();
    EXPECT_EQ(pointer_lines(), let_go);
    EXPECT_EQ(journal.count("transcript unbound"), 1u);
    const std::vector<std::string> lines = journal.lines();
    const auto unbound = std::find(lines.begin(), lines.end(), "transcript unbound");
    EXPECT_TRUE(std::none_of(unbound, lines.end(),
                             [](const std::string& l) { return l.rfind("chat ", 0) == 0; }));

    // A session that never held the pointer leaves it alone.
    journal.clear();
    running();
    destroy();
    EXPECT_EQ(pointer_lines(), std::vector<std::string>());
    EXPECT_EQ(journal.count("transcript unbound"), 1u);
}

}  // namespace
}  // namespace session
