// tests/frontend/session/frontend_actions_test.cpp: the feature switches, clipboard and lock wishes,
// service commands, recording and restart (frontend_actions_t) through
// the controller.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using frontend_actions_test = frontend_session_test;

// Each switch sends its option, and the features it names follow the wish;
// an option that is not a feature (kind 4) sends nothing. Request_refresh
// closes every case, so the options of one case are exactly those before
// its "18=0".
TEST_F(frontend_actions_test, switches_send_their_option_and_record_the_feature) {
    running(uint64_t(1) << 43);
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    struct case_t {
        const char* name;
        std::function<void(frontend_session_t&)> act;
        std::vector<std::string> sent;
        int32_t kind;  // -1: no feature changes
        bool enabled;
    };
    const case_t cases[] = {
        {"input on", [](auto& c) { c.set_feature(0, true); }, {"5=1"}, 0, true},
        {"input off", [](auto& c) { c.set_remote_input(false); }, {"5=0"}, 0, false},
        {"block input", [](auto& c) { c.set_feature(3, true); }, {"12=1"}, 3, true},
        {"audio on", [](auto& c) { c.set_feature(1, true); }, {"2=1"}, 1, true},
        {"privacy on", [](auto& c) { c.set_feature(11, true); }, {"17=1"}, 11, true},
        {"privacy off", [](auto& c) { c.set_feature(11, false); }, {"17=0"}, 11, false},
        {"kind 4 is no switch", [](auto& c) { c.set_feature(4, true); }, {}, 4, false},
        {"release keys", [](auto& c) { c.release_remote_keys(); }, {"14=0"}, -1, false},
        {"retransmit", [](auto& c) { EXPECT_TRUE(c.request_retransmit()); }, {"25=0"}, -1, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(options_of([&] { c.act(*controller); }, c.sent.size()), c.sent);
        if (c.kind >= 0) {
            EXPECT_EQ(controller->features().feature_state(uint32_t(c.kind)).is_enabled(),
                      c.enabled);
        }
    }
    // The per-peer switches are stored for the peer.
    EXPECT_EQ(user_text("qx.session.audio.playback"), "7:1");
    EXPECT_EQ(user_text("qx.session.privacy_feature"), "7:false");
}

TEST_F(frontend_actions_test, a_peer_without_the_abilities_gets_no_option) {
    make(request(1));
    start();
    run_session(0);  // no retransmit, no lossless, no adaptive quality
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    const size_t before = options().size();
    EXPECT_FALSE(controller->request_retransmit());
    EXPECT_FALSE(controller->request_viewport_size(800, 600));
    controller->set_quality_lossless(true);
    controller->set_quality_adaptive(false);
    controller->request_refresh();
    ASSERT_TRUE(journal.wait_for("option 18=0"));
    const std::vector<std::string> all = options();
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()),
              std::vector<std::string>{"18=0"});
    EXPECT_FALSE(controller->viewing().quality().lossless_wanted);
    EXPECT_EQ(user_text("qx.session.quality_lossless"), "<none>");
    EXPECT_EQ(user_text("qx.session.quality_adaptive"), "<none>");
}

// The peer's own entries decide the account lock and the clipboard once
// its information names it; the globals hold before.
TEST_F(frontend_actions_test, the_peer_entries_decide_account_lock_and_clipboard) {
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.lock_remote_account", "7:true"));
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.sync_clipbrd_files", "7:false"));
    make(request(1));
    auto enabled = [&](uint32_t kind) {
        return controller->features().feature_state(kind).is_enabled();
    };
    EXPECT_FALSE(enabled(6));
    EXPECT_TRUE(enabled(2));
    EXPECT_TRUE(enabled(12));
    start();
    run_session(0);
    EXPECT_TRUE(enabled(6));
    EXPECT_TRUE(enabled(2));
    EXPECT_FALSE(enabled(12));

    // Clipboard off for the peer takes the files with it.
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.sync_clipbrd", "7:false"));
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.sync_clipbrd_files", "7:true"));
    controller->clipboard().apply_sync();
    EXPECT_FALSE(enabled(2));
    EXPECT_FALSE(enabled(12));
}

// --- Feature actions and the peer's reports ----------------------------------

// The account lock and privacy wishes kept for the peer are applied to its
// reports (privacy to the first one only); the lock setting's watch sends
// the new choice and records its usage event once.
TEST_F(frontend_actions_test, lock_and_privacy_wishes_meet_the_peers_reports) {
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.lock_remote_account", "7:true"));
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.privacy_feature", "7:true"));
    running();
    service->send_to_session(prot::sess_feature_state_pkt_t(10, 0x09));
    ASSERT_TRUE(journal.wait_for("option 16=1"));
    service->send_to_session(prot::sess_feature_state_pkt_t(14, 0x09));
    ASSERT_TRUE(journal.wait_for("option 17=1"));
    service->send_to_session(prot::sess_feature_state_pkt_t(14, 0x09));
    ASSERT_TRUE(journal.wait_for("permission 11 9", 2));
    EXPECT_EQ(journal.count("option 17="), 1u);
    EXPECT_FALSE(controller->features().feature_state(feature_privacy).is_enabled());

    controller->set_lock_remote_account(false);
    ASSERT_TRUE(journal.wait_for("option 16=0"));
    EXPECT_EQ(user_text("qx.session.lock_remote_account"), "7:false");

    for (const char* value : {"1", "0"})
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user,
                                        "qx.security.sess.lock_remote_account", value));
    ASSERT_TRUE(journal.wait_for("option 16=0", 2));
    EXPECT_EQ(journal.count("usage 259 lock "), 1u);
    EXPECT_EQ(journal.count("usage 259 lock lock=1"), 1u);
}

// Replies to the privacy switch show their notice (the not-possible one
// only in a session with the screen) and tell the listener; the peer's
// on/off reports and its monitor reach the listener and the view.
TEST_F(frontend_actions_test, privacy_replies_and_the_peers_reports_reach_the_windows) {
    running();
    using reply_t = prot::sess_option_reply_pkt_t;
    struct reply_case_t {
        reply_t reply;
        const char* shown;  // null: no notice
    };
    const reply_case_t replies[] = {
        {reply_t(17, 1, reply_t::failed, 5), "window failure 14 5"},
        {reply_t(17, 1, reply_t::not_permitted, 0), "window failure 15 0"},
        {reply_t(17, 1, reply_t::not_possible, 6), "window failure 16 6"},
        {reply_t(17, 1, reply_t::done, 0), nullptr},
    };
    size_t told = 0;
    for (const reply_case_t& c : replies) {
        service->send_to_session(c.reply);
        ASSERT_TRUE(journal.wait_for("listener privacy 0", ++told));
        if (c.shown) {
            EXPECT_EQ(journal.count(c.shown), 1u);
        }
    }
    EXPECT_EQ(journal.count("window failure"), 3u);
    // Replies to other switches tell nobody.
    service->send_to_session(reply_t(17, 0, reply_t::failed, 5));

    journal.clear();
    using notice_t = prot::sess_state_notice_pkt_t;
    for (const notice_t& n : {notice_t(0, true), notice_t(1, true), notice_t(4, true),
                              notice_t(4, true), notice_t(5, true), notice_t(3, true)})
        service->send_to_session(n);
    service->send_to_session(prot::sess_monitor_index_pkt_t(2));
    ASSERT_TRUE(journal.wait_for("view follow 2"));
    const std::vector<std::string> expected = {"listener desktop 1", "listener paused 1",
                                               "listener privacy 1", "listener privacy 1",
                                               "listener monitor 2", "view follow 2"};
    // Start-up reports (the chat link's peer line, a refresh) may still
    // arrive after the clear on a loaded machine: keep only the notices'.
    std::vector<std::string> seen;
    for (const std::string& line : journal.lines())
        for (const char* prefix : {"listener desktop", "listener paused", "listener privacy",
                                   "listener monitor", "view follow"})
            if (line.starts_with(prefix))
                seen.push_back(line);
    EXPECT_EQ(seen, expected);
    const peer_reports_t r = controller->reports().snapshot();
    EXPECT_TRUE(r.desktop_state && r.paused && r.privacy && r.vpn_ready);
    EXPECT_EQ(r.monitor, 2u);
}

// The peer switched the sides: the session is over for good (handed back,
// no closed page, no status line of its end), and its page asks for no
// comment on it.
TEST_F(frontend_actions_test, switched_sides_end_the_session_for_good) {
    running();
    ASSERT_TRUE(journal.wait_for("listener session"));
    app.main().window->set_session_id(55);
    journal.clear();
    service->send(ipc::ipc_result_pkt_t(desk_rt_switched_sides));
    ASSERT_TRUE(journal.wait_for("app release"));
    EXPECT_TRUE(controller->switched_sides());
    EXPECT_EQ(controller->session_state(), frontend_session_t::state_closed);
    EXPECT_EQ(journal.count("chat "), 0u) << ::testing::PrintToString(journal.lines());
    EXPECT_EQ(journal.count("window state 6 0 1"), 0u);
    std::shared_ptr<fake_window_t> window = app.main().window;
    EXPECT_EQ(window->session_id(), 55u);
    destroy();
    EXPECT_EQ(window->session_id(), 0u);
    EXPECT_EQ(journal.count("main remove"), 1u);

    // Any other end keeps the comment.
    journal.clear();
    running();
    app.main().window->set_session_id(56);
    service->send(ipc::ipc_result_pkt_t(desk_rt_rejected));
    ASSERT_TRUE(journal.wait_for("chat 8"));
    EXPECT_FALSE(controller->switched_sides());
    window = app.main().window;
    destroy();
    EXPECT_EQ(window->session_id(), 56u);
    EXPECT_EQ(journal.count("app release"), 0u);
}

}  // namespace
}  // namespace session
