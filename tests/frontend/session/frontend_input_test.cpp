// tests/frontend/session/frontend_input_test.cpp: keys, pointer, text and pen
// (frontend_input_t) through the controller.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using frontend_input_test = frontend_session_test;

TEST_F(frontend_input_test, pointer_and_text_reach_the_peer) {
    running(uint64_t(1) << 36 | uint64_t(1) << 11);
    controller->input_part().send_pointer(1, 40, 50, 0);
    ASSERT_TRUE(journal.wait_for("pointer 40 50 1"));
    EXPECT_FALSE(controller->input_part().send_text("hello"));  // input not yet allowed
    service->send_to_session(prot::sess_feature_state_pkt_t(4, 0x0b));
    ASSERT_TRUE(journal.wait_for("permission 0 11"));
    EXPECT_TRUE(controller->input_part().send_text("hello"));
    ASSERT_TRUE(journal.wait_for("text hello"));
    EXPECT_TRUE(controller->request_viewport_size(800, 600));
    ASSERT_TRUE(journal.wait_for("option 13=" + std::to_string(800 * 65536 + 600)));
}

// With a whiteboard tool, a left press begins a stroke and a release ends
// it; other events go on without buttons; a right press without a stroke
// picks mode 11 (sent as 0); a stroke ends when the whiteboard goes.
TEST_F(frontend_input_test, the_pen_turns_pointer_events_into_strokes) {
    running();
    const uint32_t board = wire_id_of(feature_whiteboard);
    service->send_to_session(prot::sess_feature_state_pkt_t(board, 0x0b));
    ASSERT_TRUE(journal.wait_for("permission 8 11"));
    controller->window_delegate().select_whiteboard_tool(3);
    controller->window_delegate().set_whiteboard_colour(base::color_t::make(9, 8, 7, 255));
    controller->input_part().send_pointer(1, 10, 20, 0);  // begins
    controller->input_part().send_pointer(8, 15, 25, 0);  // goes on, buttons cleared
    controller->input_part().send_pointer(2, 30, 40, 0);  // ends
    controller->input_part().send_pointer(4, 31, 41, 0);  // mode 11
    controller->input_part().send_pointer(1, 32, 42, 0);  // mode 11: a plain click
    ASSERT_TRUE(journal.wait_for("pointer 32 42 1"));
    std::vector<std::string> seen;
    for (const std::string& l : journal.lines())
        if (l.rfind("board ", 0) == 0 || l.rfind("pointer ", 0) == 0)
            seen.push_back(l);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"board tool 3", "board begin 10 20 9", "pointer 15 25 0",
                                        "board end 30 40 0", "board tool 0", "pointer 32 42 1"}));
    EXPECT_EQ(controller->input_part().view_input_mode(), 11u);

    // Mid-stroke the whiteboard is taken away: the stroke ends, the event
    // goes on.
    journal.clear();
    controller->window_delegate().select_whiteboard_tool(3);
    controller->input_part().send_pointer(1, 50, 50, 0);
    ASSERT_TRUE(journal.wait_for("board begin 50 50"));
    service->send_to_session(prot::sess_feature_state_pkt_t(board, 0x0a));
    ASSERT_TRUE(journal.wait_for("permission 8 10"));
    controller->input_part().send_pointer(2, 60, 60, 0);
    ASSERT_TRUE(journal.wait_for("pointer 60 60 2"));
    EXPECT_EQ(journal.count("board end 60 60 0"), 1u);
}

// --- Keys ---------------------------------------------------------------------

input::key_event_t key_of(uint8_t op, uint16_t code, uint16_t flags, uint32_t value = 0,
                          uint8_t extended = 0) {
    input::key_event_t e(op, code, flags, 0, extended);
    e.value = value;
    return e;
}

// A peer with "keyboard2" gets the key event itself; an older one the
// legacy form by virtual key, and a key without one is dropped.
TEST_F(frontend_input_test, keys_travel_in_the_form_the_peer_takes) {
    struct case_t {
        uint64_t caps;
        input::key_event_t event;
        const char* line;  // null: refused
    };
    const case_t cases[] = {
        {bit(cap_keyboard2), key_of(input::op_key, input::KC_A, 0x01), "key 0 47 1 0"},
        {bit(cap_keyboard2), key_of(input::op_char, input::KC_UNICODE, 0x08, 0xe9),
         "key 2 1 8 233"},
        {bit(cap_keyboard2), key_of(input::op_key, input::KC_BREAK, 0), "key 0 122 0 0"},
        {0, key_of(input::op_key, input::KC_A, 0x01), "legacy 1 65 2"},
        {0, key_of(input::op_key, input::KC_A, 0x08 | 0x02, 0, 1), "legacy 0 65 5"},
        {0, key_of(input::op_key, input::KC_BREAK, 0), nullptr},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "refused");
        destroy();
        journal.clear();
        running(c.caps);
        allow_input(0x0b);
        EXPECT_EQ(controller->input_part().send_key_event(c.event, false), c.line != nullptr);
        // A marker behind the case: what the case sent arrived before it.
        ASSERT_TRUE(controller->input_part().send_secure_attention());
        ASSERT_TRUE(journal.wait_for("secure attention"));
        if (c.line) {
            EXPECT_EQ(journal.count(c.line), 1u);
        }
        EXPECT_EQ(journal.count("key ") + journal.count("legacy "), c.line ? 1u : 0u);
    }
}

// Without force a key goes only while the remote view has the keyboard and
// the main window shows the session panel (not one of its own pages);
// input allowed but disabled stops every key.
TEST_F(frontend_input_test, keys_need_input_and_the_keyboard_focus) {
    running(bit(cap_keyboard2));
    allow_input(0x0d);  // allowed, disabled
    EXPECT_FALSE(
        controller->input_part().send_key_event(key_of(input::op_key, input::KC_A, 0), true));
    allow_input(0x0b);
    struct case_t {
        bool view_focused;
        int32_t kind;  // -1: the main window answers nothing
        int32_t value;
        bool without_force;
    };
    const case_t cases[] = {
        {true, -1, 0, true},   {true, 10, 0, true},   {true, 10, -3, false},
        {true, 10, -5, false}, {true, 10, -6, true},  {true, 10, -1, true},
        {true, 3, 0, false},   {false, -1, 0, false}, {false, 10, 0, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.view_focused) + " " + std::to_string(c.kind) + " " +
                     std::to_string(c.value));
        app.view_focused = c.view_focused;
        app.main().focus_kind = c.kind;
        app.main().focus_value = c.value;
        EXPECT_EQ(
            controller->input_part().send_key_event(key_of(input::op_key, input::KC_A, 0), false),
            c.without_force);
        EXPECT_TRUE(
            controller->input_part().send_key_event(key_of(input::op_key, input::KC_B, 8), true));
    }
    size_t expected = 0;
    for (const case_t& c : cases)
        expected += c.without_force;
    ASSERT_TRUE(journal.wait_for("key 0 64 8", std::size(cases)));
    EXPECT_EQ(journal.count("key 0 47 0"), expected);
}

// A release goes whatever changed since its press: the peer's input report
// (a new backend announcing itself first without input), input switched
// off, the keyboard focus gone. Presses stay refused then. The page
// forgets a key at its release, so a refused release would leave the key
// down on the peer for good.
TEST_F(frontend_input_test, a_keys_release_reaches_the_peer_after_input_stopped) {
    running(bit(cap_keyboard2));
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"the peer's report", [&] { allow_input(0x08); }},
        {"input switched off", [&] { allow_input(0x0d); }},
        {"the focus gone", [&] { app.view_focused = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first: a report's line from before must not stand for
        // this one.
        journal.clear();
        allow_input(0x0b);
        app.view_focused = true;
        ASSERT_TRUE(
            controller->input_part().send_key_event(key_of(input::op_key, input::KC_A, 0), false));
        c.change();
        EXPECT_FALSE(
            controller->input_part().send_key_event(key_of(input::op_key, input::KC_B, 0), false));
        EXPECT_TRUE(
            controller->input_part().send_key_event(key_of(input::op_key, input::KC_A, 8), false));
        ASSERT_TRUE(journal.wait_for("key 0 47 8"));
        EXPECT_EQ(journal.count("key 0 64 0"), 0u);
    }
}

// Escape while drawing ends the stroke, or else the drawing mode; the peer
// never sees it.
TEST_F(frontend_input_test, escape_ends_the_drawing_instead_of_reaching_the_peer) {
    running(bit(cap_keyboard2));
    allow_input(0x0b);
    service->send_to_session(prot::sess_feature_state_pkt_t(wire_id_of(feature_whiteboard), 0x0b));
    ASSERT_TRUE(journal.wait_for("permission 8 11"));
    controller->window_delegate().select_whiteboard_tool(3);
    controller->input_part().send_pointer(1, 10, 20, 0);
    ASSERT_TRUE(journal.wait_for("board begin 10 20"));
    const input::key_event_t escape = key_of(input::op_key, input::KC_ESCAPE, 0);
    EXPECT_FALSE(controller->input_part().send_key_event(escape, false));
    ASSERT_TRUE(journal.wait_for("board end 0 0 1"));
    EXPECT_EQ(controller->input_part().view_input_mode(), 3u);
    EXPECT_FALSE(controller->input_part().send_key_event(escape, false));
    ASSERT_TRUE(journal.wait_for("board tool 0"));
    EXPECT_EQ(controller->input_part().view_input_mode(), 11u);
    // Out of the drawing modes Escape is a key like any other.
    EXPECT_TRUE(controller->input_part().send_key_event(escape, false));
    ASSERT_TRUE(journal.wait_for("key 0 2 0"));
    EXPECT_EQ(journal.count("key "), 1u);
}

// Keys travel as characters while the two layouts differ (keyboard mode
// 0), always in mode 2, never in mode 1; a local layout change makes the
// peer release its keys before the next key goes.
TEST_F(frontend_input_test, the_two_layouts_decide_whether_keys_are_translated) {
    running(bit(cap_keyboard2) | bit(cap_keyboard_unicode));
    allow_input(0x0b);
    constexpr uint32_t layout_one = 31, layout_two = 32;
    app.change_layout(layout_one);
    EXPECT_TRUE(
        controller->input_part().send_key_event(key_of(input::op_key, input::KC_A, 0), false));
    service->send_to_session(prot::sess_keyboard_layout_pkt_t(layout_two));
    ASSERT_TRUE(::test::wait_until([&] { return controller->input_part().translates_keys(); }));
    service->send_to_session(prot::sess_keyboard_layout_pkt_t(layout_one));
    ASSERT_TRUE(::test::wait_until([&] { return !controller->input_part().translates_keys(); }));
    // The page hears of the layout last.
    ASSERT_TRUE(journal.wait_for("window layout 31"));

    journal.clear();
    app.change_layout(layout_two);
    EXPECT_TRUE(
        controller->input_part().send_key_event(key_of(input::op_key, input::KC_S, 0), false));
    ASSERT_TRUE(journal.wait_for("key 0 48 0"));
    EXPECT_TRUE(controller->input_part().translates_keys());
    // The release before the key (other reports may come in between).
    const std::vector<std::string> lines = journal.lines();
    const auto release = std::find(lines.begin(), lines.end(), "option 14=0");
    EXPECT_LT(release - lines.begin(),
              std::find(lines.begin(), lines.end(), "key 0 48 0") - lines.begin());

    controller->input_part().set_keyboard_mode(kbd_as_is);
    EXPECT_FALSE(controller->input_part().translates_keys());
    controller->input_part().set_keyboard_mode(kbd_translated);
    EXPECT_TRUE(controller->input_part().translates_keys());
}

// Special keys go (with force) only to a peer with shortcuts of its own;
// the secure attention request and motion input carry their sequences.
TEST_F(frontend_input_test, special_keys_secure_attention_and_motion_input) {
    for (const bool android : {false, true}) {
        SCOPED_TRACE(android);
        destroy();
        journal.clear();
        running(bit(cap_keyboard2) | (android ? bit(cap_android_keys) : 0));
        allow_input(0x0b);
        app.view_focused = false;  // force decides
        EXPECT_EQ(controller->input_part().send_special_key(key_of(input::op_key, input::KC_C, 0)),
                  android);
        ASSERT_TRUE(controller->input_part().send_secure_attention());
        ASSERT_TRUE(controller->input_part().send_secure_attention());
        prot::pointer_event_t motion;
        motion.kind = 2;
        motion.contacts.resize(2);
        motion.contacts[1].id = 1;
        ASSERT_TRUE(controller->input_part().send_motion_input(motion));
        ASSERT_TRUE(journal.wait_for("motion 2 2"));
        EXPECT_EQ(journal.count("key 0 62 0"), android ? 1u : 0u);
        // The key used the first number of the key sequence.
        EXPECT_EQ(journal.count(android ? "secure attention #1" : "secure attention #0"), 1u);
        app.view_focused = true;
    }
}

// The key menu's special keys go to a peer with shortcuts of its own, by
// their table; indices without an entry send nothing. A start request of
// the page does nothing once the session runs.
TEST_F(frontend_input_test, the_key_menu_and_the_page_requests) {
    running(bit(cap_keyboard2) | bit(cap_android_keys));
    allow_input(0x0b);
    EXPECT_FALSE(controller->send_special_key(uint16_t(12), uint16_t(0)));
    EXPECT_FALSE(controller->send_special_key(uint16_t(84), uint16_t(0)));
    EXPECT_FALSE(controller->send_special_key(uint16_t(1), uint16_t(0)));
    EXPECT_TRUE(controller->send_special_key(uint16_t(2), uint16_t(8)));
    EXPECT_TRUE(controller->send_special_key(uint16_t(83), uint16_t(0)));
    ASSERT_TRUE(journal.wait_for("key 0 121 0"));
    EXPECT_EQ(journal.count("key "), 2u);
    EXPECT_EQ(journal.count("key 0 118 8"), 1u);

    controller->on_page_request(100);
    controller->on_page_request(7);
    EXPECT_EQ(controller->session_state(), frontend_session_t::state_running);
    controller->on_page_request(102);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
}

// Command 5 of the service reaches the page only while the user draws;
// every command ends the drawing.
TEST_F(frontend_input_test, the_peers_drawing_event_reaches_the_drawing_page) {
    running();
    ASSERT_TRUE(journal.wait_for("listener session"));
    const struct {
        bool draw;
        uint32_t command;
        size_t passed;
    } cases[] = {{false, 5, 0}, {true, 5, 1}, {true, 7, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.draw) + " " + std::to_string(c.command));
        journal.clear();
        if (c.draw)
            controller->begin_drawing();
        service->send(ipc::ipc_pkt_17_t(c.command));
        // Command 9 shows its page: every earlier command was handled.
        service->send(ipc::ipc_pkt_17_t(9));
        ASSERT_TRUE(journal.wait_for("window state 7"));
        EXPECT_EQ(journal.count("window drawing 5"), c.passed);
        EXPECT_FALSE(controller->drawing());
    }
    controller->begin_drawing();
    controller->end_drawing();
    journal.clear();
    service->send(ipc::ipc_pkt_17_t(5));
    service->send(ipc::ipc_pkt_17_t(9));
    ASSERT_TRUE(journal.wait_for("window state 7"));
    EXPECT_EQ(journal.count("window drawing"), 0u);
}

// The keyboard switch is kept for the peer; a new global choice reaches a
// session through its own entry, which remembering creates.
TEST_F(frontend_input_test, the_keyboard_choice_is_kept_for_the_peer) {
    running();
    ASSERT_TRUE(journal.wait_for("listener session"));
    journal.clear();
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.keyboard.show_keyboard", "true"));
    ASSERT_TRUE(journal.wait_for("window keyboard 1 0"));
    EXPECT_EQ(user_text("qx.session.show_keyboard"), "7:true");
    // The session's own entry now answers.
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.keyboard.show_keyboard", "false"));
    ASSERT_TRUE(journal.wait_for("window keyboard 1 0", 2));
    controller->set_show_keyboard(false);
    ASSERT_TRUE(journal.wait_for("window keyboard 0 0"));
    EXPECT_EQ(user_text("qx.session.show_keyboard"), "7:false");
}

// A new global key-suppression choice reaches the window (the store tells
// its watchers at once) until the session keeps a choice of its own.
TEST_F(frontend_input_test, the_global_key_suppression_reaches_a_session_without_its_own) {
    running();
    ASSERT_TRUE(journal.wait_for("listener session"));
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.image.suppress_keys", "false"));
    EXPECT_EQ(journal.count("window grab 0"), 1u);
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.image.suppress_keys", "true"));
    EXPECT_EQ(journal.count("window grab 1"), 1u);
    controller->preferences().set_suppress_keys(true);
    ASSERT_EQ(user_text("qx.session.suppress_keys"), "7:true");
    ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.image.suppress_keys", "false"));
    EXPECT_EQ(journal.count("window grab"), 2u);
}

// The page hears the peer's layout when it changes and again when the
// keyboard mode does.
TEST_F(frontend_input_test, the_page_hears_the_peers_layout_and_the_keyboard_mode) {
    running(bit(cap_keyboard2) | bit(cap_keyboard_unicode));
    journal.clear();
    service->send_to_session(prot::sess_keyboard_layout_pkt_t(32));
    ASSERT_TRUE(journal.wait_for("window layout 32"));
    service->send_to_session(prot::sess_keyboard_layout_pkt_t(32));
    service->send_to_session(prot::sess_keyboard_layout_pkt_t(33));
    ASSERT_TRUE(journal.wait_for("window layout 33"));
    EXPECT_EQ(journal.count("window layout "), 2u);
    controller->input_part().set_keyboard_mode(kbd_translated);
    EXPECT_EQ(journal.count("window layout 33"), 2u);
}

}  // namespace
}  // namespace session
