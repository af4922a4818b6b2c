// tests/app/session_controls_test.cpp: the main bar's commands over a real
// session controller, talking to a service end over real mailboxes: each
// command's effect is what the peer or the service receives, what is
// stored for the peer, or the question the page shows.
#include "app/frontend/session_controls.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using app::session_control_links_t;
using app::session_controls_t;

uint64_t caps_of(std::initializer_list<uint32_t> bits) {
    uint64_t caps = 0;
    for (uint32_t bit : bits)
        caps |= prot::capability_mask(bit);
    return caps;
}

// The page as the bar sees it: it records the questions it is asked to
// show and, when told to, answers them as the user would.
class asking_page_t final : public ::test::quiet_session_window_t {
public:
    asking_page_t(journal_t& j, frontend_session_t& controller) : j_(j), controller_(controller) {}
    // 0: the user cancels; any other value is the restart mode chosen, and
    // OK for the other questions.
    uint32_t answer = 0;
    void show_elevation_dialog() override {
        j_.add("page asks elevation");
        if (answer != 0)
            controller_.window_delegate().request_elevation();
    }
    void show_switch_sides_dialog() override {
        j_.add("page asks switch sides");
        if (answer != 0)
            controller_.window_delegate().request_switch_sides();
    }
    void show_restart_dialog() override {
        j_.add("page asks restart");
        if (answer != 0)
            controller_.window_delegate().restart_remote(answer);
    }
    void set_keyboard_grab_allowed(bool allowed) override {
        j_.add("page grab " + std::to_string(allowed));
    }

private:
    journal_t& j_;
    frontend_session_t& controller_;
};

// Allowed, enabled, supported.
constexpr uint32_t feature_on = 0x0b;

class session_controls_test : public frontend_session_test {
protected:
    // A running session with a peer of `caps`, its start options sent,
    // and the bar's controls over it.
    void open(uint64_t caps) {
        running(caps);
        start_options_sent();
        // The peer lets the viewer's keys and pointer in.
        allow_input(feature_on);
        ASSERT_TRUE(::test::wait_until([&] { return controller->has_view(); }));
        page = std::make_unique<asking_page_t>(journal, *controller);
        session_control_links_t links;
        links.page = [this]() -> i_session_window_t* { return page.get(); };
        links.open_vpn = [this] { journal.add("vpn panel"); };
        links.view_size = [](uint32_t& width, uint32_t& height) {
            width = 1280;
            height = 720;
            return true;
        };
        links.config = &app.store_;
        controls = std::make_unique<session_controls_t>(*controller, std::move(links));
    }
    void close() {
        controls.reset();
        destroy();
        page.reset();
        journal.clear();
    }
    // The peer reports a feature by its wire id.
    void peer_reports(uint32_t wire_id, uint32_t bits) {
        service->send_to_session(prot::sess_feature_state_pkt_t(wire_id, bits));
        const int32_t kind = session_features_t::kind_of_wire_id(wire_id);
        ASSERT_TRUE(journal.wait_for("permission " + std::to_string(kind) + " "));
    }

    std::unique_ptr<asking_page_t> page;
    std::unique_ptr<session_controls_t> controls;
};

// Every command of the bar reaches the peer, the service, the peer's
// stored settings, the view or the page.
TEST_F(session_controls_test, every_command_has_its_effect) {
    const uint64_t keys = caps_of({prot::cap_keyboard2, prot::cap_keyboard_unicode});
    const struct {
        const char* what;
        uint64_t caps;
        std::function<void(session_controls_t&)> act;
        std::vector<std::string> seen;  // journal lines, by their start
        std::vector<std::pair<const char*, const char*>> stored;
    } rows[] = {
        {"stretch",
         0,
         [](auto& c) { c.set_view_mode(1); },
         {"view mode 1"},
         {{"qx.session.viewmode", "7:2"}}},
        {"original",
         0,
         [](auto& c) { c.set_view_mode(0); },
         {"view mode 0"},
         {{"qx.session.viewmode", "7:0"}}},
        {"shrink",
         0,
         [](auto& c) { c.set_view_mode(2); },
         {"view mode 2"},
         {{"qx.session.viewmode", "7:1"}}},
        {"night",
         0,
         [](auto& c) { c.set_night_mode(true); },
         {"view night 1"},
         {{"qx.session.night_mode", "7:true"}}},
        {"follow focus",
         caps_of({prot::cap_report_kbd_focus}),
         [](auto& c) { c.set_follow_remote_focus(true); },
         {"view follow focus 1"},
         {{"qx.session.follow_remote_focus", "7:1"}}},
        {"follow cursor",
         0,
         [](auto& c) { c.set_follow_remote_cursor(true); },
         {"view follow cursor 1"},
         {{"qx.session.follow_remote_cursor", "7:true"}}},
        {"cursor shown",
         0,
         [](auto& c) { c.set_remote_cursor_mode(1); },
         {"option 6=1"},
         {{"qx.session.show_remote_cursor_option", "7:1"}}},
        {"keyboard as is",
         keys,
         [](auto& c) { c.set_keyboard_mode(1); },
         {"window layout"},
         {{"qx.session.kbd_mode", "7:1"}}},
        {"speed",
         0,
         [](auto& c) { c.set_quality_preset(2); },
         {"option 1=4", "option 8=0"},
         {{"qx.session.quality_preset", "7:2"}}},
        {"adaptive",
         caps_of({prot::cap_quality_adaptive}),
         [](auto& c) { c.set_adaptive_quality(true); },
         {"option 7="},
         {{"qx.session.quality_adaptive", "7:true"}}},
        {"lossless",
         caps_of({prot::cap_lossless_codec}),
         [](auto& c) { c.set_lossless(true); },
         {"option 19=1"},
         {{"qx.session.quality_lossless", "7:true"}}},
        {"sound off",
         0,
         [](auto& c) { c.set_audio(false); },
         {"option 2=0"},
         {{"qx.session.audio.playback", "7:0"}}},
        {"input off", 0, [](auto& c) { c.set_input(false); }, {"option 5=0"}, {}},
        {"block input", 0, [](auto& c) { c.set_block_input(true); }, {"option 12=1"}, {}},
        {"privacy",
         0,
         [](auto& c) { c.set_privacy(true); },
         {"option 17=1"},
         {{"qx.session.privacy_feature", "7:true"}}},
        {"lock desk",
         0,
         [](auto& c) { c.set_lock_desk(true); },
         {},
         {{"qx.session.lock_remote_account", "7:true"}}},
        {"clipboard off",
         0,
         [](auto& c) { c.set_clipboard(false); },
         {"option 3=0"},
         {{"qx.session.sync_clipbrd", "7:false"}}},
        {"clipboard files off",
         caps_of({prot::cap_clipboard_split}),
         [](auto& c) { c.set_clipboard_files(false); },
         {"option 21=0"},
         {{"qx.session.sync_clipbrd_files", "7:false"}}},
        {"hotkeys kept",
         0,
         [](auto& c) { c.set_transmit_hotkeys(false); },
         {"page grab 0"},
         {{"qx.session.suppress_keys", "7:false"}}},
        {"ctrl alt del", 0, [](auto& c) { c.send_ctrl_alt_del(); }, {"secure attention"}, {}},
        {"android key",
         caps_of({prot::cap_keyboard2, prot::cap_android_keys}),
         [](auto& c) { c.send_key(2, true); },
         {"key 0 118 0"},
         {}},
        {"screenshot",
         0,
         [](auto& c) { c.take_screenshot(); },
         {"view screenshot", "option 18=0"},
         {}},
        {"adapt resolution",
         caps_of({prot::cap_request_vp_dimensions}),
         [](auto& c) { c.adapt_resolution(); },
         {"option 13=" + std::to_string((1280 << 16) + 720)},
         {}},
        {"vpn", 0, [](auto& c) { c.open_vpn(); }, {"vpn panel"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        open(row.caps);
        ASSERT_TRUE(controls);
        row.act(*controls);
        for (const std::string& line : row.seen)
            EXPECT_TRUE(journal.wait_for(line)) << line;
        for (const auto& [key, text] : row.stored)
            EXPECT_EQ(user_text(key), text) << key;
        close();
    }
}

// What the bar reads back is the session's state, not a fixed answer.
TEST_F(session_controls_test, the_bar_reads_back_what_it_set) {
    open(caps_of({prot::cap_keyboard2, prot::cap_keyboard_unicode, prot::cap_report_kbd_focus,
                  prot::cap_lossless_codec}));
    session_controls_t& c = *controls;
    const struct {
        const char* what;
        std::function<uint32_t()> read;
        std::function<void(uint32_t)> set;
        uint32_t first;
        uint32_t second;
    } rows[] = {
        {"view mode", [&] { return c.view_mode(); }, [&](uint32_t v) { c.set_view_mode(v); }, 0, 1},
        {"night", [&] { return uint32_t(c.night_mode()); },
         [&](uint32_t v) { c.set_night_mode(v != 0); }, 1, 0},
        {"follow focus", [&] { return uint32_t(c.follow_remote_focus()); },
         [&](uint32_t v) { c.set_follow_remote_focus(v != 0); }, 1, 0},
        {"follow cursor", [&] { return uint32_t(c.follow_remote_cursor()); },
         [&](uint32_t v) { c.set_follow_remote_cursor(v != 0); }, 1, 0},
        {"cursor mode", [&] { return c.remote_cursor_mode(); },
         [&](uint32_t v) { c.set_remote_cursor_mode(v); }, 1, 0},
        {"keyboard", [&] { return c.keyboard_mode(); }, [&](uint32_t v) { c.set_keyboard_mode(v); },
         2, 1},
        {"preset", [&] { return c.quality_preset(); }, [&](uint32_t v) { c.set_quality_preset(v); },
         2, 0},
        {"hotkeys", [&] { return uint32_t(c.transmit_hotkeys()); },
         [&](uint32_t v) { c.set_transmit_hotkeys(v != 0); }, 0, 1},
        {"lossless", [&] { return uint32_t(c.lossless()); },
         [&](uint32_t v) { c.set_lossless(v != 0); }, 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.set(row.first);
        EXPECT_EQ(row.read(), row.first);
        row.set(row.second);
        EXPECT_EQ(row.read(), row.second);
    }
    c.set_privacy(true);
    EXPECT_TRUE(c.privacy_state().is_enabled());
    c.set_block_input(true);
    EXPECT_TRUE(c.block_input_state().is_enabled());
    c.set_audio(false);
    EXPECT_FALSE(c.audio_state().is_enabled());
}

// Each availability follows the peer's capabilities: off without them,
// on with them.
TEST_F(session_controls_test, availability_follows_the_peers_capabilities) {
    const struct {
        const char* what;
        uint64_t caps;
        std::function<bool(const session_controls_t&)> ask;
    } rows[] = {
        {"restart", caps_of({prot::cap_remote_restart, prot::cap_volatile_token}),
         [](auto& c) { return c.remote_restart_available(); }},
        {"restart with a log-in", caps_of({prot::cap_remote_restart_pw, prot::cap_volatile_token}),
         [](auto& c) { return c.remote_restart_available(); }},
        {"elevation", caps_of({prot::cap_request_elevation}),
         [](auto& c) { return c.request_elevation_available(); }},
        {"switch sides", caps_of({prot::cap_switch_sides}),
         [](auto& c) { return c.switch_sides_available(); }},
        {"adaptive quality", caps_of({prot::cap_quality_adaptive}),
         [](auto& c) { return c.adaptive_quality_available(); }},
        {"lossless", caps_of({prot::cap_lossless_codec}),
         [](auto& c) { return c.lossless_available(); }},
        {"follow focus", caps_of({prot::cap_report_kbd_focus}),
         [](auto& c) { return c.follow_remote_focus_available(); }},
        {"clipboard split", caps_of({prot::cap_clipboard_split}),
         [](auto& c) { return c.clipboard_split(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        open(0);
        EXPECT_FALSE(row.ask(*controls));
        close();
        open(row.caps);
        EXPECT_TRUE(row.ask(*controls));
        close();
    }
    // A portable peer is not restarted from here.
    open(caps_of({prot::cap_remote_restart, prot::cap_volatile_token, prot::cap_portable}));
    EXPECT_FALSE(controls->remote_restart_available());
    EXPECT_TRUE(controls->screenshot_available());
    EXPECT_EQ(controls->peer_os_kind(), 2u);
}

// The peer's computer is elevated, restarted or the sides are switched
// only after the page's question: Cancel sends nothing, OK the request.
TEST_F(session_controls_test, risky_actions_ask_first) {
    const struct {
        const char* what;
        uint64_t caps;
        std::function<void(session_controls_t&)> act;
        const char* asked;
        const char* sent;
    } rows[] = {
        {"restart", caps_of({prot::cap_remote_restart, prot::cap_volatile_token}),
         [](auto& c) { c.remote_restart(); }, "page asks restart", "service restart 0"},
        {"elevation", caps_of({prot::cap_request_elevation}),
         [](auto& c) { c.request_elevation(); }, "page asks elevation", "service command 4"},
        {"switch sides", caps_of({prot::cap_switch_sides}), [](auto& c) { c.switch_sides(); },
         "page asks switch sides", "service command 0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        open(row.caps);
        page->answer = 0;
        row.act(*controls);
        EXPECT_EQ(journal.count(row.asked), 1u);
        // Nothing follows a cancelled question: a refresh asked for now
        // arrives before anything the question could have sent.
        controller->request_refresh();
        ASSERT_TRUE(journal.wait_for("option 18=0"));
        EXPECT_EQ(journal.count("service restart"), 0u);
        EXPECT_EQ(journal.count("service command"), 0u);
        page->answer = 1;
        row.act(*controls);
        EXPECT_TRUE(journal.wait_for(row.sent));
        close();
        // A peer that cannot: not even the question.
        open(0);
        row.act(*controls);
        EXPECT_EQ(journal.count(row.asked), 0u);
        close();
    }
}

// Recording from the bar: offered with the peer's permission and the
// profile's, started and stopped by the service.
TEST_F(session_controls_test, the_bar_starts_and_stops_a_recording) {
    open(caps_of({prot::cap_encoder_reset}));
    EXPECT_FALSE(controls->recording_supported());  // the peer has not allowed it yet
    peer_reports(11, feature_on);
    EXPECT_TRUE(controls->recording_supported());
    controls->toggle_recording();
    EXPECT_TRUE(journal.wait_for("service command 10"));
    EXPECT_TRUE(controls->is_recording());
    controls->toggle_recording();
    EXPECT_TRUE(journal.wait_for("service command 11"));
    EXPECT_FALSE(controls->is_recording());
    // The profile turns it off.
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.features.sess_record", "false"));
    EXPECT_FALSE(controls->recording_supported());
    controls->toggle_recording();
    EXPECT_FALSE(controls->is_recording());
}

}  // namespace
}  // namespace session
