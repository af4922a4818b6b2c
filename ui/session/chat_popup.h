// ui/session/chat_popup.h: the chat window a session window opens from its
// chat button. A small undecorated window over the session's chat model:
// the lines as bubbles, an input with a send button (Enter sends,
// Control+Enter breaks the line), hidden by a focus loss once it has been
// shown for 100 ms. A peer's line while it is hidden marks it unread and
// asks the session window for attention. GUI thread (line_added may come
// from elsewhere and is run there).
#pragma once

#include <cstdint>
#include <memory>

#include "base/log/log.h"
#include "base/threads/callback.h"
#include "ui/chat_message_view.h"
#include "ui/session/chat_model.h"
#include "ui/widget.h"

namespace ui {
class gui_app_t;
class event_box_layout_t;
class icon_widget_t;
}  // namespace ui

namespace ui::session {

// The session window's side: a peer's line arrived while the popup was
// hidden.
class i_chat_attention_listener_t {
public:
    virtual ~i_chat_attention_listener_t();
    virtual void chat_attention() = 0;
};

class chat_popup_t : public window_base_t, public i_chat_observer_t {
public:
    static constexpr uint64_t focus_settle_us = 100000;

    // Registers with `model` (when given), which replays its lines; both
    // pointers are borrowed. build() makes the window.
    chat_popup_t(gui_app_t& app, i_chat_attention_listener_t* attention, chat_model_t* model);
    ~chat_popup_t() override;

    void build();
    // Shows the popup at (x, y) of `screen`, kept left of the right edge of
    // the monitor there; clears the unread mark.
    void show_at(GdkScreen* screen, int32_t x, int32_t y);
    void set_visibility_listeners(const base::callback_t<void()>& shown,
                                  const base::callback_t<void()>& hidden);
    bool has_unread() const { return unread_; }
    void grab_focus() override;

    void line_added(const chat_line_t& line) override;
    void attention() override;
    void model_detached() override { model_ = nullptr; }

    // The parts tests drive.
    chat_message_view_t& view() { return view_; }
    GtkWidget* input_widget() const { return widget_gtk(input_view_); }
    GtkTextBuffer* input_buffer() const;
    void send_input();
    bool control_held() const { return control_left_ || control_right_; }
    // Wall-clock time of the last focus-in (µs).
    uint64_t last_focus_in_us() const { return focus_time_us_; }

private:
    bool on_key_press(GtkWidget* widget, GdkEvent* event);
    bool on_key_release(GtkWidget* widget, GdkEvent* event);
    bool on_focus_in(GtkWidget* widget, GdkEvent* event);
    bool on_focus_out(GtkWidget* widget, GdkEvent* event);
    void on_show(GObject*);
    void on_hide(GObject*);
    bool visible() const;

    base::logger_t logger_{"chat_popup"};
    bool unread_ = false;
    std::unique_ptr<event_box_layout_t> layout_;
    chat_message_view_t view_;
    plain_widget_t separator_;
    plain_box_t input_row_;
    gobject_ref_t input_buffer_;
    text_view_t input_view_;
    std::unique_ptr<icon_widget_t> send_button_;
    plain_box_t main_box_;
    bool control_left_ = false;
    bool control_right_ = false;
    gui_app_t& app_;
    chat_model_t* model_;
    i_chat_attention_listener_t* attention_;
    uint64_t focus_time_us_ = 0;
    base::callback_t<void()> shown_;
    base::callback_t<void()> hidden_;
};

}  // namespace ui::session
