// tests/frontend/session/frontend_view_ops_test.cpp: the remote cursor
// switches, relative mouse and pointer capture (frontend_view_ops_t)
// through the controller.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using frontend_view_ops_test = frontend_session_test;

// The cursor switches store both settings for the peer; following the
// cursor while it is hidden shows it first, and is a usage event.
TEST_F(frontend_view_ops_test, remote_cursor_switches_store_both_settings) {
    running();
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    journal.clear();
    controller->view_ops().set_show_remote_cursor_option(0);
    controller->view_ops().set_follow_remote_cursor(true);
    controller->view_ops().set_move_size_hlp(true);
    controller->request_refresh();
    ASSERT_TRUE(journal.wait_for("option 18=0"));
    EXPECT_EQ(options(), (std::vector<std::string>{"6=0", "6=2", "4=1", "18=0"}));
    EXPECT_EQ(journal.count("usage 259 follow_rem_mouse state=enabled"), 1u);
    EXPECT_EQ(user_text("qx.session.show_remote_cursor_option"), "7:2");
    EXPECT_EQ(user_text("qx.session.follow_remote_cursor"), "7:true");
    EXPECT_EQ(user_text("qx.session.move_size_hlp"), "7:true");
}

// Relative mouse: only with the peer's ability, input allowed and the
// user's confirmation; on captures the pointer (cursor hidden) and sends
// deltas, off releases it and restores the cursor and the view mode.
TEST_F(frontend_view_ops_test, relative_mouse_captures_and_sends_deltas) {
    running();
    EXPECT_FALSE(controller->view_ops().switch_relative_mouse(true, true));  // no ability
    destroy();

    journal.clear();
    running(uint64_t(1) << 41);
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    service->send_to_session(prot::sess_feature_state_pkt_t(wire_id_of(feature_input), 0x0b));
    ASSERT_TRUE(journal.wait_for("permission 0 11"));
    EXPECT_FALSE(controller->view_ops().send_relative_pointer(0, 5, -3, 0));
    EXPECT_FALSE(controller->view_ops().switch_relative_mouse(true, false));  // not confirmed
    journal.clear();
    ASSERT_TRUE(controller->view_ops().switch_relative_mouse(true, true));
    EXPECT_TRUE(controller->view_ops().relative_mouse());
    EXPECT_TRUE(controller->view_ops().pointer_captured());
    EXPECT_FALSE(controller->view_ops().send_relative_pointer(0, 0, 0, 0));  // empty
    EXPECT_TRUE(controller->view_ops().send_relative_pointer(1, 5, -3, 0));
    ASSERT_TRUE(journal.wait_for("pointer 0 0 1 by 5 -3"));
    EXPECT_FALSE(controller->view_ops().switch_relative_mouse(true, true));  // already on

    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.viewmode", "7:3"));
    ASSERT_TRUE(controller->view_ops().switch_relative_mouse(false, false));
    EXPECT_FALSE(controller->view_ops().pointer_captured());
    controller->request_refresh();
    ASSERT_TRUE(journal.wait_for("option 18=0"));
    EXPECT_EQ(options(), (std::vector<std::string>{"23=1", "6=0", "23=0", "6=2", "18=0"}));
    // The view mode comes back from the peer's entry.
    EXPECT_EQ(journal.count("view mode 3"), 1u);
}

}  // namespace
}  // namespace session
