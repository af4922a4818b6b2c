// tests/frontend/session/view_switches_test.cpp: the view's switches
// (view_switches_t) and the page's title through a real controller: what
// is stored for the peer, what the view is told and what the next session
// starts with.
#include "frontend/session/view_switches.h"

#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using view_switches_test = frontend_session_test;

// A view mode is stored in the settings' own numbering and the next
// session with the peer starts in it; a mode the view does not have is
// stored as 1 and comes back as shrink.
TEST_F(view_switches_test, the_view_mode_is_kept_for_the_next_session) {
    const struct {
        uint32_t set;
        const char* stored;
        uint32_t next;
    } rows[] = {{0, "7:0", 0}, {1, "7:2", 1}, {2, "7:1", 2}, {3, "7:3", 3}, {7, "7:1", 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.set);
        running();
        start_options_sent();
        view_switches_t(*controller).set_view_mode(row.set);
        EXPECT_EQ(journal.count("view mode " + std::to_string(row.set)), 1u);
        EXPECT_EQ(user_text("qx.session.viewmode"), row.stored);
        destroy();
        journal.clear();
        running();
        EXPECT_TRUE(journal.wait_for("view mode " + std::to_string(row.next)));
        EXPECT_EQ(view_switches_t(*controller).view_mode(), row.next);
        destroy();
        journal.clear();
    }
}

// Without a view nothing is shown or saved; the peer's stored night
// mode, follow focus and touch mode reach the view when the session
// starts, and a change while it runs is stored and told the view.
TEST_F(view_switches_test, the_start_and_each_change_tell_the_view) {
    make(request());
    view_switches_t early(*controller);
    EXPECT_FALSE(early.follows_remote_focus());
    EXPECT_FALSE(early.request_screenshot());
    EXPECT_FALSE(early.screenshot_available());
    destroy();
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.night_mode", "7:true"));
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.follow_remote_focus", "7:1"));
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.touch_mode", "7:1"));
    running();
    ASSERT_TRUE(journal.wait_for("view night 1"));
    EXPECT_EQ(journal.count("view follow focus 1"), 1u);
    view_switches_t now(*controller);
    EXPECT_TRUE(now.night_mode());
    EXPECT_TRUE(now.follows_remote_focus());
    EXPECT_EQ(now.touch_mode(), 1u);
    EXPECT_TRUE(now.screenshot_available());
    // Off again: stored and told the view.
    now.set_night_mode(false);
    EXPECT_EQ(journal.count("view night 0"), 1u);
    EXPECT_EQ(user_text("qx.session.night_mode"), "7:false");
    EXPECT_FALSE(now.night_mode());
    now.set_follow_remote_focus(false);
    EXPECT_EQ(journal.count("view follow focus 0"), 1u);
    EXPECT_EQ(user_text("qx.session.follow_remote_focus"), "7:0");
    now.set_touch_mode(0);
    EXPECT_EQ(user_text("qx.session.touch_mode"), "7:0");
    // A still screen sends no picture to save: the peer is asked for one.
    EXPECT_TRUE(now.request_screenshot());
    EXPECT_EQ(journal.count("view screenshot"), 1u);
    EXPECT_TRUE(journal.wait_for("option 18=0"));
}

// The page's title: the playback tab's text for a recording, else the
// address book's name for the peer, else the typed address.
TEST_F(view_switches_test, the_tab_shows_the_address_book_name) {
    connect_request_t r = request();
    r.typed_address = "123 456 789";
    make(r);
    EXPECT_EQ(std::string(controller->tab_title().c_str()), "123 456 789");
    destroy();
    app.book_names[123456789] = "Office desktop";
    make(r);
    EXPECT_EQ(std::string(controller->tab_title().c_str()), "Office desktop");
    destroy();
    connect_request_t played = request();
    played.recording = "/records/one.quenlix";
    make(played);
    EXPECT_EQ(std::string(controller->tab_title().c_str()), "Playback");
}

}  // namespace
}  // namespace session
