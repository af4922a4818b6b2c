// The accept window on the test's own Xvfb with scripted backend sessions
// driving real accept items; the local user clicks through XTest.
#include "ui/session/accept_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "tests/ui/session/helpers/scripted_backend.h"
#include "tests/ui/ui_fixture.h"
#include "ui/button.h"
#include "ui/check_button.h"
#include "ui/gui_app.h"
#include "ui/icon_widget.h"
#include "ui/message_dialog.h"
#include "ui/session/session_panel.h"

// After gtest: Xlib's macros would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace ui::session {
namespace {

using test::scripted_backend_session_t;
using item_ref_t = base::ref_ptr_t<service::accept_item_t>;

constexpr uint32_t desktop_channels = 0x3D;        // desktop, clipboard, chat, audio, input
constexpr uint32_t file_transfer_channels = 0x0A;  // file browser + chat
constexpr uint32_t ordinary_uid = 1000;

class accept_window_test_t : public test::gui_app_test_t {
protected:
    void TearDown() override {
        window_.reset();
        test::gui_app_test_t::TearDown();
    }
    accept_window_t& make_window(uint32_t uid = ordinary_uid) {
        window_ = std::make_unique<accept_window_t>(*app_, backend_, uid);
        window_->create();
        gtk_window_resize(GTK_WINDOW(window_->window()), 720, 480);
        // No window manager places it: on screen whatever size it grows to.
        gtk_window_move(GTK_WINDOW(window_->window()), 0, 0);
        test::pump(50);
        return *window_;
    }
    // Clicks `button` as the local user would.
    void click(push_button_t& button) {
        GtkWidget* w = widget_gtk(button);
        ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(w); }));
        test::xtest_click(w, 1);
        test::pump(30);
    }

    test::recording_backend_app_t backend_;
    std::unique_ptr<accept_window_t> window_;
};

TEST_F(accept_window_test_t, nothing_is_added_before_the_window_exists) {
    accept_window_t window(*app_, backend_, ordinary_uid);
    scripted_backend_session_t session(7, "7", "ann");
    EXPECT_FALSE(window.add_session(session));
    EXPECT_EQ(window.page_count(), 0u);
}

TEST_F(accept_window_test_t, pages_are_reused_only_for_the_same_known_peer_and_kind) {
    struct step_t {
        uint32_t client_id;
        uint32_t channels;
        bool scam;
        bool end_first;  // the previous session of the list ends before
        size_t pages;    // after adding
        int32_t current;
    };
    const struct {
        const char* name;
        std::vector<step_t> steps;
    } cases[] = {
        {"two peers",
         {{1, desktop_channels, false, false, 1, 0}, {2, desktop_channels, false, false, 2, 1}}},
        {"same peer again after the end",
         {{1, desktop_channels, false, false, 1, 0}, {1, desktop_channels, false, true, 1, 0}}},
        {"same peer while still running",
         {{1, desktop_channels, false, false, 1, 0}, {1, desktop_channels, false, false, 2, 1}}},
        {"same peer asking for files",
         {{1, desktop_channels, false, false, 1, 0},
          {1, file_transfer_channels, false, true, 2, 1}}},
        {"same peer now flagged as a scam",
         {{1, desktop_channels, false, false, 1, 0}, {1, desktop_channels, true, true, 2, 1}}},
        // IP peers all have client ID 0: never another peer's page.
        {"two IP peers in turn",
         {{0, desktop_channels, false, false, 1, 0}, {0, desktop_channels, false, true, 2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        accept_window_t& window = make_window();
        std::vector<std::unique_ptr<scripted_backend_session_t>> sessions;
        std::vector<item_ref_t> items;
        for (const step_t& s : c.steps) {
            if (s.end_first && !items.empty()) {
                items.back()->on_session_event(service::session_event_closed, false);
                items.back()->clear_session();
            }
            sessions.push_back(std::make_unique<scripted_backend_session_t>(s.client_id, "", "peer",
                                                                            s.channels, s.scam));
            items.push_back(window.add_session(*sessions.back()));
            ASSERT_TRUE(items.back());
            EXPECT_EQ(window.page_count(), s.pages);
            EXPECT_EQ(window.current_page(), s.current);
            EXPECT_EQ(window.panel(size_t(s.current))->current(), items.back());
        }
        window_.reset();
        test::pump();
    }
}

TEST_F(accept_window_test_t, answers_follow_the_acceptance_state) {
    const struct {
        const char* name;
        int32_t acceptance;
        bool session_gone;
        std::vector<std::string> calls;
        size_t pages_after;
    } cases[] = {
        {"waiting request rejected", service::acceptance_awaiting, false, {"end_session 5.6"}, 1},
        {"accepted (1) closed by the user", 1, false, {"end_session 5.4"}, 1},
        {"accepted (2) closed by the user", 2, false, {"end_session 5.4"}, 1},
        {"nothing to answer", 0, false, {}, 1},
        {"session gone: Close removes the page", 2, true, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        accept_window_t& window = make_window();
        scripted_backend_session_t session(4, "4", "ann");
        session.acceptance = c.acceptance;
        const item_ref_t item = window.add_session(session);
        ASSERT_TRUE(item);
        if (c.session_gone) {
            item->on_session_event(service::session_event_closed, false);
            item->clear_session();
        }
        test::pump(30);
        backend_.take();
        click(window.panel(0)->dismiss_button());
        EXPECT_EQ(session.take(), c.calls);
        EXPECT_TRUE(test::pump_until([&] { return window.page_count() == c.pages_after; }));
        // The last page gone ends the backend.
        EXPECT_EQ(backend_.take(), c.pages_after == 0 ? std::vector<std::string>{"close_backend"}
                                                      : std::vector<std::string>{});
        window_.reset();
        test::pump();
    }
}

// Without a window manager on the test's display an iconify changes
// nothing to see: a recording window stands in for the accept window.
struct recording_window_t : panel_window_t {
    void remove_panel(session_panel_t&) override { calls.push_back("remove_panel"); }
    void present() override { calls.push_back("present"); }
    void iconify() override { calls.push_back("iconify"); }
    uint32_t session_channels() const override { return desktop_channels; }
    bool scam_warning_flag() const override { return false; }
    std::vector<std::string> calls;
};

TEST_F(accept_window_test_t, accept_accepts_then_iconifies_the_window) {
    accept_window_t& window = make_window();
    scripted_backend_session_t session(4, "4", "ann");
    ASSERT_TRUE(window.add_session(session));
    test::pump(50);
    EXPECT_TRUE(window.panel(0)->view().accept_visible);
    test::write_screenshot(window.window(), "accept_window_request");

    recording_window_t recording;
    session_panel_t panel(*app_, recording);
    GtkWidget* host = test::show_in_window(panel.widget(), 400, 300);
    panel.attach(window.panel(0)->current());
    click(panel.accept_button());
    EXPECT_EQ(session.take(), std::vector<std::string>{"accept_request"});
    EXPECT_EQ(recording.calls, std::vector<std::string>{"iconify"});
    gtk_widget_destroy(host);
}

// A peer by IP is shown by its address, and as not verified.
TEST_F(accept_window_test_t, a_peer_without_a_proven_id_is_shown_as_not_verified) {
    accept_window_t& window = make_window();
    scripted_backend_session_t session(0, "192.0.2.7", "claimed");
    session.identity.verified = 0;
    const item_ref_t item = window.add_session(session);
    ASSERT_TRUE(item);
    std::thread([&] { item->on_session_event(service::session_event_request, false); }).join();
    const std::string expected = "Connecting to 192.0.2.7 (Identity not verified)...";
    EXPECT_TRUE(test::pump_until([&] {
        return std::string(window.panel(0)->view().status.c_str()) == expected;
    })) << window.panel(0)->view().status.c_str();
}

TEST_F(accept_window_test_t, the_status_follows_the_session_state) {
    accept_window_t& window = make_window();
    scripted_backend_session_t session(4294967295u, "bob@qx", "Bob");
    const item_ref_t item = window.add_session(session);
    ASSERT_TRUE(item);
    item->set_names(base::string_t("AES-256-GCM <b>"), base::string_t("ab:cd"));
    const struct {
        const char* name;
        int32_t event;  // 0: none yet
        const char* status;
        const char* dismiss;
        bool accept_visible;
        bool encryption;
    } cases[] = {
        {"requested", service::session_event_request, "Connecting to bob@qx (4294967295)...",
         "Dismiss", true, false},
        {"running", service::session_event_started, "Connected to bob@qx (4294967295).",
         "Disconnect", false, true},
        {"closed", service::session_event_closed, "Disconnected from bob@qx (4294967295).", "Close",
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // From a backend thread, as the session reports.
        std::thread([&] { item->on_session_event(c.event, false); }).join();
        ASSERT_TRUE(test::pump_until([&] {
            return std::string(window.panel(0)->view().status.c_str()) == c.status;
        })) << window.panel(0)->view().status.c_str();
        const session_panel_t::view_t v = window.panel(0)->view();
        EXPECT_EQ(std::string(v.dismiss_text.c_str()), c.dismiss);
        EXPECT_EQ(v.accept_visible, c.accept_visible);
        EXPECT_EQ(v.encryption_sensitive, c.encryption);
        // The peer's cipher text stays text, in every state.
        EXPECT_NE(std::string(v.encryption_tooltip.c_str()).find("AES-256-GCM <b>"),
                  std::string::npos);
        if (c.event == service::session_event_started) {
            test::pump(50);
            test::write_screenshot(window.window(), "accept_window_connected");
        }
        if (c.event == service::session_event_closed) {
            test::pump(50);
            test::write_screenshot(window.window(), "accept_window_disconnected");
        }
    }
    const session_panel_t::view_t v = window.panel(0)->view();
    EXPECT_EQ(std::string(v.name.c_str()), "Bob");
    EXPECT_EQ(std::string(v.sub.c_str()), "(bob@qx)");
    EXPECT_EQ(std::string(v.tab.c_str()), "bob@qx");
}

TEST_F(accept_window_test_t, a_new_page_settles_without_transition_frames) {
    // A user's desktop animates; the fixture's GTK does not.
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
    const std::unique_ptr<GtkSettings, void (*)(GtkSettings*)> restore(
        settings, [](GtkSettings* s) { g_object_set(s, "gtk-enable-animations", FALSE, nullptr); });
    accept_window_t& window = make_window();
    // Whole-window draws; disconnected before the count goes.
    struct draw_count_t {
        GtkWidget* window;
        int draws = 0;
        gulong handler = 0;
        ~draw_count_t() { g_signal_handler_disconnect(window, handler); }
    } count{window.window()};
    count.handler = g_signal_connect(
        count.window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
            ++static_cast<draw_count_t*>(self)->draws;
            return FALSE;
        }),
        &count);
    scripted_backend_session_t session(4, "4", "ann");
    const item_ref_t item = window.add_session(session);
    ASSERT_TRUE(item);
    item->on_session_event(service::session_event_started, false);
    ASSERT_TRUE(test::pump_until([&] { return count.draws > 0; }));
    const int first = count.draws;
    // Each frame of the buttons' fade into the unfocused look would draw
    // the whole window again, a dozen times or more.
    test::pump(400);
    EXPECT_LE(count.draws - first, 3);
}

TEST_F(accept_window_test_t, the_sub_label_names_an_ip_peer_by_id_or_dash) {
    accept_window_t& window = make_window();
    scripted_backend_session_t by_id(321, "", "ann");
    scripted_backend_session_t ip(0, "", "bea");
    ASSERT_TRUE(window.add_session(by_id));
    ASSERT_TRUE(window.add_session(ip));
    EXPECT_EQ(std::string(window.panel(0)->view().sub.c_str()), "(321)");
    EXPECT_EQ(std::string(window.panel(1)->view().sub.c_str()), "(-)");
}

TEST_F(accept_window_test_t, closing_the_window_asks_first_and_a_second_close_only_unasks) {
    accept_window_t& window = make_window();
    scripted_backend_session_t session(4, "4", "ann");
    ASSERT_TRUE(window.add_session(session));
    test::pump(30);
    backend_.take();

    // The window manager's close, twice.
    gtk_window_close(GTK_WINDOW(window.window()));
    ASSERT_TRUE(test::pump_until([&] { return window.overlay_shown(); }));
    EXPECT_FALSE(gtk_widget_get_visible(window.notebook()));
    EXPECT_EQ(backend_.take(), std::vector<std::string>{"protect"});
    test::pump(50);
    test::write_screenshot(window.window(), "accept_window_close_confirmation");
    gtk_window_close(GTK_WINDOW(window.window()));
    test::pump(30);
    EXPECT_FALSE(window.overlay_shown());
    EXPECT_TRUE(gtk_widget_get_visible(window.notebook()));
    EXPECT_EQ(backend_.take(), std::vector<std::string>{"unprotect"});
    EXPECT_TRUE(gtk_widget_get_visible(window.window()));
    EXPECT_TRUE(session.take().empty());
}

TEST_F(accept_window_test_t, a_system_account_gets_the_drawn_title_bar) {
    EXPECT_EQ(make_window(ordinary_uid).title_bar(), nullptr);
    window_.reset();
    accept_window_t& window = make_window(500);
    ASSERT_NE(window.title_bar(), nullptr);
    scripted_backend_session_t session(4, "4", "ann");
    ASSERT_TRUE(window.add_session(session));
    test::pump(30);
    backend_.take();
    test::pump(50);
    test::write_screenshot(window.window(), "accept_window_system_account");

    GtkWidget* bar = window.title_bar();
    const int w = gtk_widget_get_allocated_width(bar);
    // Pressed in the close box, released outside: only the pressed state.
    test::xtest_move(bar, w - 17, 15);
    test::xtest_button(1, true);
    test::xtest_move(bar, w / 2, 15);
    test::xtest_button(1, false);
    test::pump(30);
    EXPECT_TRUE(backend_.take().empty());
    // The close box itself: the backend closes without a question.
    test::xtest_move(bar, w - 17, 15);
    test::xtest_button(1, true);
    test::xtest_button(1, false);
    test::pump(30);
    EXPECT_EQ(backend_.take(), std::vector<std::string>{"close_backend"});
    EXPECT_FALSE(window.overlay_shown());
    // The minimise box hides the window.
    test::xtest_move(bar, w - 43, 15);
    test::xtest_button(1, true);
    test::xtest_button(1, false);
    EXPECT_TRUE(test::pump_until([&] { return !gtk_widget_get_visible(window.window()); }));
}

TEST(accept_window_boxes, hit_areas_are_inclusive) {
    const struct {
        double x, y;
        bool close, minimise;
    } cases[] = {
        {400 - 29, 3, true, false},   {400 - 5, 27, true, false},  {400 - 4, 15, false, false},
        {400 - 30, 15, false, false}, {400 - 31, 15, false, true}, {400 - 55, 3, false, true},
        {400 - 56, 15, false, false}, {400 - 17, 2, false, false}, {400 - 17, 28, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(accept_window_t::in_close_box(400, c.x, c.y), c.close);
        EXPECT_EQ(accept_window_t::in_minimise_box(400, c.x, c.y), c.minimise);
    }
}

// Sessions report from their own threads while the user closes pages: a
// page gone never hears from its session again, and nothing crashes.
TEST_F(accept_window_test_t, notifications_from_many_threads_while_pages_close) {
    accept_window_t& window = make_window();
    std::vector<std::unique_ptr<scripted_backend_session_t>> sessions;
    std::vector<item_ref_t> items;
    for (uint32_t i = 0; i < 8; ++i) {
        sessions.push_back(std::make_unique<scripted_backend_session_t>(i + 1, "", "peer"));
        items.push_back(window.add_session(*sessions.back()));
        ASSERT_TRUE(items.back());
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 1000; ++n) {
                items[i]->set_value(n & 1);
                items[i]->notify(uint32_t(n % 5));
            }
        });
    while (window.page_count() > 1) {
        window.panel(0)->close_page();
        test::pump(5);
    }
    for (std::thread& t : threads)
        t.join();
    done = true;
    test::pump(50);
    EXPECT_EQ(window.page_count(), 1u);
}

// A session the relay suspects as a scam shows only the warning first;
// each way out of it is a row.
TEST_F(accept_window_test_t, a_suspected_session_shows_the_warning_first) {
    enum class way_t { agree_then_accept, dismiss, minimised, session_mark };
    const struct {
        const char* name;
        way_t way;
        std::vector<std::string> session_calls;
        size_t pages_after;
    } cases[] = {
        {"agreed: back at the still pending request", way_t::agree_then_accept, {}, 1},
        {"dismissed: the session ends as closed by the user",
         way_t::dismiss,
         {"end_session 5.4"},
         0},
        {"minimised by the session: closed without an answer", way_t::minimised, {}, 1},
        {"marked by the session: closed without an answer", way_t::session_mark, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        accept_window_t& window = make_window();
        scripted_backend_session_t session(9, "9", "mallory", desktop_channels, true);
        const item_ref_t item = window.add_session(session);
        ASSERT_TRUE(item);
        item->on_session_event(service::session_event_request, false);
        session_panel_t& panel = *window.panel(0);
        ASSERT_TRUE(panel.scam_warning_wanted());
        ASSERT_TRUE(panel.overlay_shown());
        auto* warning = dynamic_cast<message_dialog_t*>(panel.shown_panel());
        ASSERT_NE(warning, nullptr);
        test::pump(100);
        // While the countdown's first second runs: nothing moves yet.
        if (c.way == way_t::agree_then_accept)
            test::write_screenshot(window.window(), "accept_window_scam_warning");
        warning->set_tick_interval_ms(20);
        test::pump(50);
        // Only the warning: the answers of the page are out of sight.
        EXPECT_FALSE(gtk_widget_is_visible(widget_gtk(panel.accept_button())));
        EXPECT_FALSE(warning->ok_button()->is_enabled());
        switch (c.way) {
        case way_t::agree_then_accept:
            // The countdown alone does not open Accept, nor the agreement alone.
            ASSERT_TRUE(test::pump_until([&] { return warning->countdown() <= 0; }));
            EXPECT_FALSE(warning->ok_button()->is_enabled());
            test::xtest_click(widget_gtk(*warning->agreement_box()), 1);
            ASSERT_TRUE(test::pump_until([&] { return warning->ok_button()->is_enabled(); }));
            test::xtest_click(widget_gtk(*warning->ok_button()), 1);
            break;
        case way_t::dismiss:
            // Once the window has grown to the warning's size.
            ASSERT_TRUE(test::pump_until(
                [&] { return gtk_widget_get_allocated_height(window.window()) >= 500; }));
            test::pump(300);
            test::xtest_click(widget_gtk(*warning->cancel_button()), 1);
            break;
        case way_t::minimised: std::thread([&] { item->notify(1); }).join(); break;
        case way_t::session_mark: std::thread([&] { item->notify(4); }).join(); break;
        }
        EXPECT_TRUE(test::pump_until([&] { return window.page_count() == c.pages_after; }));
        if (c.pages_after) {
            EXPECT_TRUE(test::pump_until([&] { return !panel.overlay_shown(); }));
            EXPECT_TRUE(test::pump_until(
                [&] { return gtk_widget_is_visible(widget_gtk(panel.accept_button())); }));
            EXPECT_EQ(std::string(panel.view().dismiss_text.c_str()), "Dismiss");
        }
        EXPECT_EQ(session.take(), c.session_calls);
        window_.reset();
        test::pump();
    }
}

// Types `text` into the focused widget; '\n' is Ctrl+Return.
void type(const std::string& text) {
    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    for (char ch : text) {
        if (ch == '\n') {
            const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
            XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
            XSync(d, False);
            test::xtest_key(XK_Return);
            XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
            // Both connections' events in order before the next key.
            XSync(d, False);
            test::pump(20);
            continue;
        }
        test::xtest_key(XStringToKeysym(std::string(1, ch).c_str()));
    }
    test::pump(20);
}

std::string input_text(session_panel_t& panel) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(panel.chat_input()));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* raw = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string text = raw;
    g_free(raw);
    return text;
}

TEST_F(accept_window_test_t, chat_keys_send_break_or_ignore) {
    const struct {
        const char* name;
        std::string typed;
        unsigned long send_key;
        std::vector<std::string> calls;
        std::string left_in_input;
    } cases[] = {
        {"Return sends and clears", "hi", XK_Return, {"send_chat hi"}, ""},
        {"Ctrl+Return breaks the line", "a\nb", XK_Return, {"send_chat a\nb"}, ""},
        {"keypad Enter sends", "x", XK_KP_Enter, {"send_chat x"}, ""},
        {"empty sends nothing", "", XK_Return, {}, ""},
    };
    accept_window_t& window = make_window();
    scripted_backend_session_t session(4, "4", "ann");
    ASSERT_TRUE(window.add_session(session));
    session_panel_t& panel = *window.panel(0);
    test::pump(50);
    test::focus_widget(panel.chat_input());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        type(c.typed);
        test::xtest_key(c.send_key);
        test::pump(20);
        EXPECT_EQ(session.take(), c.calls);
        EXPECT_EQ(input_text(panel), c.left_in_input);
    }
    // The send control beside the input sends as Return does.
    ASSERT_TRUE(
        test::pump_until([&] { return gtk_widget_get_mapped(widget_gtk(panel.send_control())); }));
    type("yo");
    test::xtest_click(widget_gtk(panel.send_control()), 1);
    ASSERT_TRUE(test::pump_until([&] { return input_text(panel).empty(); }));
    EXPECT_EQ(session.take(), std::vector<std::string>{"send_chat yo"});
    EXPECT_EQ(panel.chat_text(), "> hi\n> a\nb\n> x\n> yo\n");
    test::pump(50);
    test::write_screenshot(window.window(), "accept_window_chat");
}

TEST_F(accept_window_test_t, a_reused_page_keeps_the_old_chat_and_the_view_stays_bounded) {
    accept_window_t& window = make_window();
    scripted_backend_session_t first(4, "4", "ann");
    const item_ref_t old_item = window.add_session(first);
    ASSERT_TRUE(old_item);
    old_item->chat_received(base::string_t("old"));
    old_item->on_session_event(service::session_event_closed, false);
    old_item->clear_session();
    scripted_backend_session_t again(4, "4", "ann");
    const item_ref_t item = window.add_session(again);
    ASSERT_EQ(window.page_count(), 1u);
    std::thread([&] { item->chat_received(base::string_t("new")); }).join();
    session_panel_t& panel = *window.panel(0);
    ASSERT_TRUE(
        test::pump_until([&] { return panel.chat_text().find("new") != std::string::npos; }));
    EXPECT_EQ(panel.chat_text(), "< old\n< new\n");

    // A flood from the peer: the view keeps the newest lines only.
    for (uint32_t n = 0; n < session_panel_t::chat_view_lines + 100; ++n)
        item->chat_received(base::string_t(std::to_string(n).c_str()));
    test::pump(50);
    const std::string text = panel.chat_text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), long(session_panel_t::chat_view_lines));
    EXPECT_EQ(text.substr(0, 6), "< 100\n");
    EXPECT_NE(text.find("< 2099\n"), std::string::npos);
}

}  // namespace
}  // namespace ui::session
