// tests/frontend/session/frontend_clipboard_test.cpp: the session's clipboard (frontend_clipboard_t) through the controller.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using frontend_clipboard_test = frontend_session_test;

// The clipboard wish meets the peer's first report only: with the text
// clipboard off for this user, a peer that has it on is told once.
TEST_F(frontend_clipboard_test, the_first_clipboard_report_meets_the_wish_once) {
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.security.frontend_clipboard", "0"));
    running();
    start_options_sent();
    service->send_to_session(prot::sess_feature_state_pkt_t(3, 0x0b));
    ASSERT_TRUE(journal.wait_for("permission 2 13"));  // allowed, disabled
    service->send_to_session(prot::sess_feature_state_pkt_t(3, 0x0b));
    ASSERT_TRUE(journal.wait_for("permission 2 13", 2));
    // A marker behind both reports' options.
    controller->request_refresh();
    ASSERT_TRUE(journal.wait_for("option 18=0"));
    EXPECT_EQ(options(), (std::vector<std::string>{"3=0", "18=0"}));
    // Without a clipboard object of its own the service learns the
    // directions: none while the text is off.
    ASSERT_TRUE(journal.wait_for("service command 3 0", 2));
    controller->clipboard().set_sync(true);
    ASSERT_TRUE(journal.wait_for("service command 3 3"));
}

// With the application's clipboard service a session with the clipboard
// channel keeps a clipboard of its own over its session channel from its
// start until the user turns the clipboard off (made again when turned on)
// or the session ends; the service hears which contents may travel, and
// the front end's service is told nothing of the clipboard. Without the
// clipboard channel no clipboard is made.
TEST_F(frontend_clipboard_test, the_applications_clipboard_service_keeps_the_sessions_clipboard) {
    app.with_clipboard = true;
    const struct {
        int32_t channels;
        bool made;
    } cases[] = {{1 | 4, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        destroy();
        (void)app.store_.unset_in(app::config_layer_user, "qx.session.sync_clipbrd");
        (void)app.store_.unset_in(app::config_layer_user, "qx.session.sync_clipbrd_files");
        journal.clear();
        running(0, c.channels);
        // The peer allows the clipboard: texts and, without its split,
        // file lists may travel.
        service->send_to_session(prot::sess_feature_state_pkt_t(3, 0x0b));
        ASSERT_TRUE(journal.wait_for("permission 2 11"));
        ASSERT_TRUE(journal.wait_for("clipboard flags 3", 2));
        controller->clipboard().set_sync(false);
        EXPECT_TRUE(journal.wait_for("clipboard flags 0"));
        controller->clipboard().set_sync(true);
        ASSERT_TRUE(journal.wait_for("option 3=1"));
        destroy();
        EXPECT_EQ(journal.count("clipboard made"), c.made ? 2u : 0u);
        EXPECT_EQ(journal.count("clipboard ended"), c.made ? 2u : 0u);
        EXPECT_EQ(journal.count("service command 3 "), 0u);
    }
}

// The user turns the session's clipboard off and on while the peer's
// texts keep arriving: each clipboard's end waits for its text handler
// still running on the receiving thread, and no text reaches a clipboard
// that went.
TEST_F(frontend_clipboard_test, a_clipboard_dropped_while_texts_arrive_is_never_reached_after) {
    app.with_clipboard = true;
    app.clipboard().listening = true;
    running(0, 1 | 4);
    service->send_to_session(prot::sess_feature_state_pkt_t(3, 0x0b));
    ASSERT_TRUE(journal.wait_for("clipboard made"));
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        prot::clipboard_item_t item;
        item.format = 1;
        item.data = base::shared_buffer_t::from_bytes("x", 1);
        while (!stop.load()) {
            service->send_to_session(prot::sess_clipboard_pkt_t(item));
            // Paced by what arrives: the mailbox never fills.
            const uint32_t heard = app.clipboard().texts_heard.load();
            (void)::test::wait_until(
                [&] { return stop.load() || app.clipboard().texts_heard.load() != heard; }, 50);
        }
    });
    ::test::trace_capture_t quiet;  // texts between two clipboards are logged and dropped
    constexpr size_t rounds = 30;
    for (size_t round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        const uint32_t heard = app.clipboard().texts_heard.load();
        if (!::test::wait_until([&] { return app.clipboard().texts_heard.load() > heard; })) {
            ADD_FAILURE() << "no text reached the clipboard";
            break;
        }
        controller->clipboard().set_sync(false);
        EXPECT_TRUE(journal.wait_for("clipboard ended", round));
        controller->clipboard().set_sync(true);
        EXPECT_TRUE(journal.wait_for("clipboard made", round + 1));
    }
    stop.store(true);
    peer.join();
    destroy();
    EXPECT_EQ(app.clipboard().late_calls.load(), 0u);
}

// Without "clipboard_split" the files follow the text (option 21 before 3,
// both stored for the peer); with it the text has an option of its own.
TEST_F(frontend_clipboard_test, clipboard_switches_follow_the_peers_split) {
    struct case_t {
        bool split;
        std::vector<std::string> options;
        const char* files_entry;
    };
    const case_t cases[] = {
        {false, {"21=1", "3=1"}, "7:true"},
        {true, {"22=1"}, "<none>"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.split);
        destroy();
        (void)app.store_.unset_in(app::config_layer_user, "qx.session.sync_clipbrd_files");
        journal.clear();
        running(c.split ? bit(38) : 0);
        start_options_sent();
        controller->clipboard().set_sync(true);
        ASSERT_TRUE(journal.wait_for("option " + c.options.back()));
        EXPECT_EQ(options(), c.options);
        EXPECT_EQ(user_text("qx.session.sync_clipbrd"), "7:true");
        EXPECT_EQ(user_text("qx.session.sync_clipbrd_files"), c.files_entry);
    }
}

}  // namespace
}  // namespace session
