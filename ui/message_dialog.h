// ui/message_dialog.h: the shared message dialog of the front end: the
// notices, questions, prompts and progress messages of its windows (access
// password, two-factor code, credentials, session-ended notices with Wake
// and Retry, the scam warning with its countdown). A dialog panel whose
// kind chooses its rows and buttons; each button only calls its owner's
// handler, and the owner closes the panel with dismiss. GUI thread only,
// apart from the countdown's timer.
#pragma once

#include <cstdint>
#include <memory>

#include "base/math/color.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/dialog_panel.h"
#include "ui/executor.h"

namespace ui {

class gui_app_t;
class image_button_t;
class entry_t;
class check_button_t;
class radio_row_t;
class toggle_group_t;
class link_label_t;
class image_slideshow_t;
class message_tile_t;
class message_source_t;
class gui_ticker_t;
class event_box_layout_t;
class event_box_hlayout_t;

// The numbers are shared with the dialog's callers.
enum class message_dialog_kind_t : uint32_t {
    bare = 0,
    ok = 1,
    ok_cancel = 2,
    cancel = 3,
    progress = 4,          // spinner after the message
    password = 5,          // hidden-text entry, remember-password box
    restart_choice = 6,    // two options
    elevation_choice = 7,  // two options, user and password entries
    terminal_choice = 8,   // two options, user-name entry
    wake = 9,
    wake_retry = 10,  // Wake, Retry (in the OK slot), Cancel
    wake_alt = 11,
    code_entry = 12,      // visible-text entry
    waking = 13,          // spinner after the message
    warning_accept = 14,  // scam warning: pictures, link, agreement, countdown
    ok_retry = 18,
};

// What a dialog is built from. Empty texts leave their rows out.
struct message_dialog_args_t {
    message_dialog_kind_t kind = message_dialog_kind_t::ok;
    const embedded_image_t* icon = nullptr;  // null: the built-in dialog icon
    base::string_t title;
    base::string_t heading;    // bold line above the message
    base::string_t message;    // wrapped
    base::string_t subtext;    // a line under the message
    base::string_t help_link;  // http(s) link behind a help picture after the subtext
    int card_r = 92, card_g = 133, card_b = 204;
    bool comment = false;  // the comment section
    bool retry = false;    // with `comment`: a green Retry before the other buttons
    base::color_t backdrop = base::color_t::make(128, 128, 128, 255);
};

class message_dialog_t : public dialog_panel_t {
public:
    using handler_t = base::callback_t<void(message_dialog_t&)>;

    // Builds, lays out and shows every part; the scam warning's countdown
    // starts here. Present it with panel_present.
    message_dialog_t(gui_app_t& app, const message_dialog_args_t& args);
    // Stops the countdown and detaches before any part goes: no tick runs
    // afterwards.
    ~message_dialog_t() override;

    // The entry of the password, code and terminal kinds; else the first
    // button.
    void grab_focus() override;

    // Each stores the handler in place of an earlier one. OK also takes
    // Enter in the dialog's entries; Retry serves both Retry buttons. A
    // button whose handler is empty does nothing.
    void on_ok(const handler_t& handler);
    void on_cancel(const handler_t& handler);
    void on_wake(const handler_t& handler);
    void on_retry(const handler_t& handler);

    // Empty text, false or 0 where the kind has no such part.
    base::string_t entry_text() const;
    base::string_t user_name() const;
    base::string_t user_password() const;
    bool remember() const;
    // Kind password only.
    void set_remember_enabled(bool enabled);
    // 1 or 2: the selected option row.
    uint32_t choice() const;
    bool has_comment() const { return comment_; }
    // The comment as typed, line breaks included.
    base::string_t comment() const;
    bool comment_setting() const;
    void disable_ok();
    void disable_cancel();
    // The in-app message of channel 102 of `source` as a tile under the
    // card, without a close corner (the dialog's own buttons close it); an
    // empty tile when the source has none ready. The tile reports its
    // clicks to `source`, which outlives the dialog.
    void attach_message(message_source_t& source);

    message_dialog_kind_t kind() const { return kind_; }
    image_button_t* ok_button() const { return ok_.get(); }
    image_button_t* cancel_button() const { return cancel_.get(); }
    image_button_t* wake_button() const { return wake_.get(); }
    image_button_t* retry_button() const { return retry_.get(); }
    image_button_t* second_retry_button() const { return retry_second_.get(); }
    entry_t& entry() { return *entry_; }
    entry_t* user_entry() const { return user_entry_.get(); }
    entry_t* password_entry() const { return password_entry_.get(); }
    check_button_t* remember_box() const { return remember_.get(); }
    check_button_t* comment_setting_box() const { return comment_setting_.get(); }
    check_button_t* agreement_box() const { return agreement_.get(); }
    radio_row_t* first_option() const { return first_option_.get(); }
    radio_row_t* second_option() const { return second_option_.get(); }
    link_label_t* warning_link() const { return warning_link_.get(); }
    image_slideshow_t* illustration() const { return illustration_.get(); }
    message_tile_t* message_tile() const { return message_tile_.get(); }
    widget_t& help_picture() { return help_box_; }
    GtkWidget* comment_view() const;
    int32_t countdown() const { return counter_; }
    bool countdown_running() const;
    // For tests: the countdown's and the illustration's step (1000 ms).
    void set_tick_interval_ms(uint32_t ms);

private:
    void build_message_row(const message_dialog_args_t& args);
    void build_warning_parts();
    void build_subtext_row(const message_dialog_args_t& args);
    void build_comment_section();
    void build_entry_row(bool masked);
    void build_options();
    void build_credentials();
    void build_buttons();
    base::ref_ptr_t<image_button_t> make_button(const char* key, int kind_of_look);
    void tick();
    void update_accept();
    void option_selected(bool second);
    void set_option_entries(bool enabled);
    bool on_help_release(GtkWidget*, GdkEvent*);
    void open_warning_link();
    void call(const handler_t& handler);
    void call_ok() { call(ok_handler_); }
    void call_cancel() { call(cancel_handler_); }
    void call_wake() { call(wake_handler_); }
    void call_retry() { call(retry_handler_); }

    gui_app_t& app_;
    ui_dispatcher_t dispatcher_;
    message_dialog_kind_t kind_;
    bool comment_;
    bool retry_flag_;
    base::logger_t log_{"message_dialog"};

    text_label_t heading_;
    text_label_t message_label_;
    box_t message_row_;
    plain_widget_t spinner_;

    box_t subtext_row_;
    label_t subtext_;
    plain_widget_t help_image_;
    clickable_event_box_t help_box_;
    box_t subtext_filler_;
    base::string_t help_link_;

    box_t comment_box_;
    box_t hint_row_;
    label_t hint_;
    box_t hint_filler_;
    gobject_holder_t comment_buffer_;
    plain_widget_t comment_view_;
    base::ref_ptr_t<event_box_layout_t> comment_outer_;
    base::ref_ptr_t<event_box_hlayout_t> comment_inner_;
    base::ref_ptr_t<check_button_t> comment_setting_;

    box_t entry_row_;
    base::ref_ptr_t<entry_t> entry_;
    box_t entry_spacer_;
    base::ref_ptr_t<check_button_t> remember_;

    base::locked_ref_ptr_t<toggle_group_t> options_group_;
    base::ref_ptr_t<radio_row_t> first_option_;
    base::ref_ptr_t<radio_row_t> second_option_;

    box_t credentials_row_;
    box_t credentials_spacer_;
    box_t labels_column_;
    box_t entries_column_;
    base::ref_ptr_t<entry_t> user_entry_;
    base::ref_ptr_t<entry_t> password_entry_;
    box_t credentials_end_;

    base::ref_ptr_t<link_label_t> warning_link_;
    base::ref_ptr_t<check_button_t> agreement_;
    base::ref_ptr_t<image_slideshow_t> illustration_;

    int32_t counter_ = 10;
    uint32_t tick_ms_ = 1000;
    std::unique_ptr<gui_ticker_t> ticker_;
    base::string_t accept_text_;

    std::unique_ptr<message_tile_t> message_tile_;
    box_t message_view_row_;

    base::ref_ptr_t<image_button_t> ok_, cancel_, wake_, retry_, retry_second_;
    handler_t ok_handler_, cancel_handler_, wake_handler_, retry_handler_;
};

}  // namespace ui
