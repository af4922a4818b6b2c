// ui/session/chat_popup.cpp
#include "ui/session/chat_popup.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "base/time/clock.h"
#include "ui/boxes.h"
#include "ui/gui_app.h"
#include "ui/icon_widget.h"
#include "ui/images.h"

namespace ui::session {

i_chat_attention_listener_t::~i_chat_attention_listener_t() = default;

namespace {
constexpr int popup_min_width = 300;
}

chat_popup_t::chat_popup_t(gui_app_t& app, i_chat_attention_listener_t* attention,
                           chat_model_t* model)
    : window_base_t(nullptr), app_(app), model_(model), attention_(attention) {
    if (model_)
        model_->add_observer(this);
}

chat_popup_t::~chat_popup_t() {
    if (model_)
        model_->remove_observer(this);
    shown_.reset();
    hidden_.reset();
    GtkWidget* window = widget_gtk(*this);
    input_view_.key_press_slot.disconnect();
    input_view_.key_release_slot.disconnect();
    focus_in_slot.disconnect();
    focus_out_slot.disconnect();
    show_slot.disconnect();
    hide_slot.disconnect();
    if (window)
        gtk_widget_destroy(window);
    layout_.reset();
}

void chat_popup_t::build() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    set_content(window);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), popup_min_width, 400);
    gtk_window_set_title(GTK_WINDOW(window), "Quenlix Chat");
    main_box_.attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), base::string_t());
    gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
    gtk_widget_add_events(window, GDK_FOCUS_CHANGE_MASK);

    layout_ = std::make_unique<event_box_layout_t>(255, 255, 255, 5);
    layout_->pack_start(view_, true, true, 0);
    separator_.attach(gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), base::string_t());
    layout_->pack_start(separator_, false, false, 0);
    input_row_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5), base::string_t());
    layout_->pack_start(input_row_, false, false, 0);

    GtkTextBuffer* buffer = gtk_text_buffer_new(nullptr);
    input_buffer_.adopt(buffer);
    GtkWidget* input = gtk_text_view_new_with_buffer(buffer);
    input_view_.attach(input, base::string_t());
    send_button_ = std::make_unique<icon_widget_t>(images::chat_send, images::chat_send_hover,
                                                   images::chat_send_pressed, 255, 255, 255, false);
    box_pack_expand(input_row_, input_view_);
    box_pack_start(input_row_, *send_button_, false, false, 0);
    gtk_widget_set_size_request(input, 0, 60);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(input), GTK_WRAP_WORD_CHAR);

    container_add(*this, main_box_);
    container_add(main_box_, *layout_);
    gtk_widget_show_all(widget_gtk(main_box_));

    gtk_widget_add_events(input, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
    input_view_.key_press_slot.connect(input, "key-press-event",
                                       event_handler_t(this, &chat_popup_t::on_key_press));
    input_view_.key_release_slot.connect(input, "key-release-event",
                                         event_handler_t(this, &chat_popup_t::on_key_release));
    focus_out_slot.connect(window, "focus-out-event",
                           event_handler_t(this, &chat_popup_t::on_focus_out));
    focus_in_slot.connect(window, "focus-in-event",
                          event_handler_t(this, &chat_popup_t::on_focus_in));
    show_slot.connect(window, "show", plain_handler_t(this, &chat_popup_t::on_show));
    hide_slot.connect(window, "hide", plain_handler_t(this, &chat_popup_t::on_hide));
    send_button_->on_clicked(icon_widget_t::click_handler_t([this] { send_input(); }));
}

GtkTextBuffer* chat_popup_t::input_buffer() const {
    return GTK_TEXT_BUFFER(input_buffer_.object());
}

bool chat_popup_t::visible() const {
    GtkWidget* window = widget_gtk(*this);
    return window != nullptr && gtk_widget_get_visible(window);
}

void chat_popup_t::show_at(GdkScreen* screen, int32_t x, int32_t y) {
    GtkWidget* window = widget_gtk(*this);
    if (window == nullptr)
        return;
    gtk_widget_show_all(window);
    gtk_window_present_with_time(GTK_WINDOW(window), 0);
    unread_ = false;
    int32_t left = x;
    GdkDisplay* display = screen ? gdk_screen_get_display(screen) : gdk_display_get_default();
    if (GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, x, y) : nullptr) {
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        // Before its first allocation the window's own request is its width.
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_width(window, &minimum, &natural);
        const int32_t width =
            std::max({gtk_widget_get_allocated_width(window), minimum, popup_min_width});
        if (area.x + area.width < x + width)
            left = area.x + area.width - width;
    }
    gtk_window_move(GTK_WINDOW(window), left, y);
    gtk_widget_grab_focus(widget_gtk(input_view_));
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
}

void chat_popup_t::set_visibility_listeners(const base::callback_t<void()>& shown,
                                            const base::callback_t<void()>& hidden) {
    if (&shown != &shown_)
        shown_ = shown;
    if (&hidden != &hidden_)
        hidden_ = hidden;
}

void chat_popup_t::grab_focus() {
    if (GtkWidget* input = widget_gtk(input_view_))
        gtk_widget_grab_focus(input);
}

void chat_popup_t::line_added(const chat_line_t& line) {
    if (!app_.is_gui_thread()) {
        app_.invoke(base::closure_t([this, &line] { line_added(line); }));
        return;
    }
    if (line.kind == 0 && line.remote) {
        view_.add_remote_line(line.text, line.name, line.time);
        unread_ = !visible();
    } else if (line.kind == 0) {
        view_.add_own_line(line.text, line.name, line.time);
    } else if (line.picture != nullptr) {
        view_.add_status_line(line.text, *line.picture, line.time);
    }
}

void chat_popup_t::attention() {
    if (attention_ && !visible())
        attention_->chat_attention();
}

void chat_popup_t::send_input() {
    if (model_ == nullptr)
        return;
    GtkTextBuffer* buffer = input_buffer();
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    const base::string_t message(text ? text : "");
    g_free(text);
    static_cast<::session::i_chat_sender_t*>(model_)->send_text(message);
    gtk_text_buffer_set_text(buffer, "", 0);
}

bool chat_popup_t::on_key_press(GtkWidget*, GdkEvent* event) {
    if (event == nullptr || event->type != GDK_KEY_PRESS)
        return false;
    const guint key = event->key.keyval;
    if (key == GDK_KEY_Control_L)
        control_left_ = true;
    else if (key == GDK_KEY_Control_R)
        control_right_ = true;
    // Return and keypad Enter differ only in bit 7.
    if ((key & ~guint(0x80)) == GDK_KEY_Return && !control_left_ && !control_right_) {
        send_input();
        return true;
    }
    return false;
}

bool chat_popup_t::on_key_release(GtkWidget*, GdkEvent* event) {
    if (event == nullptr || event->type != GDK_KEY_RELEASE)
        return false;
    if (event->key.keyval == GDK_KEY_Control_L)
        control_left_ = false;
    else if (event->key.keyval == GDK_KEY_Control_R)
        control_right_ = false;
    return false;
}

bool chat_popup_t::on_focus_in(GtkWidget* widget, GdkEvent* event) {
    logger_.info("focus in: widget %p, window %p, sent %d, in %d", static_cast<void*>(widget),
                 event ? static_cast<void*>(event->focus_change.window) : nullptr,
                 event ? int(event->focus_change.send_event) : 0,
                 event ? int(event->focus_change.in) : 0);
    focus_time_us_ = base::now_us();
    return false;
}

bool chat_popup_t::on_focus_out(GtkWidget* widget, GdkEvent*) {
    // The window manager may take the focus back while it settles a
    // freshly shown popup; only a later loss hides it.
    if (base::now_us() - focus_time_us_ > focus_settle_us && widget != nullptr)
        gtk_widget_hide(widget);
    return false;
}

void chat_popup_t::on_show(GObject*) {
    if (shown_.is_set())
        shown_();
}

void chat_popup_t::on_hide(GObject*) {
    if (hidden_.is_set())
        hidden_();
}

}  // namespace ui::session
