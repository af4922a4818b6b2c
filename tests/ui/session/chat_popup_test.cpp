// The chat's bubbles and the session window's chat popup over a real chat
// model, on the test's own Xvfb: what each kind of line looks like, where
// items go, the keys of the input, the unread mark and the attention
// listener, the focus rule and the placement near a monitor's edge.
#include "ui/session/chat_popup.h"

#include <gdk/gdkkeysyms.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/time/clock.h"
#include "tests/ui/session/chat_doubles.h"
#include "tests/ui/session/helpers/scripted_session.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/images.h"
#include "ui/session/chat_companion.h"

namespace ui::session {
namespace {

struct attention_t : i_chat_attention_listener_t {
    void chat_attention() override { ++calls; }
    int calls = 0;
};

std::string text_of(GtkTextBuffer* buffer) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// A key event as GDK delivers it to the widget's window.
void send_key(GtkWidget* widget, guint keyval, bool press, guint state = 0) {
    GdkEvent* event = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    GdkWindow* window = gtk_widget_get_window(widget);
    event->key.window = window ? GDK_WINDOW(g_object_ref(window)) : nullptr;
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                          keyval, &keys, &n) &&
        n > 0)
        event->key.hardware_keycode = guint16(keys[0].keycode);
    g_free(keys);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

void send_focus(GtkWidget* window, bool in) {
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = in ? TRUE : FALSE;
    gtk_widget_send_focus_change(window, event);
    gdk_event_free(event);
}

// --- the bubbles -----------------------------------------------------------

class chat_view_test_t : public test::gui_test_t {
protected:
    void TearDown() override {
        if (window_)
            gtk_widget_destroy(window_);
        view_.reset();
        test::pump();
        test::gui_test_t::TearDown();
    }
    void make() {
        view_ = new chat_message_view_t();
        window_ = test::show_in_window(widget_gtk(*view_), 330, 400);
    }
    GtkWidget* window_ = nullptr;
    base::ref_ptr_t<chat_message_view_t> view_;
};

TEST_F(chat_view_test_t, each_kind_of_line_is_its_own_bubble_before_the_filler) {
    make();
    EXPECT_EQ(container_child_count(view_->list_box()), 1u) << "an empty view holds the filler";
    view_->add_own_line("mine", "Me", "10:00");
    view_->add_remote_line("yours", "Ada", "10:01");
    view_->add_status_line("Session started", images::chat_start, "10:02");
    EXPECT_EQ(view_->item_count(), 3u);
    test::pump(20);

    GList* children = gtk_container_get_children(GTK_CONTAINER(widget_gtk(view_->list_box())));
    ASSERT_EQ(g_list_length(children), 4u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(g_list_nth_data(children, i), widget_gtk(view_->item(i))) << i;
    g_list_free(children);

    // Own lines: grey with the tail at the top left; the peer's: mint with
    // the tail at the top right; status lines plain white with the picture.
    struct row_t {
        uint32_t index;
        uint32_t body, top_left, top_right, low_left;
        bool picture;
        int inset;  // the status bubble sits inside its 5-pixel border
    };
    const row_t rows[] = {
        {0, 0xE7E5E8, 0xE7E5E8, 0xFFFFFF, 0xFFFFFF, false, 0},
        {1, 0xEDFFF8, 0xFFFFFF, 0xEDFFF8, 0xFFFFFF, false, 0},
        {2, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, true, 5},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.index);
        const chat_message_item_t& item = view_->item(row.index);
        EXPECT_EQ(item.has_picture(), row.picture);
        GtkWidget* w = widget_gtk(item);
        cairo_surface_t* shot = test::render(w);
        const int width = cairo_image_surface_get_width(shot);
        const int height = cairo_image_surface_get_height(shot);
        ASSERT_GT(width, 100);
        ASSERT_GT(height, 20);
        const int in = row.inset;
        EXPECT_EQ(test::pixel(shot, width / 2, in + 2), row.body);
        EXPECT_EQ(test::pixel(shot, in + 3, in + 1), row.top_left);
        EXPECT_EQ(test::pixel(shot, width - in - 4, in + 1), row.top_right);
        EXPECT_EQ(test::pixel(shot, in + 1, height - in - 2), row.low_left);
        cairo_surface_destroy(shot);
    }
    test::expect_golden_screenshot(window_, QX_UI_SESSION_GOLDEN_DIR, "chat_view_kinds");
}

TEST_F(chat_view_test_t, the_view_stays_at_its_end_while_long_lines_wrap) {
    make();
    GtkAdjustment* v = view_->vertical_adjustment();
    for (int i = 0; i < 30; ++i)
        view_->add_remote_line(i % 3 == 0 ? base::string_t(std::string(300, 'w').c_str())
                                          : base::string_t("line\nwith\nbreaks"),
                               "Ada", "10:00");
    EXPECT_EQ(view_->item_count(), 30u);
    ASSERT_TRUE(test::pump_until([&] {
        return gtk_adjustment_get_upper(v) > gtk_adjustment_get_page_size(v) * 3 &&
               gtk_adjustment_get_value(v) ==
                   gtk_adjustment_get_upper(v) - gtk_adjustment_get_page_size(v);
    })) << "value "
        << gtk_adjustment_get_value(v) << " upper " << gtk_adjustment_get_upper(v) << " page "
        << gtk_adjustment_get_page_size(v);
    // The long word wrapped inside the view instead of widening it.
    EXPECT_LE(gtk_widget_get_allocated_width(widget_gtk(view_->item(0))), 330);
    EXPECT_EQ(
        text_of(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget_gtk(view_->item(1).text_view())))),
        "line\nwith\nbreaks");
}

// --- the popup ---------------------------------------------------------------

class chat_popup_test_t : public test_chat::chat_fixture_t {
protected:
    void SetUp() override {
        chat_fixture_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        set(chat_log_t::mode_key, "0");
        model->set_source(&source);
    }
    void TearDown() override {
        popup.reset();
        model.reset();
        test::pump();
        chat_fixture_t::TearDown();
    }
    void make(chat_model_t* with) {
        popup = std::make_unique<chat_popup_t>(*app_, &attention, with);
        popup->build();
    }
    GtkWidget* window() const { return widget_gtk(*popup); }
    void show() {
        popup->show_at(gdk_screen_get_default(), 10, 10);
        ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(window()); }));
    }
    std::string input() const { return text_of(popup->input_buffer()); }
    void type(const char* text) { gtk_text_buffer_set_text(popup->input_buffer(), text, -1); }

    attention_t attention;
    std::unique_ptr<chat_popup_t> popup;
};

TEST_F(chat_popup_test_t, a_popup_opened_late_shows_every_earlier_line_in_order) {
    model->receive_text("first");
    model->send_text("second");
    model->add_status(chat_session_started, 123456789, "Ada", true);
    make(model.get());
    ASSERT_EQ(popup->view().item_count(), 3u);
    EXPECT_FALSE(popup->view().item(0).has_picture());
    EXPECT_TRUE(popup->view().item(2).has_picture());
    EXPECT_EQ(text_of(gtk_text_view_get_buffer(
                  GTK_TEXT_VIEW(widget_gtk(popup->view().item(0).text_view())))),
              "first");
    EXPECT_EQ(attention.calls, 0) << "a replay asks for no attention";
}

TEST_F(chat_popup_test_t, the_peer_text_while_hidden_marks_unread_and_asks_once_each) {
    make(model.get());
    model->receive_text("one");
    model->receive_text("two");
    EXPECT_TRUE(popup->has_unread());
    EXPECT_EQ(attention.calls, 2);
    show();
    EXPECT_FALSE(popup->has_unread());
    model->receive_text("three");
    EXPECT_FALSE(popup->has_unread()) << "seen while the popup is open";
    EXPECT_EQ(attention.calls, 2);
    model->send_text("own text asks for nothing");
    EXPECT_EQ(attention.calls, 2);
    EXPECT_EQ(popup->view().item_count(), 4u);
}

TEST_F(chat_popup_test_t, enter_sends_and_control_enter_breaks_the_line) {
    make(model.get());
    show();
    GtkWidget* in = popup->input_widget();
    struct row_t {
        const char* what;
        std::vector<guint> held;  // pressed before Return, released after
        guint key;
        guint state;
        bool sends;
    };
    const row_t rows[] = {
        {"Return", {}, GDK_KEY_Return, 0, true},
        {"keypad Enter", {}, GDK_KEY_KP_Enter, 0, true},
        {"Shift+Return", {GDK_KEY_Shift_L}, GDK_KEY_Return, GDK_SHIFT_MASK, true},
        {"Control_L+Return", {GDK_KEY_Control_L}, GDK_KEY_Return, GDK_CONTROL_MASK, false},
        {"Control_R+Return", {GDK_KEY_Control_R}, GDK_KEY_Return, GDK_CONTROL_MASK, false},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        sender.sent.clear();
        type("hello");
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(popup->input_buffer(), &end);
        gtk_text_buffer_place_cursor(popup->input_buffer(), &end);
        for (guint k : row.held)
            send_key(in, k, true);
        send_key(in, row.key, true, row.state);
        send_key(in, row.key, false, row.state);
        for (guint k : row.held)
            send_key(in, k, false, row.state);
        if (row.sends) {
            EXPECT_EQ(sender.sent, std::vector<std::string>{"hello"});
            EXPECT_EQ(input(), "");
        } else {
            EXPECT_TRUE(sender.sent.empty());
            EXPECT_EQ(input(), "hello\n");
        }
        EXPECT_FALSE(popup->control_held());
    }
    // An empty input sends nothing and stays empty.
    sender.sent.clear();
    type("");
    send_key(in, GDK_KEY_Return, true);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(input(), "");
    // Line breaks typed with Control go out with the text.
    type("a\nb");
    popup->send_input();
    EXPECT_EQ(sender.sent, std::vector<std::string>{"a\nb"});
}

TEST_F(chat_popup_test_t, control_released_outside_the_input_keeps_enter_breaking_lines) {
    make(model.get());
    show();
    GtkWidget* in = popup->input_widget();
    send_key(in, GDK_KEY_Control_L, true);
    // The release goes elsewhere (another window had the focus by then).
    GtkWidget* other = test::show_in_window(gtk_label_new("other"));
    send_key(other, GDK_KEY_Control_L, false);
    type("x");
    send_key(in, GDK_KEY_Return, true);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_NE(input().find('\n'), std::string::npos);
    // Control pressed and released in the input again: Enter sends.
    send_key(in, GDK_KEY_Control_L, true);
    send_key(in, GDK_KEY_Control_L, false);
    send_key(in, GDK_KEY_Return, true);
    EXPECT_EQ(sender.sent.size(), 1u);
    gtk_widget_destroy(other);
}

TEST_F(chat_popup_test_t, without_a_model_the_input_stays_and_lines_stay_shown) {
    make(model.get());
    model->receive_text("kept");
    model.reset();  // the model goes first: the popup forgets it
    EXPECT_EQ(popup->view().item_count(), 1u);
    type("unsent");
    popup->send_input();
    EXPECT_EQ(input(), "unsent");
    EXPECT_TRUE(sender.sent.empty());
}

TEST_F(chat_popup_test_t, a_focus_loss_right_after_showing_keeps_the_popup_open) {
    make(model.get());
    int shown = 0, hidden = 0;
    popup->set_visibility_listeners(base::callback_t<void()>([&] { ++shown; }),
                                    base::callback_t<void()>([&] { ++hidden; }));
    show();
    EXPECT_EQ(shown, 1);
    // Only when the loss came within 100 ms of the gain (a loaded machine
    // may take longer between the two) must the popup stay.
    const uint64_t before = base::now_us();
    send_focus(window(), true);
    send_focus(window(), false);
    if (base::now_us() - before < chat_popup_t::focus_settle_us) {
        EXPECT_TRUE(gtk_widget_get_visible(window())) << "lost within 100 ms of the focus";
        EXPECT_EQ(hidden, 0);
    }
    // The window system may hand the focus over again meanwhile: wait from
    // the popup's own last focus-in, and pump no more before the loss.
    ASSERT_TRUE(test::pump_until([&] {
        return base::now_us() - popup->last_focus_in_us() > chat_popup_t::focus_settle_us;
    }));
    send_focus(window(), false);
    EXPECT_FALSE(gtk_widget_get_visible(window()));
    EXPECT_EQ(hidden, 1);
    // Shown again later with the same content.
    model->receive_text("back");
    show();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(popup->view().item_count(), 1u);
}

TEST_F(chat_popup_test_t, shown_near_the_right_edge_the_popup_stays_on_the_monitor) {
    make(model.get());
    GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    popup->show_at(gdk_screen_get_default(), area.x + area.width - 40, 50);
    ASSERT_TRUE(test::pump_until([&] {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(window()), &x, &y);
        return gtk_widget_get_mapped(window()) && y == 50 &&
               x + gtk_widget_get_allocated_width(window()) <= area.x + area.width &&
               x >= area.x + area.width - 400;
    })) << "the popup left the monitor";
    // Far from the edge the point is kept as given.
    popup->show_at(gdk_screen_get_default(), area.x + 20, 60);
    ASSERT_TRUE(test::pump_until([&] {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(window()), &x, &y);
        return x == area.x + 20 && y == 60;
    }));
}

// The page's chat panel is a popup over the session's model: the lines
// it holds, the attention while hidden, and the button's point.
TEST_F(chat_popup_test_t, the_pages_chat_panel_opens_a_popup_over_the_sessions_chat) {
    auto chat_window = [] {
        GtkWidget* found = nullptr;
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next)
            if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), "Quenlix Chat") == 0)
                found = GTK_WIDGET(w->data);
        g_list_free(all);
        return found;
    };
    session_companions_t companions;
    add_chat_companion(companions, *app_, *model, &attention);
    model->receive_text("before the page");
    ::test::call_log_t calls;
    ::test::scripted_controller_t controller(calls);
    std::unique_ptr<i_chat_panel_t> panel = companions.chat_panel(controller);
    ASSERT_TRUE(panel);
    panel->start();
    model->receive_text("while hidden");
    EXPECT_EQ(attention.calls, 1) << "only the line after the replay asks";
    GtkWidget* window = chat_window();
    ASSERT_TRUE(window);
    EXPECT_FALSE(gtk_widget_get_visible(window));
    panel->show_at(30, 40);
    ASSERT_TRUE(test::pump_until([&] {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        return gtk_widget_get_mapped(window) && x == 30 && y == 40;
    })) << "the popup opens where the button asks";
    panel.reset();
    test::pump();
    EXPECT_FALSE(chat_window()) << "the popup goes with the page";
}

TEST_F(chat_popup_test_t, a_line_from_another_thread_is_shown_on_the_gui_thread) {
    make(nullptr);
    chat_line_t line;
    line.text = "from a worker";
    line.name = "Ada";
    line.time = "10:00";
    line.remote = true;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        popup->line_added(line);
        done = true;
    });
    ASSERT_TRUE(test::pump_until([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(popup->view().item_count(), 1u);
    EXPECT_TRUE(popup->has_unread());
}

// Lines the model held before the popup was built show their texts under
// their names once the popup shows.
TEST_F(chat_popup_test_t, the_popup_with_both_kinds_of_bubble_matches_its_picture) {
    auto line = [](const char* text, const char* name, bool remote) {
        chat_line_t l;
        l.text = text;
        l.name = name;
        l.time = "10:00";
        l.remote = remote;
        return l;
    };
    const chat_line_t before = line("Hello, can you see my screen?", "Me", false);
    const chat_line_t after = line("Yes, the whole desktop.", "Ada", true);
    popup = std::make_unique<chat_popup_t>(*app_, &attention, nullptr);
    // As a model replays its lines to a popup made after them.
    popup->line_added(before);
    popup->line_added(after);
    popup->build();
    // The input's blinking cursor would make two pictures differ.
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(popup->input_widget()), FALSE);
    show();
    ASSERT_EQ(popup->view().item_count(), 2u);
    // Each text takes at least a line's height under its name.
    ASSERT_TRUE(test::pump_until([&] {
        for (uint32_t i = 0; i < 2; ++i)
            if (gtk_widget_get_allocated_height(widget_gtk(popup->view().item(i).text_view())) < 10)
                return false;
        return true;
    })) << "a bubble shows its name and time but not its text";
    test::pump(50);
    test::expect_golden_screenshot(window(), QX_UI_SESSION_GOLDEN_DIR, "chat_popup");
}

}  // namespace
}  // namespace ui::session
