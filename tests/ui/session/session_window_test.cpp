// The session page under XTest on a private Xvfb: pointer, wheel and keys
// typed into the remote view reach the session's input as the remote
// expects them, the keyboard is grabbed only while keys are held, the
// held keys go up when the view stays unfocused, and a monitor tab click
// reaches the peer as a monitor selection.
#include "ui/session/session_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "frontend/view/gl_surface.h"
#include "input/layout_ids.h"
#include "tests/support/child_process.h"
#include "tests/support/manual_clock.h"
#include "tests/support/trace_capture.h"
#include "tests/ui/session/helpers/scripted_session.h"
#include "tests/ui/session/helpers/solid_picture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/button.h"
#include "ui/check_button.h"
#include "ui/entry.h"
#include "ui/gui_app.h"
#include "ui/message_dialog.h"
#include "ui/session/remote_screen.h"
#include "ui/session/state_dialogs.h"
#include "ui/session/view_keyboard.h"
#include "ui/session/wake_companion.h"

// Last: Xlib defines names (None, Bool) that other headers use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace ui::session {
namespace {

class recording_input_t : public input::i_session_input {
public:
    bool send_pointer(uint32_t buttons, uint16_t x, uint16_t y, int16_t wheel) override {
        add("pointer " + std::to_string(buttons) + " " + std::to_string(wheel));
        return true;
    }
    bool send_key_event(const input::key_event_t& e, bool force) override {
        // Characters by their code point in hex: "char" composed or
        // printable, "char_key" a key whose modifiers give no character.
        static const char* const ops[] = {"key ", "char_key ", "char "};
        std::ostringstream what;
        if (e.op == input::op_key)
            what << "key " << e.code;
        else
            what << ops[e.op % 3] << std::hex << e.value;
        add(what.str() + (e.up() ? " up" : " down") + (force ? " force" : ""));
        return true;
    }
    bool send_special_key(const input::key_event_t& e) override {
        add("special " + std::to_string(e.code));
        return true;
    }
    bool translates_keys() override { return translate; }
    void input_focus_lost() override { add("input_focus_lost"); }

    void add(const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    size_t count(const std::string& line) {
        std::lock_guard lock(mutex);
        return size_t(std::count(lines.begin(), lines.end(), line));
    }

    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<bool> translate{false};
};

// The controller's delegate side: input goes to the recording input, a
// monitor selection to the remote screen when one is wired.
class scripted_delegate_t : public ::session::i_session_window_delegate_t {
public:
    ::session::peer_info_t peer_info() override { return peer; }
    void select_monitor(int32_t monitor) override {
        selected.push_back(monitor);
        if (screen)
            screen->select_monitor(monitor);
    }
    void select_whiteboard_tool(uint32_t tool) override {
        calls.push_back("tool " + std::to_string(tool));
    }
    void set_whiteboard_colour(const base::color_t& c) override {
        calls.push_back("colour " + std::to_string(c.r) + " " + std::to_string(c.g) + " " +
                        std::to_string(c.b) + " " + std::to_string(c.a));
    }
    void dialog_visibility_changed(bool) override {}
    void start_clipboard_file_transfer() override { calls.push_back("clipboard_transfer"); }
    void request_switch_sides() override { calls.push_back("switch_sides"); }
    void request_elevation() override { calls.push_back("elevation"); }
    void request_elevation_with(const base::string_t& user, const base::string_t& pw) override {
        calls.push_back(std::string("elevation_with ") + user.c_str() + " " + pw.c_str());
    }
    void restart_remote(uint32_t mode) override {
        calls.push_back("restart " + std::to_string(mode));
    }
    void choose_terminal_session(const base::string_t& choice,
                                 const base::string_t& text) override {
        calls.push_back(std::string("terminal '") + choice.c_str() + "' '" + text.c_str() + "'");
    }
    bool keyboard_grab_wanted() override { return grab; }
    input::i_session_input* input() override { return &in; }

    recording_input_t in;
    bool grab = true;
    ::session::peer_info_t peer;
    std::vector<int32_t> selected;
    std::vector<std::string> calls;  // GUI thread
    remote_screen_t* screen = nullptr;
};

// The main bar: every call becomes a line; tab buttons go into a real box
// above the page so that XTest can click them.
class recording_bar_t : public i_session_bar_t {
public:
    ~recording_bar_t() override {
        if (box)
            g_object_unref(box);
    }
    // Once GTK runs.
    void build() {
        box = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2)));
    }
    void reset_session_widgets() override { add("reset_session_widgets"); }
    void add_session_widget(GtkWidget* w) override {
        gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
        add("add_session_widget");
    }
    void set_entry_text(const base::string_t& t) override {
        add(std::string("set_entry_text ") + t.c_str());
    }
    void set_saved_address(const base::string_t& t) override {
        add(std::string("set_saved_address ") + t.c_str());
    }
    void set_session_view(int32_t v) override { add("set_session_view " + std::to_string(v)); }
    void set_title_mode(bool on) override { add("set_title_mode " + std::to_string(on)); }
    void show_session_mode() override { add("show_session_mode"); }
    void set_session_state(uint32_t s) override { add("set_session_state " + std::to_string(s)); }
    void set_secure(bool on) override { add("set_secure " + std::to_string(on)); }
    void set_route(bool direct) override { add("set_route " + std::to_string(direct)); }
    void set_cipher(const base::string_t& name, const base::string_t& fp) override {
        add(std::string("set_cipher ") + name.c_str() + " " + fp.c_str());
    }
    void set_privacy(bool on) override { add("set_privacy " + std::to_string(on)); }
    void set_activity_first(bool on) override { add("set_activity_first " + std::to_string(on)); }
    void set_activity_second(bool on) override { add("set_activity_second " + std::to_string(on)); }
    void set_clipboard_files(bool on) override { add("set_clipboard_files " + std::to_string(on)); }
    void set_clipboard_progress(uint32_t p) override {
        add("set_clipboard_progress " + std::to_string(p));
    }
    void set_clipboard_files_handler(const base::closure_t& h) override { handler = h; }
    void set_session_time(const base::string_t& t) override {
        add(std::string("set_session_time ") + t.c_str());
    }
    void set_whiteboard_closed() override { add("set_whiteboard_closed"); }
    void set_session_delegate(::session::i_session_window_delegate_t* d) override {
        add(d ? "set_session_delegate" : "set_session_delegate null");
    }
    void set_session_status(const ::session::session_snapshot_t&, const ::session::peer_info_t& p,
                            ::session::session_state_t s) override {
        add(std::string("set_session_status ") + p.alias.c_str() + " " + std::to_string(s));
    }
    void set_sensitive(bool on) override { add("set_sensitive " + std::to_string(on)); }
    void set_tab_images(bool alternate) override {
        add("set_tab_images " + std::to_string(alternate));
    }

    void add(const std::string& line) { lines.push_back(line); }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }

    GtkWidget* box = nullptr;
    base::closure_t handler;
    std::vector<std::string> lines;  // GUI thread
};

// A companion panel or tool bar: a label, and what the page asked of it.
class fake_panel_t : public i_vpn_panel_t, public i_whiteboard_toolbar_t {
public:
    explicit fake_panel_t(std::vector<std::string>& log, const char* text)
        : log_(log), label_(g_object_ref_sink(gtk_label_new(text))) {}
    ~fake_panel_t() override {
        gtk_widget_destroy(label_);
        g_object_unref(label_);
    }
    GtkWidget* widget() override { return label_; }
    void session_gone() override { log_.push_back("session_gone"); }
    void send_current() override { log_.push_back("send_current"); }
    void select_tool_item(uint32_t tool) override {
        log_.push_back("select_tool_item " + std::to_string(tool));
    }
    void set_state(uint32_t state, uint32_t type, const base::string_t& detail) override {
        log_.push_back("vpn_state " + std::to_string(state) + " " + std::to_string(type) + " " +
                       detail.c_str());
    }
    void set_traffic(uint64_t sent, uint64_t received) override {
        log_.push_back("vpn_traffic " + std::to_string(sent) + " " + std::to_string(received));
    }
    void set_addresses(const base::string_t& local, const base::string_t& peer) override {
        log_.push_back(std::string("vpn_addresses ") + local.c_str() + " " + peer.c_str());
    }

private:
    std::vector<std::string>& log_;
    GtkWidget* label_;
};

// The session's status as the controller would keep it.
class fake_status_t : public ::session::session_status_t {
public:
    ::session::session_snapshot_t snapshot() const override { return snap; }
    int64_t duration_us() const override { return duration; }
    ::session::session_state_t state() const override { return st; }
    ::session::peer_info_t peer() const override { return who; }
    uint32_t route() const override { return road; }
    bool connecting() const override { return setting_up; }

    ::session::session_snapshot_t snap;
    int64_t duration = 0;
    ::session::session_state_t st = ::session::session_established;
    ::session::peer_info_t who;
    uint32_t road = 0;
    bool setting_up = false;
};

class chrome_t : public i_main_window_chrome_t, public i_main_window_state_t {
public:
    void pointer_away() override { last = "away"; }
    void pointer_at_edge() override { last = "edge"; }
    void set_fullscreen(bool on) override { fullscreen_calls.push_back(on); }
    void show_message(const base::string_t& message, uint32_t action) override {
        last = std::string("message ") + message.c_str() + " " + std::to_string(action);
    }
    GdkWindow* gdk_window() override { return window ? gtk_widget_get_window(window) : nullptr; }
    bool is_active_window(GdkWindow* w) override { return w && w == gdk_window(); }
    void set_urgency_hint() override {}
    bool is_fullscreen() override { return fullscreen; }
    void update_feature_buttons() override { ++feature_updates; }

    std::string last;
    GtkWidget* window = nullptr;
    std::vector<bool> fullscreen_calls;
    int feature_updates = 0;
    bool fullscreen = false;
};

Display* x_display() {
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

// Whether another client can grab the keyboard now (it ungrabs at once).
bool keyboard_free() {
    Display* d = XOpenDisplay(nullptr);
    const int status =
        XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XUngrabKeyboard(d, CurrentTime);
    XCloseDisplay(d);
    return status == GrabSuccess;
}

class session_window_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        session_window_parts_t parts;
        parts.controller = &controller_;
        parts.chrome = &chrome_;
        parts.state = &chrome_;
        bar_.build();
        parts.bar = &bar_;
        companions_.file_manager = [this](const ::session::session_status_t*) {
            return std::make_unique<fake_panel_t>(companion_log_, "files");
        };
        companions_.vpn_panel = [this](const ::session::session_status_t*) {
            return std::make_unique<fake_panel_t>(companion_log_, "vpn");
        };
        companions_.whiteboard = [this](i_whiteboard_toolbar_listener_t&) {
            return std::make_unique<fake_panel_t>(companion_log_, "whiteboard");
        };
        parts.companions = &companions_;
        page_ = std::make_unique<session_window_t>(*app_, parts);
        page_->build_display_area(base::string_t("peer"));
        gtk_widget_set_size_request(page_->drawing_area(), 320, 240);
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(column), bar_.box, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), page_->widget(), TRUE, TRUE, 0);
        // Room for a dialog's card over the page.
        window_ = test::show_in_window(column, 900, 700);
        chrome_.window = window_;
        ASSERT_TRUE(test::pump_until([&] { return page_->remote_view().configured(); }));
        page_->set_delegate(&delegate_);
        page_->switch_view(0);
        test::focus_widget(page_->drawing_area());
    }
    void TearDown() override {
        page_.reset();
        if (window_)
            gtk_widget_destroy(window_);
        test::gui_app_test_t::TearDown();
    }

    test::call_log_t log_;
    test::scripted_controller_t controller_{log_};
    scripted_delegate_t delegate_;
    chrome_t chrome_;
    recording_bar_t bar_;
    std::vector<std::string> companion_log_;
    session_companions_t companions_;
    std::unique_ptr<session_window_t> page_;
    GtkWidget* window_ = nullptr;
};

TEST_F(session_window_test_t, motion_near_the_top_left_edges_reveals_the_bar) {
    const struct {
        int x, y;
        const char* expected;
    } cases[] = {{5, 100, "edge"}, {100, 15, "edge"}, {11, 21, "away"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        chrome_.last.clear();
        test::xtest_move(page_->drawing_area(), c.x, c.y);
        EXPECT_TRUE(test::pump_until([&] { return !chrome_.last.empty(); }));
        test::xtest_move(page_->drawing_area(), c.x, c.y);
        EXPECT_EQ(chrome_.last, c.expected);
    }
}

TEST_F(session_window_test_t, buttons_and_wheel_become_remote_masks) {
    const struct {
        int button;
        std::vector<std::string> expected;
    } cases[] = {
        {1, {"pointer 1 0", "pointer 2 0"}},
        {2, {"pointer 16 0", "pointer 32 0"}},
        {3, {"pointer 4 0", "pointer 8 0"}},
        {8, {}},                  // a side button is not sent
        {4, {"pointer 0 300"}},   // wheel up
        {5, {"pointer 0 -300"}},  // wheel down
        {6, {}},                  // wheel left: not handled
    };
    test::xtest_move(page_->drawing_area(), 160, 120);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        delegate_.in.take();
        test::xtest_button(c.button, true);
        test::xtest_button(c.button, false);
        test::pump(20);
        std::vector<std::string> sent;
        for (const std::string& line : delegate_.in.take())
            if (line != "pointer 0 0")  // motion
                sent.push_back(line);
        EXPECT_EQ(sent, c.expected);
    }
}

TEST_F(session_window_test_t, a_held_key_grabs_the_keyboard_until_it_is_released) {
    Display* d = x_display();
    const KeyCode a = XKeysymToKeycode(d, XK_a);
    EXPECT_TRUE(keyboard_free());
    XTestFakeKeyEvent(d, a, True, CurrentTime);
    XSync(d, False);
    // Auto-repeat sends presses while the key is held; let a few arrive.
    ASSERT_TRUE(test::pump_until([&] { return delegate_.in.count("key 47 down") >= 3; }, 10000));
    EXPECT_TRUE(page_->keyboard_grabbed());
    EXPECT_FALSE(keyboard_free());
    XTestFakeKeyEvent(d, a, False, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(test::pump_until([&] { return delegate_.in.count("key 47 up") >= 1; }));
    test::pump(20);
    EXPECT_FALSE(page_->keyboard_grabbed());
    EXPECT_TRUE(keyboard_free());
}

TEST_F(session_window_test_t, keys_go_up_and_the_session_is_told_when_focus_stays_away) {
    GtkWidget* other = gtk_entry_new();
    GtkWidget* other_window = test::show_in_window(other);
    // Away and back at once: nothing for the session.
    test::focus_widget(other);
    EXPECT_TRUE(page_->focus_timer_pending());
    test::focus_widget(page_->drawing_area());
    EXPECT_FALSE(page_->focus_timer_pending());
    EXPECT_EQ(delegate_.in.count("input_focus_lost"), 0u);

    // A key held when focus goes stays away: released and told. (Without
    // the grab, which would keep the focus on the page.)
    delegate_.grab = false;
    Display* d = x_display();
    const KeyCode s = XKeysymToKeycode(d, XK_s);
    XTestFakeKeyEvent(d, s, True, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(test::pump_until([&] { return delegate_.in.count("key 48 down") >= 1; }));
    test::focus_widget(other);
    XTestFakeKeyEvent(d, s, False, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(
        test::pump_until([&] { return delegate_.in.count("input_focus_lost") == 1; }, 10000));
    EXPECT_EQ(delegate_.in.count("key 48 up force"), 1u);
    gtk_widget_destroy(other_window);
}

// The layout the viewer types with, as the controller asks the application
// for it: reported once per change, whether the display gets another
// layout or the key came from another group.
class view_layout_test_t : public test::gui_test_t {
protected:
    static bool set_layouts(const char* layouts) {
        test::child_process_t c(
            {"/usr/bin/setxkbmap", "-display", DisplayString(x_display()), "-layout", layouts});
        return c.wait_exit_for(30000) == 0;
    }
    static uint32_t id_of(const char* layout) {
        input::keyboard_layout_t k;
        k.layout = layout;
        k.name = layout;
        return input::layout_id_of(k);
    }
    void TearDown() override {
        // The display's other tests type on "us".
        EXPECT_TRUE(set_layouts("us"));
        test::gui_test_t::TearDown();
    }
};

TEST_F(view_layout_test_t, the_local_layout_is_reported_once_per_change) {
    ASSERT_TRUE(set_layouts("us"));
    ASSERT_NE(id_of("us"), id_of("de"));
    ui::session::view_keyboard_t keyboard;
    uint32_t id = 0;
    ASSERT_TRUE(keyboard.layout_changed(id));
    EXPECT_EQ(id, id_of("us"));
    EXPECT_FALSE(keyboard.layout_changed(id));

    ASSERT_TRUE(set_layouts("de"));
    ASSERT_TRUE(keyboard.layout_changed(id));
    EXPECT_EQ(id, id_of("de"));

    // Two groups: the key's group names the layout.
    ASSERT_TRUE(set_layouts("us,fr"));
    ASSERT_TRUE(keyboard.layout_changed(id));
    EXPECT_EQ(id, id_of("us"));
    keyboard.set_group(1);
    ASSERT_TRUE(keyboard.layout_changed(id));
    EXPECT_EQ(id, id_of("fr"));
    EXPECT_FALSE(keyboard.layout_changed(id));
    keyboard.set_group(2);  // wraps round to the first
    ASSERT_TRUE(keyboard.layout_changed(id));
    EXPECT_EQ(id, id_of("us"));
}

// A key of the test's display bound to `sym` for the test's life, as a
// dead key sits on a key of its own on layouts that have one.
class rebound_key_t {
public:
    rebound_key_t(Display* d, KeySym was, KeySym sym) : d_(d), code_(XKeysymToKeycode(d, was)) {
        if (code_ == 0)
            return;
        old_ = XGetKeyboardMapping(d_, code_, 1, &per_);
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(d_, code_, 2, syms, 1);
        XSync(d_, False);
    }
    ~rebound_key_t() {
        if (!old_)
            return;
        XChangeKeyboardMapping(d_, code_, per_, old_, 1);
        XSync(d_, False);
        XFree(old_);
    }
    KeyCode code() const { return code_; }

private:
    Display* d_;
    KeyCode code_;
    KeySym* old_ = nullptr;
    int per_ = 0;
};

// With the session asking for characters, the page's keys pass the
// composer over the viewer's own layout: a dead accent and the letter after
// it go as one composed character, a plain letter as its character, and a
// letter with Control as a key without one.
TEST_F(session_window_test_t, keys_travel_as_characters_with_dead_keys_composed) {
    Display* d = x_display();
    rebound_key_t accent(d, XK_equal, XK_dead_acute);
    ASSERT_NE(accent.code(), 0);
    GdkKeymap* map = gdk_keymap_get_for_display(gdk_display_get_default());
    ASSERT_TRUE(test::pump_until([&] {
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        const bool known = gdk_keymap_get_entries_for_keyval(map, GDK_KEY_dead_acute, &keys, &n);
        g_free(keys);
        return known && n > 0;
    }));
    delegate_.in.translate = true;
    const auto type = [&](std::initializer_list<KeySym> held, KeyCode last) {
        for (KeySym k : held)
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
        XTestFakeKeyEvent(d, last, True, CurrentTime);
        XTestFakeKeyEvent(d, last, False, CurrentTime);
        for (KeySym k : held)
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
        XSync(d, False);
    };
    (void)delegate_.in.take();
    type({}, accent.code());
    type({}, XKeysymToKeycode(d, XK_e));
    type({}, XKeysymToKeycode(d, XK_a));
    type({XK_Control_L}, XKeysymToKeycode(d, XK_c));
    std::vector<std::string> presses;
    ASSERT_TRUE(test::pump_until([&] {
        for (const std::string& line : delegate_.in.take())
            if (line.size() > 5 && line.compare(line.size() - 5, 5, " down") == 0)
                presses.push_back(line);
        return presses.size() >= 4;
    })) << ::testing::PrintToString(presses);
    const std::vector<std::string> expected = {"char e9 down", "char 61 down", "key 71 down",
                                               "char_key 63 down"};
    EXPECT_EQ(presses, expected);
    delegate_.in.translate = false;
}

TEST_F(session_window_test_t, special_views_handle_no_input_and_no_delegate_sends_nothing) {
    page_->switch_view(::session::view_file_manager);
    test::xtest_click(page_->drawing_area(), 1);
    test::pump(20);
    EXPECT_TRUE(delegate_.in.take().empty());
    page_->switch_view(0);
    page_->set_delegate(nullptr);
    test::xtest_click(page_->drawing_area(), 1);
    test::pump(20);
    EXPECT_TRUE(delegate_.in.take().empty());
}

TEST_F(session_window_test_t, a_monitor_tab_click_selects_that_monitor_at_the_peer) {
    test::manual_clock_t clock;
    test::recording_sender_t sender;
    remote_screen_parts_t parts;
    parts.host = page_.get();
    parts.controller = &controller_;
    parts.window = page_.get();
    parts.sender = &sender;
    parts.processors = 1;
    parts.make_surface = [&]() -> std::shared_ptr<codec::display_surface_t> {
        page_->remote_view().request_rebind();
        return std::make_shared<codec::gl_surface_t>(&app_->executor(), &page_->remote_view(),
                                                     &page_->remote_view(), codec::view_mode_actual,
                                                     &clock);
    };
    remote_screen_t screen(parts);
    delegate_.screen = &screen;
    prot::monitor_entry_t m;
    std::vector<prot::monitor_entry_t> monitors;
    for (int i = 0; i < 3; ++i) {
        m.left = i * 100;
        m.right = i * 100 + 100;
        m.bottom = 100;
        m.primary = i == 0;
        monitors.push_back(m);
    }
    screen.process(*prot::packet_ref_t(new prot::sess_monitor_list_pkt_t(0, monitors)));
    test::pump(20);
    // The first layout shows "waiting for image"; the controller takes it
    // down with the first frame.
    EXPECT_EQ(page_->dialog_kind(), 8);
    page_->dismiss_dialog();
    test::pump(20);
    ASSERT_TRUE(page_->tab_button(2));
    page_->set_frame_view(screen.surface());
    test::xtest_click(page_->tab_button(2), 1);
    ASSERT_TRUE(test::pump_until([&] { return !sender.sent().empty(); }));
    EXPECT_EQ(sender.sent().back(), std::make_pair(uint8_t(0x09), uint8_t(2)));
    EXPECT_EQ(screen.current_monitor(), 2);
    EXPECT_EQ(page_->view(), 2);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page_->tab_button(2))));
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page_->tab_button(0))));
    delegate_.screen = nullptr;
    page_->set_frame_view(nullptr);
}

TEST_F(session_window_test_t, a_close_request_asks_for_a_comment_only_with_a_session_id) {
    page_->close_request(true);
    EXPECT_EQ(log_.count("set_comment_pending 0"), 1u);
    EXPECT_EQ(log_.count("close 1 1"), 1u);
    log_.clear();
    page_->set_session_id(42);
    page_->close_request(true);
    EXPECT_EQ(log_.count("set_comment_pending 1"), 1u);
    EXPECT_EQ(log_.count("close 0 0"), 1u);
    log_.clear();
    page_->close_request(false);
    EXPECT_EQ(log_.count("close 1 1"), 1u);
}

// Clicks a button of the dialog on show, as the user would.
void click(image_button_t* button) {
    ASSERT_TRUE(button);
    test::xtest_click(widget_gtk(*button), 1);
    test::pump(20);
}

TEST_F(session_window_test_t, states_and_failures_without_a_dialog_show_nothing_and_log_once) {
    test::trace_capture_t trace;
    page_->show_state_dialog(9, result_t{});
    page_->show_failure_dialog(11, 0);
    test::pump(20);
    EXPECT_FALSE(page_->has_dialog());
    EXPECT_EQ(trace.count("Connection state 9 has no dialog"), 1u);
    EXPECT_EQ(trace.count("Failure 11 has no dialog"), 1u);
}

TEST_F(session_window_test_t, the_password_dialog_submits_what_was_typed) {
    page_->show_state_dialog(2, result_t{});
    test::pump(50);
    test::write_screenshot(window_, "session_page_connecting");
    page_->show_password_dialog(true, 13);
    test::pump(50);
    message_dialog_t* d = page_->shown_dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind(), message_dialog_kind_t::password);
    EXPECT_TRUE(d->remember());
    d->entry().set_text(base::string_t("s3cret"));
    test::write_screenshot(window_, "session_page_password");
    click(d->ok_button());
    EXPECT_EQ(log_.count("submit_password s3cret 1"), 1u);
}

// The prompt after a refused password says so and answers as the first.
TEST_F(session_window_test_t, a_refused_password_prompt_says_so_and_submits_the_same_way) {
    page_->show_password_refused_dialog(false, 1);
    test::pump(50);
    message_dialog_t* d = page_->shown_dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind(), message_dialog_kind_t::password);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(widget_gtk(d->title_label()))), "Password Rejected");
    EXPECT_FALSE(d->remember());
    d->entry().set_text(base::string_t("again"));
    test::write_screenshot(window_, "session_page_password_refused");
    click(d->ok_button());
    EXPECT_EQ(log_.count("submit_password again 0"), 1u);
}

TEST_F(session_window_test_t, closing_dialogs_answer_the_session) {
    // Offline with Wake-on-LAN: Power on wakes, Retry reconnects.
    ASSERT_TRUE(config_.store().set_text(app::config_layer_user, base::string_t("qx.features.wol"),
                                         base::string_t("true")));
    page_->show_state_dialog(6, result_client_offline);
    test::pump(50);
    message_dialog_t* d = page_->shown_dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind(), message_dialog_kind_t::wake_retry);
    test::write_screenshot(window_, "session_page_client_offline");
    click(d->wake_button());
    EXPECT_EQ(log_.count("wake_on_lan"), 1u);
    click(d->ok_button());
    EXPECT_EQ(log_.count("reconnect"), 1u);
    click(d->cancel_button());
    EXPECT_EQ(log_.count("close 1 1"), 1u);

    // Closed by the remote user with comments on and a session id: the
    // comment area and Retry; OK hands the comment over.
    ASSERT_TRUE(config_.store().set_text(
        app::config_layer_user, base::string_t("qx.ui.comment_session"), base::string_t("true")));
    page_->set_session_id(77);
    // A second closing dialog would be kept: the first goes first.
    page_->dismiss_dialog();
    page_->show_state_dialog(6, result_t(5, 4));
    test::pump(50);
    d = page_->shown_dialog();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->has_comment());
    EXPECT_TRUE(d->retry_button() || d->second_retry_button());
    test::write_screenshot(window_, "session_page_closed_by_remote_user");
    log_.clear();
    click(d->ok_button());
    EXPECT_EQ(log_.count("close 1 1"), 1u);
}

// A wake service recording each call; the test answers as the service
// would, from a thread of its own.
struct recording_wake_service_t final : ::session::i_wake_service_t {
    std::mutex mutex;
    std::vector<std::string> calls;
    ::session::i_wake_listener_t* listener = nullptr;
    void wake_once(uint32_t id, ::session::i_wake_listener_t* l) override {
        std::lock_guard lock(mutex);
        calls.push_back("once " + std::to_string(id));
        listener = l;
    }
    void start_waking(uint32_t id, ::session::i_wake_listener_t* l) override {
        std::lock_guard lock(mutex);
        calls.push_back("start " + std::to_string(id));
        listener = l;
    }
    void stop_waking(uint32_t id) override {
        std::lock_guard lock(mutex);
        calls.push_back("stop " + std::to_string(id));
    }
    void remove_wake_listener(::session::i_wake_listener_t* l) override {
        std::lock_guard lock(mutex);
        calls.push_back("remove");
        if (listener == l)
            listener = nullptr;
    }
    void answer(uint32_t flags, uint32_t id) {
        std::thread([&] {
            std::lock_guard lock(mutex);
            if (listener)
                listener->on_wake_event({flags, id});
        }).join();
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// The offline peer's Wake presents the wake-up dialog over the session's
// wake service (continuous waking of the peer's client ID) instead of a
// bare request; the service's "waking" notice keeps it; its answer takes it
// down, and Cancel ends the request at once and closes the session.
TEST_F(session_window_test_t, wake_shows_the_wake_dialog_until_the_service_answers) {
    ASSERT_TRUE(config_.store().set_text(app::config_layer_user, base::string_t("qx.features.wol"),
                                         base::string_t("true")));
    delegate_.peer.client_id = 42;
    add_wake_dialog_companion(companions_, *app_);
    struct case_t {
        const char* name;
        const char* action;  // "answer" or "cancel"
        uint32_t flags;
        uint32_t client_id;
        bool stays;
        bool closes;
    };
    const case_t cases[] = {
        {"awake", "answer", ::session::wake_event_awake, 42, false, false},
        {"failed", "answer", 0, 42, false, false},
        {"another client's event", "answer", ::session::wake_event_awake, 7, true, false},
        {"cancelled", "cancel", 0, 42, true, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = std::make_shared<recording_wake_service_t>();
        controller_.wake = service;
        log_.clear();
        page_->dismiss_dialog();
        page_->show_state_dialog(6, result_client_offline);
        test::pump(50);
        message_dialog_t* offline = page_->shown_dialog();
        ASSERT_TRUE(offline);
        click(offline->wake_button());
        ASSERT_TRUE(
            test::pump_until([&] { return page_->dialog_kind() == wake_dialog_kind; }, 20000));
        EXPECT_EQ(log_.count("wake_on_lan"), 0u);
        EXPECT_EQ(service->taken(), std::vector<std::string>{"start 42"});
        // The service's "waking" notice stands for the dialog already.
        page_->show_state_dialog(6, result_t(0, 21));
        test::pump(20);
        EXPECT_EQ(page_->dialog_kind(), wake_dialog_kind);
        if (std::string(c.action) == "cancel") {
            message_dialog_t* d = page_->shown_dialog();
            ASSERT_TRUE(d);
            click(d->cancel_button());
            // Ended at once, not when the dialog is destroyed.
            EXPECT_EQ(service->taken(),
                      (std::vector<std::string>{"start 42", "remove", "stop 42"}));
        } else {
            service->answer(c.flags, c.client_id);
        }
        test::pump(50);
        EXPECT_EQ(page_->dialog_kind() == wake_dialog_kind, c.stays);
        EXPECT_EQ(log_.count("close 1 1"), c.closes ? 1u : 0u);
        page_->dismiss_dialog();
        // Once the dialog has gone, the service holds no listener of it.
        EXPECT_TRUE(test::pump_until(
            [&] {
                std::vector<std::string> calls = service->taken();
                return calls.size() >= 3 && calls[1] == "remove" && calls[2] == "stop 42";
            },
            20000));
        EXPECT_EQ(service->taken().size(), 3u);
    }
    controller_.wake = nullptr;
}

TEST_F(session_window_test_t, a_dialog_pauses_the_display_until_it_goes) {
    test::manual_clock_t clock;
    page_->remote_view().request_rebind();
    auto surface = std::make_shared<codec::gl_surface_t>(&app_->executor(), &page_->remote_view(),
                                                         &page_->remote_view(),
                                                         codec::view_mode_actual, &clock);
    page_->set_frame_view(surface);
    EXPECT_FALSE(surface->paused());
    page_->show_state_dialog(5, result_t{});
    test::pump(20);
    EXPECT_TRUE(surface->paused());
    // The same state again keeps the dialog on show.
    message_dialog_t* shown = page_->shown_dialog();
    page_->show_state_dialog(5, result_t{});
    EXPECT_EQ(page_->shown_dialog(), shown);
    page_->dismiss_dialog();
    test::pump(20);
    EXPECT_FALSE(page_->has_dialog());
    EXPECT_FALSE(surface->paused());
    page_->set_frame_view(nullptr);
}

// Another toplevel takes the keyboard, as the chat window or any other
// program does, and the page hears it as the main window tells it; an
// open menu holds the keyboard the same way. Every frame that arrives
// meanwhile is still drawn on the X screen.
TEST_F(session_window_test_t, frames_are_drawn_while_another_window_holds_the_focus) {
    ASSERT_TRUE(page_->remote_view().request_rebind());
    auto surface = std::make_shared<codec::gl_surface_t>(
        &app_->executor(), &page_->remote_view(), &page_->remote_view(), codec::view_mode_actual);
    ASSERT_TRUE(page_->remote_view().context()) << "no GL context";
    const base::size_t picture{128, 96};
    ASSERT_TRUE(surface->set_view_port_count(1));
    ASSERT_TRUE(surface->set_view_port(0, picture));
    page_->set_frame_view(surface);
    surface->layout();
    const auto draw = [&](uint32_t rgb) {
        return test::draw_solid(*surface, page_->remote_view(), page_->drawing_area(), picture,
                                rgb);
    };
    ASSERT_TRUE(draw(0x2080c0)) << std::hex << test::screen_centre(page_->drawing_area());

    const gulong lost = g_signal_connect_swapped(window_, "focus-out-event",
                                                 G_CALLBACK(+[](session_window_t* page) {
                                                     page->set_window_focused(false);
                                                     return FALSE;
                                                 }),
                                                 page_.get());
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(other), 60, 40);
    gtk_window_move(GTK_WINDOW(other), 0, 0);
    gtk_widget_show(other);
    gdk_window_focus(gtk_widget_get_window(other), GDK_CURRENT_TIME);
    ASSERT_TRUE(test::pump_until([&] {
        return gtk_window_has_toplevel_focus(GTK_WINDOW(other)) &&
               !gtk_window_has_toplevel_focus(GTK_WINDOW(window_));
    }));
    const uint32_t unfocused[] = {0xc04020, 0x40c060};
    for (uint32_t rgb : unfocused)
        EXPECT_TRUE(draw(rgb)) << std::hex << rgb << " shows "
                               << test::screen_centre(page_->drawing_area());
    page_->set_menu_open(true);
    EXPECT_TRUE(draw(0x8040a0)) << std::hex << test::screen_centre(page_->drawing_area());
    page_->set_menu_open(false);
    EXPECT_FALSE(surface->paused());

    g_signal_handler_disconnect(window_, lost);
    gtk_widget_destroy(other);
    test::focus_widget(page_->drawing_area());
    page_->set_window_focused(true);
    EXPECT_TRUE(draw(0x20c0c0)) << std::hex << test::screen_centre(page_->drawing_area());
    page_->set_frame_view(nullptr);
}

// The session comes and goes on another thread while the pointer moves:
// the input lock keeps every motion away from a forwarder being replaced.
TEST_F(session_window_test_t, the_delegate_changes_on_another_thread_during_motion) {
    std::atomic<bool> done{false};
    std::thread session([&] {
        for (int i = 0; !done; ++i)
            page_->set_delegate(i % 2 ? &delegate_ : nullptr);
        page_->set_delegate(&delegate_);
    });
    GdkWindow* window = gtk_widget_get_window(page_->drawing_area());
    for (int i = 0; i < 10000; ++i) {
        GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
        event->motion.window = GDK_WINDOW(g_object_ref(window));
        event->motion.x = 50 + i % 200;
        event->motion.y = 60 + i % 100;
        gdk_event_set_device(
            event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(page_->drawing_area(), event);
        gdk_event_free(event);
    }
    done = true;
    session.join();
    EXPECT_GT(delegate_.in.count("pointer 0 0"), 0u);
}

TEST_F(session_window_test_t, a_host_attaches_an_unbuilt_page_and_switches_it_on_and_off) {
    session_window_parts_t parts;
    parts.controller = &controller_;
    session_window_t page(*app_, parts);
    EXPECT_EQ(page.page_kind(), 10);
    GtkWidget* host_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* host = test::show_in_window(host_box, 400, 300);
    page.attach(host_box, base::string_t("peer"));
    test::pump(20);
    ASSERT_TRUE(page.widget());
    EXPECT_EQ(gtk_widget_get_parent(page.widget()), host_box);
    ASSERT_TRUE(test::pump_until([&] { return page.remote_view().configured(); }));
    page.switch_view(0);
    test::manual_clock_t clock;
    page.remote_view().request_rebind();
    auto surface =
        std::make_shared<codec::gl_surface_t>(&app_->executor(), &page.remote_view(),
                                              &page.remote_view(), codec::view_mode_actual, &clock);
    page.set_frame_view(surface);
    EXPECT_FALSE(surface->paused());
    page.deactivate();
    EXPECT_TRUE(surface->paused());
    page.activate();
    EXPECT_FALSE(surface->paused());
    page.set_frame_view(nullptr);
    gtk_widget_destroy(host);
}

// Counts the pans the page asks for.
class panning_surface_t : public codec::gl_surface_t {
public:
    using gl_surface_t::gl_surface_t;
    bool set_scroll_position(float x, float y) override {
        pans.push_back({x, y});
        return gl_surface_t::set_scroll_position(x, y);
    }
    std::vector<std::pair<float, float>> pans;
};

void send_motion(GtkWidget* area, double x, double y) {
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
    event->motion.x = x;
    event->motion.y = y;
    gdk_event_set_device(
        event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(area, event);
    gdk_event_free(event);
}

TEST_F(session_window_test_t, the_pointer_pans_an_unscaled_screen_but_not_a_one_pixel_view) {
    test::manual_clock_t clock;
    page_->remote_view().request_rebind();
    auto surface =
        std::make_shared<panning_surface_t>(&app_->executor(), &page_->remote_view(),
                                            &page_->remote_view(), codec::view_mode_actual, &clock);
    ASSERT_TRUE(surface->set_view_port_count(1));
    ASSERT_TRUE(surface->set_view_port(0, {1920, 1080}));
    page_->set_frame_view(surface);
    GtkAllocation a{};
    gtk_widget_get_allocation(page_->drawing_area(), &a);
    // Centre, left edge, right edge of the view.
    send_motion(page_->drawing_area(), (a.width - 1) / 2.0, (a.height - 1) / 2.0);
    send_motion(page_->drawing_area(), 0, 0);
    send_motion(page_->drawing_area(), a.width - 1, a.height - 1);
    ASSERT_EQ(surface->pans.size(), 3u);
    EXPECT_NEAR(surface->pans[0].first, 0.5f, 0.02f);
    EXPECT_NEAR(surface->pans[1].first, 0.000911f, 0.00001f);
    EXPECT_NEAR(surface->pans[2].first, 0.999089f, 0.00001f);

    // A view one pixel wide has no distance to pan over.
    gtk_widget_set_size_request(page_->drawing_area(), 1, 1);
    gtk_window_resize(GTK_WINDOW(window_), 1, 1);
    ASSERT_TRUE(test::pump_until(
        [&] { return gtk_widget_get_allocated_width(page_->drawing_area()) == 1; }));
    surface->pans.clear();
    send_motion(page_->drawing_area(), 0, 0);
    EXPECT_TRUE(surface->pans.empty());
    EXPECT_GT(delegate_.in.count("pointer 0 0"), 0u);
    page_->set_frame_view(nullptr);
}

// --- the main bar and the companions --------------------------------------

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(session_window_test_t, the_bar_shows_the_title_and_follows_the_status_notifications) {
    // Built: the bar's session widgets were cleared and the title shown.
    EXPECT_TRUE(contains(bar_.lines, "reset_session_widgets"));
    EXPECT_TRUE(contains(bar_.lines, "set_entry_text peer"));
    EXPECT_TRUE(contains(bar_.lines, "set_saved_address peer"));
    fake_status_t status;
    status.snap.network_activity = true;
    status.snap.privacy = true;
    status.snap.cipher = base::string_t("AES-256-GCM");
    status.snap.fingerprint = base::string_t("0aff");
    status.snap.clipboard_files = std::vector<base::string_t>{base::string_t("a.txt")};
    status.snap.transfer_percent = 40;
    status.duration = 3723'000'000;  // 1 h 2 min 3 s
    using listener_t = ::session::i_session_status_listener_t;
    const struct {
        void (listener_t::*call)(const ::session::session_status_t&);
        const char* expected;
    } cases[] = {
        {&listener_t::duration_changed, "set_session_time 01:02:03"},
        {&listener_t::network_activity, "set_activity_first 1"},
        {&listener_t::disk_activity, "set_activity_second 0"},
        {&listener_t::privacy_changed, "set_privacy 1"},
        {&listener_t::cipher_changed, "set_cipher AES-256-GCM 0aff"},
        {&listener_t::clipboard_files, "set_clipboard_files 1"},
        {&listener_t::transfer_progress, "set_clipboard_progress 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        bar_.take();
        // From the session's thread, as the controller calls it.
        std::thread([&] { (page_.get()->*c.call)(status); }).join();
        ASSERT_TRUE(test::pump_until([&] { return !bar_.lines.empty(); }));
        EXPECT_EQ(bar_.take(), std::vector<std::string>{c.expected});
    }
    // The clipboard image's double click starts the transfer.
    ASSERT_TRUE(bar_.handler);
    bar_.handler();
    EXPECT_EQ(delegate_.calls, std::vector<std::string>{"clipboard_transfer"});
    // A page that goes leaves neither its handler nor its delegate behind.
    page_.reset();
    EXPECT_FALSE(bar_.handler);
    EXPECT_EQ(bar_.lines.back(), "set_session_delegate null");
}

TEST_F(session_window_test_t, the_tab_status_sets_the_title_state_and_route) {
    const struct {
        const char* name;
        bool have_status;
        ::session::session_state_t state;
        ::session::peer_info_t peer;
        uint32_t route;
        bool connecting;
        std::vector<std::string> bar;
        const char* title;
        bool leaves_fullscreen;
    } cases[] = {
        {"session gone",
         false,
         ::session::session_ended,
         {},
         0,
         false,
         {"set_title_mode 0", "set_session_state 2", "set_secure 0", "set_activity_first 0",
          "set_activity_second 0", "set_clipboard_files 0", "set_route 0"},
         "peer",
         true},
        {"connecting",
         true,
         ::session::session_connecting,
         {7, base::string_t("bob")},
         0,
         true,
         {"set_title_mode 1", "show_session_mode", "set_session_status bob 1"},
         "peer",
         false},
        {"direct, no alias",
         true,
         ::session::session_established,
         {42, {}},
         1,
         false,
         {"set_title_mode 0", "set_session_state 1", "set_secure 1", "set_activity_first 0",
          "set_activity_second 0", "set_clipboard_files 0", "set_route 1", "set_session_status  2"},
         "42",
         false},
        {"relayed, alias",
         true,
         ::session::session_established,
         {7, base::string_t("bob@qx")},
         2,
         false,
         {"set_title_mode 0", "set_session_state 1", "set_secure 1", "set_activity_first 0",
          "set_activity_second 0", "set_clipboard_files 0", "set_route 0",
          "set_session_status bob@qx 2"},
         "bob@qx",
         false},
        // "-" is one character: the title stays.
        {"ended, no peer",
         true,
         ::session::session_ended,
         {0, {}},
         0,
         false,
         {"set_title_mode 0", "set_session_state 2", "set_secure 0", "set_activity_first 0",
          "set_activity_second 0", "set_clipboard_files 0", "set_route 0", "set_session_status  6"},
         "bob@qx",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_status_t status;
        status.st = c.state;
        status.who = c.peer;
        status.road = c.route;
        status.setting_up = c.connecting;
        bar_.take();
        chrome_.fullscreen_calls.clear();
        const int updates = chrome_.feature_updates;
        page_->session_changed(c.have_status ? &status : nullptr);
        EXPECT_EQ(bar_.take(), c.bar);
        EXPECT_STREQ(page_->title().c_str(), c.title);
        EXPECT_EQ(chrome_.fullscreen_calls,
                  c.leaves_fullscreen ? std::vector<bool>{false} : std::vector<bool>{});
        EXPECT_EQ(chrome_.feature_updates - updates, c.connecting ? 0 : 1);
    }
}

TEST_F(session_window_test_t, tabs_go_to_the_bar_numbered_and_marked_for_the_active_monitor) {
    bar_.take();
    for (int i = 0; i < 3; ++i)
        page_->add_monitor_tab(i, i == 0);
    page_->add_view_tab(1);  // exists: no second tab, no switch
    EXPECT_EQ(std::count(bar_.lines.begin(), bar_.lines.end(), "add_session_widget"), 3);
    EXPECT_FALSE(contains(bar_.lines, "set_session_view 1"));
    // Moving from one monitor's tab to another's leaves one pressed.
    ASSERT_TRUE(test::pump_until([&] {
        return gtk_widget_get_mapped(page_->tab_button(2)) &&
               gtk_widget_get_allocated_width(page_->tab_button(2)) > 1;
    }));
    for (int view : {1, 2, 2}) {
        test::xtest_click(page_->tab_button(view), 1);
        ASSERT_TRUE(test::pump_until([&] { return page_->view() == view; }));
        test::pump(20);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page_->tab_button(i))),
                      i == view);
    }
    ASSERT_TRUE(page_->tab_button(2));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(page_->tab_button(2)), "Screen 3");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(page_->tab_button(2))), "3");
    EXPECT_EQ(gtk_widget_get_parent(page_->tab_button(0)), bar_.box);

    fake_status_t status;
    status.snap.active_monitor = 2;
    page_->active_monitor(status);
    EXPECT_TRUE(page_->tab_marked_active(2));
    EXPECT_FALSE(page_->tab_marked_active(0));
    // A new layout keeps the mark on the monitor's new tab.
    page_->remove_monitor_tabs();
    EXPECT_FALSE(page_->tab_button(2));
    page_->add_monitor_tab(2, false);
    EXPECT_TRUE(page_->tab_marked_active(2));
}

// The session's show: a page not built yet has nothing to show; a built
// one gives the remote screen the keys, except on the file manager or a
// recording, whose own widgets keep them.
TEST_F(session_window_test_t, show_gives_the_screen_the_keys_only_on_a_monitor_view) {
    session_window_parts_t parts;
    parts.controller = &controller_;
    session_window_t unbuilt(*app_, parts);
    unbuilt.show();
    EXPECT_EQ(unbuilt.widget(), nullptr);

    GtkWidget* other = gtk_entry_new();
    gtk_box_pack_start(GTK_BOX(bar_.box), other, FALSE, FALSE, 0);
    gtk_widget_show(other);
    fake_status_t status;
    const struct {
        const char* name;
        std::function<void()> select;
        bool screen_takes_keys;
    } cases[] = {
        {"monitor", [&] { page_->switch_view(0); }, true},
        {"file manager", [&] { page_->show_file_manager(&status); }, false},
        {"monitor again", [&] { page_->switch_view(1); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.select();
        test::pump(10);
        gtk_widget_grab_focus(other);
        ASSERT_TRUE(gtk_widget_is_focus(other));
        page_->show();
        test::pump(10);
        EXPECT_EQ(gtk_widget_is_focus(page_->drawing_area()), c.screen_takes_keys);
    }
}

TEST_F(session_window_test_t, the_file_manager_and_vpn_views_replace_the_remote_screen) {
    fake_status_t status;
    page_->show_file_manager(&status);
    test::pump(20);
    EXPECT_EQ(page_->view(), ::session::view_file_manager);
    ASSERT_TRUE(page_->file_manager_widget());
    EXPECT_TRUE(gtk_widget_get_visible(page_->file_manager_widget()));
    EXPECT_FALSE(gtk_widget_get_visible(page_->display_box()));
    ASSERT_TRUE(page_->tab_button(::session::view_file_manager));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(page_->tab_button(::session::view_file_manager)),
                 "Browse files");

    page_->show_vpn_panel(&status);
    EXPECT_EQ(page_->view(), ::session::view_vpn);
    EXPECT_TRUE(gtk_widget_get_visible(page_->vpn_widget()));
    EXPECT_FALSE(gtk_widget_get_visible(page_->file_manager_widget()));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(page_->tab_button(::session::view_vpn)),
                 "VPN Connection");

    // A dialog covers the panel; once it goes the view's panel is back.
    page_->show_state_dialog(5, result_t{});
    EXPECT_FALSE(gtk_widget_get_visible(page_->vpn_widget()));
    page_->dismiss_dialog();
    EXPECT_TRUE(gtk_widget_get_visible(page_->vpn_widget()));
    EXPECT_FALSE(gtk_widget_get_visible(page_->display_box()));

    // The monitor tab brings the remote screen back.
    page_->switch_view(0);
    EXPECT_TRUE(gtk_widget_get_visible(page_->display_box()));
    EXPECT_FALSE(gtk_widget_get_visible(page_->vpn_widget()));

    // The session going is passed on to the file manager; the VPN panel
    // goes with the session's panels.
    page_->set_delegate(nullptr);
    EXPECT_TRUE(contains(companion_log_, "session_gone"));
    EXPECT_EQ(bar_.lines.back(), "set_session_delegate null");
    page_->release_panels();
    EXPECT_FALSE(page_->vpn_widget());
    EXPECT_TRUE(page_->file_manager_widget());
}

class null_playback_listener_t : public ::session::i_playback_listener_t {
public:
    void seek(uint64_t) override {}
    void set_playing(bool) override {}
};

// A program built without the companions: each of their operations leaves
// the page as it was, asks nothing of the bar or the session, and the log
// names the missing companion once however often it is asked for.
TEST_F(session_window_test_t, a_program_without_companions_keeps_its_view_and_says_so_once) {
    session_companions_t none;
    recording_bar_t bare_bar;
    bare_bar.build();
    session_window_parts_t parts;
    parts.controller = &controller_;
    parts.bar = &bare_bar;
    parts.companions = &none;
    session_window_t page(*app_, parts);
    page.build_display_area(base::string_t("peer"));
    page.switch_view(0);
    test::pump(10);
    bare_bar.take();
    log_.clear();
    null_playback_listener_t listener;
    fake_status_t status;
    struct case_t {
        const char* missing;
        std::function<void()> ask;
        size_t lines = 1;  // 0: the companion was already named
    };
    const case_t cases[] = {
        {"has no file manager", [&] { page.show_file_manager(&status); }},
        {"has no VPN panel", [&] { page.show_vpn_panel(&status); }},
        {"has no whiteboard", [&] { page.show_whiteboard_toolbar(); }},
        // Asked by the session and by the main window's tunnel action.
        {"has no tunnel dialog", [&] { page.show_tcp_tunnel_dialog({}); }},
        {"has no tunnel dialog", [&] { page.open_tcp_tunnel(); }, 0},
        {"has no playback controls",
         [&] {
             page.show_playback_controls(&listener);
             page.playback_control(::session::playback_position, 5);
         }},
        {"has no message panel",
         [&] { page.show_message(base::string_t("Update ready"), 3, 4, false); }},
    };
    for (const case_t& c : cases) {
        test::trace_capture_t trace;
        c.ask();
        c.ask();
        test::pump(10);
        SCOPED_TRACE(c.missing);
        EXPECT_EQ(page.view(), 0);
        EXPECT_FALSE(page.has_dialog());
        EXPECT_FALSE(page.playback_widget());
        EXPECT_FALSE(page.file_manager_widget());
        EXPECT_FALSE(page.vpn_widget());
        EXPECT_FALSE(page.whiteboard_widget());
        EXPECT_FALSE(page.tab_button(::session::view_file_manager));
        EXPECT_FALSE(page.tab_button(::session::view_vpn));
        // The bar is not left insensitive waiting for an answer that
        // cannot come, and the session hears nothing.
        EXPECT_EQ(bare_bar.take(), std::vector<std::string>{});
        EXPECT_EQ(log_.lines(), std::vector<std::string>{});
        EXPECT_EQ(trace.count(c.missing), c.lines);
    }
    EXPECT_FALSE(page.chat_panel());
}

TEST_F(session_window_test_t, the_whiteboard_sends_tools_and_colours_and_closes_with_its_right) {
    ASSERT_TRUE(page_->whiteboard_widget());
    EXPECT_FALSE(gtk_widget_get_visible(page_->whiteboard_widget()));
    page_->show_whiteboard_toolbar();
    EXPECT_TRUE(gtk_widget_get_visible(page_->whiteboard_widget()));
    EXPECT_TRUE(contains(companion_log_, "send_current"));
    page_->select_tool(3);
    // Green is cut to its low byte; the overlay is always half transparent.
    page_->select_colour(200, 300, 10);
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"tool 3", "colour 200 44 10 119"}));
    delegate_.calls.clear();
    bar_.take();
    page_->permission_changed(8, 1);  // still allowed: nothing
    EXPECT_TRUE(delegate_.calls.empty());
    page_->permission_changed(8, 0);
    EXPECT_FALSE(gtk_widget_get_visible(page_->whiteboard_widget()));
    EXPECT_EQ(bar_.take(), std::vector<std::string>{"set_whiteboard_closed"});
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"tool 10", "tool 11"}));
}

// --- the elevation, switch-sides and restart questions --------------------

// Whether a label under `widget` shows `text`.
bool shows_text(GtkWidget* widget, const std::string& text) {
    if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget) &&
        std::string(gtk_label_get_text(GTK_LABEL(widget))).find(text) != std::string::npos)
        return true;
    bool found = false;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c && !found; c = c->next)
            found = shows_text(GTK_WIDGET(c->data), text);
        g_list_free(children);
    }
    return found;
}

// The prompt tells A's user whether waiting for the peer's user is a way
// in, as the flags of the peer's request say: 0x47 is a peer that asks its
// local user and has a password, 0x46 one that only takes the password.
TEST_F(session_window_test_t, the_password_prompt_says_whether_the_peers_user_may_accept) {
    const struct {
        uint32_t flags;
        const char* text;
    } rows[] = {
        {0x46, "Password required."},
        {0x0d, "has to be started in the foreground"},
        {0x47, "Valid password or user confirmation required."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        page_->show_password_dialog(false, row.flags);
        test::pump(20);
        ASSERT_TRUE(page_->shown_dialog());
        EXPECT_TRUE(shows_text(window_, row.text));
        EXPECT_TRUE(shows_text(window_, "Authorization"));
    }
    test::write_screenshot(window_, "session_page_password_or_confirmation");
}

TEST_F(session_window_test_t, the_elevation_question_asks_the_way_the_user_chose) {
    const struct {
        int option;  // 0: none chosen
        std::vector<std::string> expected;
    } cases[] = {
        {0, {}},
        {1, {"elevation"}},
        {2, {"elevation_with admin s3cret"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        delegate_.calls.clear();
        page_->show_elevation_dialog();
        test::pump(20);
        message_dialog_t* d = page_->shown_dialog();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->kind(), message_dialog_kind_t::elevation_choice);
        // The first option starts chosen.
        if (c.option == 0)
            d->first_option()->set_selected(false);
        if (c.option == 2) {
            // As the user does: the click also opens the entries.
            test::pump(20);
            test::xtest_click(widget_gtk(*d->second_option()), 1);
            test::pump(20);
            d->user_entry()->set_text(base::string_t("admin"));
            d->password_entry()->set_text(base::string_t("s3cret"));
        }
        if (c.option == 2) {
            test::pump(20);
            test::write_screenshot(window_, "session_page_elevation");
        }
        click(d->ok_button());
        EXPECT_EQ(delegate_.calls, c.expected);
        // Answered or not, the question goes.
        EXPECT_FALSE(page_->has_dialog());
    }
    delegate_.calls.clear();
    page_->show_elevation_dialog();
    test::pump(20);
    click(page_->shown_dialog()->cancel_button());
    EXPECT_FALSE(page_->has_dialog());
    EXPECT_TRUE(delegate_.calls.empty());
}

TEST_F(session_window_test_t, switch_sides_and_restart_name_the_peer) {
    const struct {
        ::session::peer_info_t peer;
        bool with_delegate;
        const char* switch_text;
        const char* restart_text;
    } cases[] = {
        {{7, base::string_t("bob@qx")},
         true,
         "present your desktop to bob@qx.",
         "You are about to restart bob@qx."},
        {{42, {}}, true, "present your desktop to 42.", "You are about to restart 42."},
        {{0, {}}, true, "present your desktop to -.", "You are about to restart -."},
        {{42, {}}, false, "present your desktop to the remote user.", "You are about to restart ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switch_text);
        delegate_.peer = c.peer;
        page_->set_delegate(c.with_delegate ? &delegate_ : nullptr);
        page_->show_switch_sides_dialog();
        test::pump(20);
        ASSERT_TRUE(page_->shown_dialog());
        EXPECT_TRUE(shows_text(widget_gtk(*page_->shown_dialog()), c.switch_text));
        page_->show_restart_dialog();
        test::pump(20);
        ASSERT_TRUE(page_->shown_dialog());
        EXPECT_TRUE(shows_text(widget_gtk(*page_->shown_dialog()), c.restart_text));
    }
}

TEST_F(session_window_test_t, switch_sides_waits_for_the_session_after_ok) {
    delegate_.peer = {42, {}};
    page_->show_switch_sides_dialog();
    test::pump(20);
    message_dialog_t* d = page_->shown_dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind(), message_dialog_kind_t::ok_cancel);
    test::write_screenshot(window_, "session_page_switch_sides");
    click(d->ok_button());
    EXPECT_EQ(delegate_.calls, std::vector<std::string>{"switch_sides"});
    // The question stays, its buttons spent, until the session answers.
    EXPECT_EQ(page_->shown_dialog(), d);
    EXPECT_FALSE(d->ok_button()->is_enabled());
    EXPECT_FALSE(d->cancel_button()->is_enabled());

    // Without a session OK does nothing and the question can still be
    // cancelled.
    page_->set_delegate(nullptr);
    page_->show_switch_sides_dialog();
    test::pump(20);
    d = page_->shown_dialog();
    click(d->ok_button());
    EXPECT_EQ(page_->shown_dialog(), d);
    EXPECT_TRUE(d->cancel_button()->is_enabled());
    click(d->cancel_button());
    EXPECT_FALSE(page_->has_dialog());
}

TEST_F(session_window_test_t, the_restart_question_stays_through_the_restarting_state) {
    delegate_.peer = {42, {}};
    page_->show_restart_dialog();
    test::pump(20);
    message_dialog_t* d = page_->shown_dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind(), message_dialog_kind_t::restart_choice);
    EXPECT_EQ(page_->dialog_kind(), 7);
    // No option chosen: nothing is sent.
    d->first_option()->set_selected(false);
    click(d->ok_button());
    EXPECT_TRUE(delegate_.calls.empty());
    d->second_option()->set_selected(true);
    test::pump(20);
    test::write_screenshot(window_, "session_page_restart");
    click(d->ok_button());
    EXPECT_EQ(delegate_.calls, std::vector<std::string>{"restart 2"});
    EXPECT_EQ(page_->shown_dialog(), d);
    // The session's "restarting" keeps the question; a time-out replaces it.
    page_->show_state_dialog(7, result_t(5, 13));
    EXPECT_EQ(page_->shown_dialog(), d);
    page_->show_state_dialog(7, result_timeout);
    EXPECT_NE(page_->shown_dialog(), d);
    EXPECT_EQ(page_->dialog_kind(), 7);

    page_->show_restart_dialog();
    test::pump(20);
    click(page_->shown_dialog()->cancel_button());
    EXPECT_FALSE(page_->has_dialog());
    EXPECT_EQ(page_->dialog_kind(), 0);
}

TEST_F(session_window_test_t, the_terminal_question_passes_the_console_or_the_typed_account) {
    const struct {
        int option;
        const char* typed;
        const char* expected;
    } cases[] = {
        {1, "", "terminal '' ''"},
        {2, "alice", "terminal 'alice' ''"},
        {2, "", "terminal '' ''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        delegate_.calls.clear();
        page_->show_terminal_dialog();
        test::pump(20);
        message_dialog_t* d = page_->shown_dialog();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->kind(), message_dialog_kind_t::terminal_choice);
        if (c.option == 2) {
            test::xtest_click(widget_gtk(*d->second_option()), 1);
            test::pump(20);
            d->entry().set_text(base::string_t(c.typed));
        }
        click(d->ok_button());
        EXPECT_EQ(delegate_.calls, std::vector<std::string>{c.expected});
    }
    // Without a session OK does nothing; Cancel ends the session.
    page_->set_delegate(nullptr);
    page_->show_terminal_dialog();
    test::pump(20);
    click(page_->shown_dialog()->ok_button());
    EXPECT_TRUE(page_->has_dialog());
    log_.clear();
    click(page_->shown_dialog()->cancel_button());
    EXPECT_EQ(log_.count("close 1 1"), 1u);
}

// --- tunnels, playback, VPN, chat -------------------------------------------

// Stands in for the tunnel subsystem's rule lists: only their identity
// matters to the page.
std::shared_ptr<const ::session::tcp_tunnel_rules_t> rules_marker() {
    return std::shared_ptr<const ::session::tcp_tunnel_rules_t>(
        reinterpret_cast<const ::session::tcp_tunnel_rules_t*>(new int(0)),
        [](const ::session::tcp_tunnel_rules_t* p) { delete reinterpret_cast<const int*>(p); });
}

std::string address_of(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

TEST_F(session_window_test_t, the_tunnel_dialog_loads_by_alias_and_hands_its_answer_on) {
    ::session::tcp_tunnel_set_t stored;
    stored.forward = rules_marker();
    std::vector<std::string> tunnel_log;
    i_tcp_tunnel_dialog_listener_t* listener = nullptr;
    companions_.load_tunnels = [&](uint32_t id, const base::string_t& alias) {
        tunnel_log.push_back("load " + std::to_string(id) + " '" + alias.c_str() + "'");
        return stored;
    };
    companions_.save_tunnels = [&](const ::session::tcp_tunnel_set_t& rules) {
        tunnel_log.push_back("save " + address_of(rules.forward.get()));
    };
    companions_.tunnel_dialog = [&](i_tcp_tunnel_dialog_listener_t& l, uint32_t mode,
                                    const ::session::tcp_tunnel_set_t& rules) {
        listener = &l;
        tunnel_log.push_back("dialog " + std::to_string(mode) + " " +
                             address_of(rules.forward.get()));
        return new dialog_panel_t();
    };
    struct case_t {
        const char* alias;
        bool with_delegate;
        uint32_t answer;
        std::vector<std::string> expected;
    };
    const std::string stored_at = address_of(stored.forward.get());
    const case_t cases[] = {
        {"bob@example.org",
         true,
         1,
         {"load 77 'bob@example.org'", "dialog 0 " + stored_at, "save " + stored_at}},
        {"bob", true, 0, {"load 77 ''", "dialog 0 " + stored_at}},
        {"", false, 1, {"load 0 ''", "dialog 0 " + stored_at, "save " + stored_at}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.alias);
        tunnel_log.clear();
        log_.clear();
        delegate_.peer.client_id = 77;
        delegate_.peer.alias = base::string_t(c.alias);
        page_->set_delegate(c.with_delegate ? &delegate_ : nullptr);
        page_->open_tcp_tunnel();
        ASSERT_TRUE(listener);
        EXPECT_TRUE(page_->has_dialog());
        listener->finished(c.answer, stored);
        test::pump(10);
        EXPECT_EQ(tunnel_log, c.expected);
        // The session gets the rules whatever the answer; the dialog goes.
        EXPECT_EQ(log_.lines(), (std::vector<std::string>{"apply_tcp_tunnels " + stored_at}));
        EXPECT_FALSE(page_->has_dialog());
    }

    // The session's own request opens the dialog in mode 1 with its rules.
    tunnel_log.clear();
    ::session::tcp_tunnel_set_t given;
    given.forward = rules_marker();
    page_->show_tcp_tunnel_dialog(given);
    EXPECT_EQ(tunnel_log,
              (std::vector<std::string>{"dialog 1 " + address_of(given.forward.get())}));
    EXPECT_TRUE(page_->has_dialog());
}

class recording_playback_t : public i_playback_controls_t {
public:
    explicit recording_playback_t(std::vector<std::string>& log)
        : log_(log), widget_(g_object_ref_sink(gtk_label_new("playback"))) {}
    ~recording_playback_t() override {
        log_.push_back("destroyed");
        gtk_widget_destroy(widget_);
        g_object_unref(widget_);
    }
    GtkWidget* widget() override { return widget_; }
    void set_listener(::session::i_playback_listener_t* l) override {
        log_.push_back(l ? "listener" : "no listener");
    }
    void set_position(uint64_t ms) override { log_.push_back("position " + std::to_string(ms)); }
    void set_duration(uint64_t ms) override { log_.push_back("duration " + std::to_string(ms)); }
    void set_buffered(uint64_t ms) override { log_.push_back("buffered " + std::to_string(ms)); }
    void set_playing(bool on) override { log_.push_back("playing " + std::to_string(on)); }

private:
    std::vector<std::string>& log_;
    GtkWidget* widget_;
};

TEST_F(session_window_test_t, playback_controls_sit_below_the_screen_and_take_the_sessions_values) {
    std::vector<std::string> playback_log;
    companions_.playback_controls = [&] {
        return std::make_unique<recording_playback_t>(playback_log);
    };
    // Values before the controls exist go nowhere.
    page_->playback_control(::session::playback_position, 5);
    null_playback_listener_t listener;
    page_->show_playback_controls(&listener);
    test::pump(10);
    ASSERT_TRUE(page_->playback_widget());
    EXPECT_TRUE(gtk_widget_get_visible(page_->playback_widget()));
    EXPECT_TRUE(gtk_widget_is_ancestor(page_->playback_widget(), page_->widget()));
    struct case_t {
        uint32_t kind;
        uint64_t value;
        const char* expected;
    };
    const case_t cases[] = {
        {::session::playback_position, 61000, "position 61000"},
        {::session::playback_duration, 3600000, "duration 3600000"},
        {::session::playback_buffered, 70000, "buffered 70000"},
        {::session::playback_playing, 1, "playing 1"},
        {::session::playback_playing, 0, "playing 0"},
        {4, 9, nullptr},
    };
    for (const case_t& c : cases) {
        playback_log.clear();
        page_->playback_control(c.kind, c.value);
        test::pump(5);
        EXPECT_EQ(playback_log,
                  c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{})
            << c.kind;
    }
    // Asked again: the old controls go, new ones take their place.
    playback_log.clear();
    page_->show_playback_controls(nullptr);
    test::pump(10);
    EXPECT_EQ(playback_log, (std::vector<std::string>{"destroyed", "no listener"}));
    ASSERT_TRUE(page_->playback_widget());
    // The controls go with the page, before their log does.
    page_.reset();
}

TEST_F(session_window_test_t, vpn_news_reach_the_vpn_panel_once_it_exists) {
    page_->vpn_state(2, 1, base::string_t("up"));
    test::pump(5);
    EXPECT_TRUE(companion_log_.empty());
    fake_status_t status;
    page_->show_vpn_panel(&status);
    page_->vpn_state(3, 1, base::string_t("connected"));
    page_->vpn_traffic(1000, 2000);
    page_->vpn_addresses(base::string_t("7.0.0.1"), base::string_t("7.0.0.2"));
    test::pump(10);
    EXPECT_EQ(companion_log_,
              (std::vector<std::string>{"vpn_state 3 1 connected", "vpn_traffic 1000 2000",
                                        "vpn_addresses 7.0.0.1 7.0.0.2"}));
}

TEST_F(session_window_test_t, the_tab_images_and_full_screen_question_go_to_the_main_window) {
    bar_.take();
    page_->set_tab_alternate(true);
    page_->set_tab_alternate(false);
    test::pump(5);
    EXPECT_EQ(bar_.take(), (std::vector<std::string>{"set_tab_images 1", "set_tab_images 0"}));
    EXPECT_FALSE(page_->main_window_fullscreen());
    chrome_.fullscreen = true;
    EXPECT_TRUE(page_->main_window_fullscreen());
}

class recording_chat_t : public i_chat_panel_t {
public:
    explicit recording_chat_t(std::vector<std::string>& log) : log_(log) {}
    void start() override { log_.push_back("start"); }
    void set_delegate(::session::i_session_window_delegate_t* d) override {
        log_.push_back(d ? "delegate" : "no delegate");
    }
    void show_at(int32_t x, int32_t y) override {
        log_.push_back("show " + std::to_string(x) + "," + std::to_string(y));
    }

private:
    std::vector<std::string>& log_;
};

TEST_F(session_window_test_t, the_chat_panel_starts_with_the_page_and_follows_its_delegate) {
    std::vector<std::string> chat_log;
    session_companions_t with_chat;
    with_chat.chat_panel = [&](::session::i_session_controller_t& controller) {
        // The panel shows the page's own session's chat.
        EXPECT_EQ(&controller, &controller_);
        return std::make_unique<recording_chat_t>(chat_log);
    };
    session_window_parts_t parts;
    parts.controller = &controller_;
    parts.companions = &with_chat;
    session_window_t page(*app_, parts);
    ASSERT_TRUE(page.chat_panel());
    page.set_delegate(&delegate_);
    page.set_delegate(nullptr);
    test::pump(5);
    page.show_chat(300, 40);
    EXPECT_EQ(chat_log,
              (std::vector<std::string>{"start", "delegate", "no delegate", "show 300,40"}));
    // Without one the page has none, and the button does nothing.
    EXPECT_FALSE(page_->chat_panel());
    page_->show_chat(300, 40);
}

TEST_F(session_window_test_t, an_in_app_message_holds_the_bar_until_it_is_answered) {
    base::callback_t<void(uint32_t)> closed;
    std::string shown;
    companions_.message_panel = [&](const base::string_t& message, uint32_t action,
                                    const base::callback_t<void(uint32_t)>& on_closed) {
        shown = std::string(message.c_str()) + " " + std::to_string(action);
        closed = on_closed;
        return new dialog_panel_t();
    };
    bar_.take();
    log_.clear();
    // From the session's thread, as the controller calls it.
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        page_->show_message(base::string_t("Update ready"), 3, 4, false);
        returned = true;
    });
    EXPECT_TRUE(test::pump_until([&] { return returned.load(); }));
    caller.join();
    EXPECT_EQ(shown, "Update ready 4");
    EXPECT_TRUE(page_->has_dialog());
    EXPECT_EQ(bar_.take(), (std::vector<std::string>{"set_sensitive 0"}));
    ASSERT_TRUE(closed.is_set());
    closed(2);
    EXPECT_EQ(bar_.take(), (std::vector<std::string>{"set_sensitive 1"}));
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{"message_action 2"}));

    // Shown by the main window itself: no panel here.
    page_->dismiss_dialog();
    page_->show_message(base::string_t("Welcome"), 3, 7, true);
    EXPECT_EQ(chrome_.last, "message Welcome 7");
    EXPECT_FALSE(page_->has_dialog());
}

TEST_F(session_window_test_t, a_session_message_darkens_the_display_other_panels_cover_it) {
    companions_.message_panel = [&](const base::string_t&, uint32_t,
                                    const base::callback_t<void(uint32_t)>&) {
        return new dialog_panel_t();
    };
    // The dimming layer drawn over white, as over a light desktop.
    const auto over_white = [&] {
        cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
        cairo_t* cr = cairo_create(shot);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        gtk_widget_draw(page_->dimming_layer(), cr);
        cairo_destroy(cr);
        cairo_surface_flush(shot);
        const uint32_t value = test::pixel(shot, 4, 4) & 0xffffff;
        cairo_surface_destroy(shot);
        return value;
    };
    // The page's bottom-left corner: display, away from a centred panel.
    const auto corner = [&] {
        cairo_surface_t* shot = test::render(page_->widget());
        const uint32_t value =
            test::pixel(shot, 2, gtk_widget_get_allocated_height(page_->widget()) - 2);
        cairo_surface_destroy(shot);
        return value & 0xffffff;
    };
    test::pump(50);
    const uint32_t bare = corner();
    const struct {
        const char* name;
        std::function<void()> show;
        bool dark;
    } cases[] = {
        {"session message (101)",
         [&] { page_->show_message(base::string_t("Offer"), 101, 3, false); }, true},
        {"other message", [&] { page_->show_message(base::string_t("Offer"), 102, 3, false); },
         false},
        {"dialog", [&] { page_->show_two_factor_dialog(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.show();
        test::pump(20);
        ASSERT_TRUE(page_->has_dialog());
        ASSERT_TRUE(gtk_widget_get_visible(page_->dimming_layer()));
        // Dark: 30 % black over the display, which takes no input but shows
        // around the panel; otherwise opaque grey under a covering panel.
        EXPECT_EQ(gtk_widget_get_sensitive(page_->display_box()), !c.dark);
        const uint32_t layer = over_white();
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int((layer >> shift) & 0xff), c.dark ? 178 : 128, 2) << std::hex << layer;
        if (c.dark)
            EXPECT_EQ(corner(), bare);  // black stays black under 30 % black
        else
            EXPECT_NE(corner(), bare);
        if (c.dark)
            test::write_screenshot(window_, "session_page_message_dark");
        page_->dismiss_dialog();
        test::pump(20);
        EXPECT_TRUE(gtk_widget_get_sensitive(page_->display_box()));
        EXPECT_FALSE(gtk_widget_get_visible(page_->dimming_layer()));
        EXPECT_EQ(corner(), bare);
    }
}

}  // namespace
}  // namespace ui::session
