// tests/frontend/session/frontend_inapp_test.cpp: the in-app messages of a session (frontend_inapp_t)
// through the controller.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using frontend_inapp_test = frontend_session_test;

// The first ready view arms the store's delayed message once and shows it
// over the running session's window when its time comes; from then on the
// session-state messages go to the service while they carry both values.
// The teardown unsubscribes, and a view ready after it subscribes nothing.
TEST_F(frontend_inapp_test, the_ready_view_arms_the_delayed_message_and_hears_session_states) {
    app.with_messages = true;
    session_message_t delayed;
    delayed.channel = i_inapp_message_store_t::channel_delayed;
    delayed.text = "Try the new viewer";
    delayed.delay_s = 1;
    app.messages().put(delayed);
    running();
    start_options_sent();
    EXPECT_FALSE(controller->inapp().message_armed());
    controller->notice_first_frame();
    controller->notice_first_frame();
    ASSERT_TRUE(journal.wait_for("window message Try the new viewer 101 3 0"))
        << ::testing::PrintToString(journal.lines());
    EXPECT_TRUE(controller->inapp().message_armed());
    EXPECT_EQ(journal.count("store subscribe 104"), 1u);
    EXPECT_EQ(app.messages().sinks(), 1u);

    const struct {
        const char* name;
        bool has_state;
        uint32_t a, b;
        const char* sent;  // null: nothing goes
    } cases[] = {
        {"both values", true, 1, 300, "service message 1 300"},
        {"off", true, 0, 0, "service message 0 0"},
        {"not readable", false, 7, 7, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        session_message_t state;
        state.channel = i_inapp_message_store_t::channel_session_state;
        state.has_state = c.has_state;
        state.state_a = c.a;
        state.state_b = c.b;
        app.messages().publish(state);
        controller->service_actions().send_service_text("marker");
        ASSERT_TRUE(journal.wait_for("service command 15"));
        if (c.sent)
            EXPECT_EQ(journal.count(c.sent), 1u) << ::testing::PrintToString(journal.lines());
        else
            EXPECT_EQ(journal.count("service message"), 0u);
    }

    journal.clear();
    controller->disconnect(false, false);
    ASSERT_TRUE(journal.wait_for("store unsubscribe"));
    EXPECT_EQ(app.messages().sinks(), 0u);
    controller->notice_first_frame();
    EXPECT_EQ(app.messages().sinks(), 0u);
    EXPECT_EQ(journal.count("store subscribe"), 0u);
}

// Without a delayed message nothing is armed, and a playback arms none
// either; both still hear the session-state messages.
TEST_F(frontend_inapp_test, no_delayed_message_without_one_in_the_store_or_in_playback) {
    app.with_messages = true;
    running();
    start_options_sent();
    controller->notice_first_frame();
    ASSERT_TRUE(journal.wait_for("store subscribe 104"));
    EXPECT_FALSE(controller->inapp().message_armed());
    destroy();

    session_message_t delayed;
    delayed.channel = i_inapp_message_store_t::channel_delayed;
    delayed.text = "Later";
    app.messages().put(delayed);
    connect_request_t r = request();
    r.recording = "/records/one.quenlix";
    make(r);
    start();
    controller->notice_first_frame();
    ASSERT_TRUE(journal.wait_for("store subscribe 104", 2));
    EXPECT_FALSE(controller->inapp().message_armed());
}

// A start message in the store is shown over the window before the
// session request goes: the request waits for the window's answer (or the
// page's start request), and for the time limit when the window never
// answers. Either way it goes once; a close while waiting sends none.
TEST_F(frontend_inapp_test, a_start_message_holds_the_request_until_the_window_answers) {
    app.with_messages = true;
    session_message_t first;
    first.channel = i_inapp_message_store_t::channel_start;
    first.text = "Read this first";
    app.messages().put(first);
    enum answer_t { by_message, by_page, none, closed };
    const struct {
        const char* name;
        answer_t answer;
        uint32_t limit_ms;
    } cases[] = {
        {"the window answers", by_message, 120000},
        {"the page asks to start", by_page, 120000},
        {"no answer: the limit", none, 400},
        {"closed while waiting", closed, 120000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        destroy();
        journal.clear();
        make(request());
        ASSERT_TRUE(controller);
        controller->inapp().set_start_banner_limit_ms(c.limit_ms);
        const auto began = std::chrono::steady_clock::now();
        app.pool().ctrl_executor().invoke([&] { controller->start(); });
        ASSERT_TRUE(journal.wait_for("window message Read this first 100 3 0"))
            << ::testing::PrintToString(journal.lines());
        if (c.answer != none) {
            // start() has returned on "ctrl": a request would be there.
            EXPECT_TRUE(controller->inapp().start_held());
            EXPECT_EQ(journal.count("service request"), 0u);
        }
        switch (c.answer) {
        case by_message: controller->message_action(1); break;
        case by_page: controller->on_page_request(100); break;
        case none: break;
        case closed: controller->disconnect(false, false); break;
        }
        if (c.answer == closed) {
            ASSERT_TRUE(::test::wait_until(
                [&] { return controller->session_state() == frontend_session_t::state_closed; }));
            app.pool().ctrl_executor().invoke([&] { controller->start(); });
            EXPECT_EQ(journal.count("service request"), 0u);
            continue;
        }
        ASSERT_TRUE(journal.wait_for("service request"));
        if (c.answer == none) {
            EXPECT_GE(std::chrono::steady_clock::now() - began,
                      std::chrono::milliseconds(c.limit_ms));
        }
        EXPECT_FALSE(controller->inapp().start_held());
        // Start requests before the session runs start nothing again.
        controller->message_action(1);
        controller->on_page_request(100);
        app.pool().ctrl_executor().invoke([&] { controller->start(); });
        app.pool().ctrl_executor().invoke([] {});
        run_session(0);
        controller->service_actions().send_service_text("marker");
        ASSERT_TRUE(journal.wait_for("service command 15"));
        EXPECT_EQ(journal.count("service request"), 1u);
        EXPECT_EQ(journal.count("window message"), 1u);
    }

    // A playback shows no start message and starts at once.
    destroy();
    journal.clear();
    connect_request_t r = request();
    r.recording = "/records/one.quenlix";
    make(r);
    start();
    EXPECT_EQ(journal.count("window message"), 0u);
}

}  // namespace
}  // namespace session
