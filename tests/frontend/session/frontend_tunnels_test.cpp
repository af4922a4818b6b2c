// tests/frontend/session/frontend_tunnels_test.cpp: the session's TCP tunnels (frontend_tunnels_t)
// through the controller.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using frontend_tunnels_test = frontend_session_test;

// Once the remote view exists the peer's tunnel rules go to the service,
// unless tunnels are off or a rule is unusable; a session asked for with
// the VPN starts it when the peer's VPN configures itself. A session
// without a screen is ready when the service says it runs.
TEST_F(frontend_tunnels_test, the_ready_view_starts_the_tunnels_and_the_vpn) {
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.tcp_tunneling.fwd.local.7",
                                    "8080@localhost:80,"));
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.tcp_tunneling.bwd.local.7",
                                    "7000@127.0.0.1:22"));
    running();
    start_options_sent();
    controller->notice_first_frame();
    ASSERT_TRUE(journal.wait_for("service tunnels"));
    EXPECT_EQ(journal.count("service tunnels listen 8080>localhost:80 connect 7000>127.0.0.1:22"),
              1u)
        << ::testing::PrintToString(journal.lines());
    EXPECT_EQ(journal.count("usage 259 tcp_tunnel"), 1u);
    // Sent again for a new picture, counted once per session; no VPN was
    // asked for.
    controller->notice_first_frame();
    ASSERT_TRUE(journal.wait_for("service tunnels", 2));
    EXPECT_EQ(journal.count("usage 259 tcp_tunnel"), 1u);
    EXPECT_EQ(journal.count("service vpn"), 0u);

    // An unusable rule, or tunnels switched off: nothing goes.
    const struct {
        const char* key;
        const char* value;
    } blocked[] = {
        {"qx.session.tcp_tunneling.fwd.local.7", "8080@localhost:80,99999@host:1"},
        {"qx.features.tcp_tun", "false"},
    };
    for (const auto& b : blocked) {
        SCOPED_TRACE(b.key);
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user, b.key, b.value));
        journal.clear();
        controller->notice_first_frame();
        controller->service_actions().send_service_text("marker");
        ASSERT_TRUE(journal.wait_for("service command 15"));
        EXPECT_EQ(journal.count("service tunnels"), 0u);
    }

    // No rules at all still send the (empty) set, without a usage event;
    // the VPN page's session starts its VPN.
    for (const char* key : {"qx.session.tcp_tunneling.fwd.local.7",
                            "qx.session.tcp_tunneling.bwd.local.7", "qx.features.tcp_tun"})
        (void)app.store_.unset_in(app::config_layer_user, key);
    destroy();
    journal.clear();
    make(request(0x82));
    start();
    run_session(0);
    controller->preferences().set_vpn_auto_config(true);
    service->send(ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_running));
    ASSERT_TRUE(journal.wait_for("service vpn 0"));
    ASSERT_TRUE(journal.wait_for("service tunnels"));
    EXPECT_EQ(journal.count("service tunnels"), 1u);
    EXPECT_EQ(journal.count("service tunnels "), 0u) << ::testing::PrintToString(journal.lines());
    EXPECT_EQ(journal.count("usage 259 tcp_tunnel"), 0u);
}

// An unusable rule opens the tunnel dialog with the peer's lists instead of
// starting anything; what the dialog ends with starts the tunnels, and so
// does a later change of the rule keys, until the session closes.
TEST_F(frontend_tunnels_test, unusable_tunnel_rules_open_the_dialog_and_changed_rules_are_sent) {
    const char* const fwd = "qx.session.tcp_tunneling.fwd.local.7";
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, fwd, "8080@localhost:80,99999@host:1"));
    running();
    start_options_sent();
    controller->notice_first_frame();
    ASSERT_TRUE(journal.wait_for("window tunnel dialog"));
    const tcp_tunnel_set_t shown = app.main().window->tunnels();
    ASSERT_TRUE(shown.forward && shown.backward && shown.script);
    EXPECT_TRUE(shown.forward->has_invalid());
    EXPECT_EQ(shown.forward->client_id(), 7u);
    EXPECT_EQ(journal.count("service tunnels"), 0u);

    // The dialog ends with the rules as they were: still nothing.
    controller->apply_tcp_tunnels(shown);
    // The user mends the rule: the watch sends the new set.
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, fwd, "8080@localhost:80"));
    ASSERT_TRUE(journal.wait_for("service tunnels"));
    EXPECT_EQ(journal.count("service tunnels listen 8080>localhost:80"), 1u)
        << ::testing::PrintToString(journal.lines());
    // The dialog's own, now usable, lists go too.
    controller->apply_tcp_tunnels(load_tcp_tunnels(app.store_, 7, base::string_t()));
    ASSERT_TRUE(journal.wait_for("service tunnels", 2));
    // A rule broken again is not sent.
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, fwd, "99999@host:1"));
    controller->service_actions().send_service_text("marker");
    ASSERT_TRUE(journal.wait_for("service command 15"));
    EXPECT_EQ(journal.count("service tunnels"), 2u);

    // Closed: changes no longer reach the service.
    controller->disconnect(true, true);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    journal.clear();
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, fwd, "8081@localhost:81"));
    controller->apply_tcp_tunnels(load_tcp_tunnels(app.store_, 7, base::string_t()));
    EXPECT_EQ(journal.count("service tunnels"), 0u);
    (void)app.store_.unset_in(app::config_layer_user, fwd);
}

}  // namespace
}  // namespace session
