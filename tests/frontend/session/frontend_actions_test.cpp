// tests/frontend/session/frontend_actions_test.cpp: the peer's entries
// and reports, privacy replies and switched sides through the controller.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using frontend_actions_test = frontend_session_test;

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
