// tests/frontend/session/frontend_view_settings_test.cpp: the view's settings, quality, encoding mode and
// the peer's system information (frontend_view_settings_t) through the controller.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using frontend_view_settings_test = frontend_session_test;

// The view's settings at the start come from the peer's entries: the view
// mode as the view counts it (7 is no mode: 2), the follow-focus flag, the
// remote cursor (mode 0 also stops following it) and the time-outs.
TEST_F(frontend_view_settings_test, the_start_applies_the_peers_view_settings) {
    const std::pair<const char*, uint32_t> modes[] = {{"0", 0}, {"2", 1}, {"3", 3}, {"7", 2}};
    for (const auto& [stored, shown] : modes) {
        SCOPED_TRACE(stored);
        journal.clear();
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.viewmode",
                                        (std::string("7:") + stored).c_str()));
        ASSERT_TRUE(
            app.store_.set_text(app::config_layer_user, "qx.session.follow_remote_focus", "7:1"));
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user,
                                        "qx.session.show_remote_cursor_option", "7:0"));
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.timeout.monitor_switch",
                                        "100"));
        running();
        ASSERT_TRUE(journal.wait_for("option 10=1"));
        EXPECT_EQ(journal.count("view mode " + std::to_string(shown)), 1u);
        EXPECT_EQ(journal.count("view follow focus 1"), 1u);
        EXPECT_EQ(journal.count("view follow cursor 0"), 2u);  // mode 0, then the flag
        EXPECT_EQ(journal.count("view timeouts 100 5000 3000"), 1u);
        EXPECT_EQ(options().front(), "6=0");
        EXPECT_EQ(controller->viewing().view_settings().remote_cursor_mode, 0u);
        destroy();
    }
    // A changed time-out reaches the running view.
    journal.clear();
    running();
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user,
                                    "qx.session.timeout.monitor_switch.after_focus", "42"));
    EXPECT_TRUE(journal.wait_for("view timeouts 100 5000 42"));
}

// The touch mode follows the peer's entry; a peer with motion input and
// no entry gets 0.
TEST_F(frontend_view_settings_test, the_touch_mode_depends_on_motion_input) {
    const uint64_t motion = uint64_t(1) << 27;
    struct case_t {
        uint64_t caps;
        const char* entry;
        uint32_t mode;
    } const cases[] = {{0, nullptr, 2}, {motion, nullptr, 0}, {motion, "7:3", 3}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.entry) {
            ASSERT_TRUE(
                app.store_.set_text(app::config_layer_user, "qx.session.touch_mode", c.entry));
        }
        running(c.caps);
        EXPECT_EQ(controller->viewing().view_settings().touch_mode, c.mode);
        destroy();
    }
}

// System information and the viewport reset need the peer's abilities.
TEST_F(frontend_view_settings_test, sysinfo_and_viewport_reset_need_the_peer) {
    running();
    EXPECT_FALSE(controller->request_sysinfo());
    EXPECT_FALSE(controller->view_ops().reset_viewport());
    destroy();
    journal.clear();
    running(uint64_t(1) << 13 | uint64_t(1) << 35);
    EXPECT_TRUE(controller->request_sysinfo());
    EXPECT_TRUE(controller->view_ops().reset_viewport());
    ASSERT_TRUE(journal.wait_for("option 20=0"));
    EXPECT_EQ(journal.count("option 15=0"), 1u);
    EXPECT_EQ(journal.count("view select 1"), 1u);
}

// Quality changes store the peer's key and send the whole rule set of the
// new state; video mode (encoding 1) takes the lossless wish back.
TEST_F(frontend_view_settings_test, quality_changes_store_and_send_the_rules) {
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.quality_adaptive", "7:false"));
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.encoding_mode", "7:3"));
    running(uint64_t(1) << 33 | uint64_t(1) << 37);
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    struct case_t {
        const char* name;
        std::function<void(frontend_session_t&)> act;
        std::vector<std::string> sent;
    };
    const case_t cases[] = {
        {"preset 2 in encoding mode 3",
         [](auto& c) { c.viewing().set_preset(2); },
         {"7=0", "19=0", "1=4", "8=10"}},
        {"lossless on", [](auto& c) { c.viewing().set_lossless(true); }, {"19=1"}},
        {"lossless again", [](auto& c) { c.viewing().set_lossless(true); }, {}},
        {"adaptive", [](auto& c) { c.switches().set_quality_adaptive(true); }, {"19=1", "7=3"}},
        {"preset 0 adaptive", [](auto& c) { c.viewing().set_preset(0); }, {"19=1", "7=1"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(options_of([&] { c.act(*controller); }, c.sent.size()), c.sent);
    }
    EXPECT_EQ(user_text("qx.session.quality_preset"), "7:0");
    EXPECT_EQ(user_text("qx.session.quality_adaptive"), "7:true");
    EXPECT_EQ(user_text("qx.session.quality_lossless"), "7:true");
}

// Video mode needs the peer's "video_mode" and turns lossless off first.
TEST_F(frontend_view_settings_test, the_encoding_mode_needs_the_peers_video_mode) {
    running(bit(cap_lossless_codec));
    EXPECT_FALSE(controller->switches().set_encoding_mode(1));
    destroy();
    journal.clear();
    running(bit(cap_lossless_codec) | bit(cap_video_mode));
    controller->viewing().set_lossless(true);
    ASSERT_TRUE(
        ::test::wait_until([&] { return controller->viewing().quality().lossless_active; }));
    journal.clear();
    EXPECT_TRUE(controller->switches().set_encoding_mode(1));
    ASSERT_TRUE(journal.wait_for("option 24=1"));
    EXPECT_FALSE(controller->viewing().quality().lossless_active);
    EXPECT_EQ(controller->switches().encoding_mode(), 1u);
    EXPECT_EQ(user_text("qx.session.encoding_mode"), "7:1");
    // Lossless went off before the mode changed.
    const std::vector<std::string> sent = options();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "24=1");
    EXPECT_GT(sent.size(), 1u);
}

// The start enters full screen and shows the on-screen keyboard as the
// settings say (the peer's own keyboard entry before the global choice);
// the teardown hides the keyboard.
TEST_F(frontend_view_settings_test, the_start_enters_full_screen_and_shows_the_keyboard_as_set) {
    const struct {
        const char* full_screen;
        const char* keyboard;
        const char* own_keyboard;
        size_t entered;
        size_t shown;
    } cases[] = {
        {"false", "false", "", 0, 0},
        {"true", "true", "", 1, 1},
        {"true", "true", "7:false", 1, 0},
        {"false", "false", "7:true", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.full_screen) + " " + c.keyboard + " " + c.own_keyboard);
        journal.clear();
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.image.insta_fullscreen",
                                        c.full_screen));
        ASSERT_TRUE(
            app.store_.set_text(app::config_layer_user, "qx.keyboard.show_keyboard", c.keyboard));
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.session.show_keyboard",
                                        c.own_keyboard));
        running();
        ASSERT_TRUE(journal.wait_for("listener session"));
        EXPECT_EQ(journal.count("view full screen 1"), c.entered);
        EXPECT_EQ(journal.count("window keyboard 1 1"), c.shown);
        destroy();
        EXPECT_EQ(journal.count("window keyboard 0 0"), 1u);
    }
}

// The status popover's side of the session: what it is handed, journaled.
class fake_sysinfo_receiver_t final : public i_system_info_receiver_t {
public:
    explicit fake_sysinfo_receiver_t(journal_t& j) : j_(j) {}
    void update_system_info(const prot::sysinfo_record_t* record, uint32_t flags) override {
        j_.add(std::string("sysinfo ") +
               (record ? record->texts[prot::sysinfo_record_t::computer_name].c_str() : "-") + " " +
               std::to_string(flags));
    }
    void hide() override { j_.add("sysinfo hidden"); }

private:
    journal_t& j_;
};

// Each request is answered once, to the receiver that asked last; a peer
// without system information is not asked; a request still open when the
// session goes hides its receiver.
TEST_F(frontend_view_settings_test, the_peers_system_information_reaches_the_asking_receiver_once) {
    constexpr uint64_t sysinfo_cap = uint64_t(1) << 13;
    fake_sysinfo_receiver_t first(journal), second(journal);
    const auto answer = [&](const char* name, uint32_t status) {
        prot::sess_sysinfo_pkt_t packet;
        if (name) {
            packet.record = std::make_shared<prot::sysinfo_record_t>();
            packet.record->texts[prot::sysinfo_record_t::computer_name] = name;
        }
        packet.status = status;
        service->send_to_session(packet);
    };

    // A peer without the capability: nothing asked, an answer ignored.
    running();
    EXPECT_EQ(controller->capabilities(), 0u);
    EXPECT_FALSE(controller->system_information_allowed());
    start_options_sent();
    controller->request_system_information(&first);
    answer("stray", 0);
    // Packets of the peer are handled in order: the report after the
    // answer marks that the answer was handled.
    allow_input(1);
    EXPECT_EQ(journal.count("option 15="), 0u);
    EXPECT_EQ(journal.count("sysinfo "), 0u);
    destroy();
    EXPECT_EQ(journal.count("sysinfo hidden"), 0u);

    journal.clear();
    running(sysinfo_cap);
    start_options_sent();
    EXPECT_EQ(controller->capabilities(), sysinfo_cap);
    controller->request_system_information(nullptr);
    controller->request_system_information(&first);
    controller->request_system_information(&second);
    ASSERT_TRUE(journal.wait_for("option 15=0", 2));
    answer("b-host", 0);
    ASSERT_TRUE(journal.wait_for("sysinfo b-host 0"));
    // Answered already: a second answer reaches nobody.
    answer("again", 0);
    allow_input(9);
    // The peer's status with an empty record: the feature is off there.
    controller->request_system_information(&first);
    answer(nullptr, prot::sess_sysinfo_pkt_t::status_feature_off);
    ASSERT_TRUE(journal.wait_for("sysinfo  2"));
    EXPECT_EQ(journal.count("sysinfo "), 2u);
    EXPECT_EQ(journal.count("sysinfo again"), 0u);

    // Open when the session goes: hidden once, and nothing asked after.
    controller->request_system_information(&second);
    destroy();
    EXPECT_EQ(journal.count("sysinfo hidden"), 1u);
}

}  // namespace
}  // namespace session
