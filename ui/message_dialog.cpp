// ui/message_dialog.cpp
#include "ui/message_dialog.h"

#include <gtk/gtk.h>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "ui/boxes.h"
#include "ui/button.h"
#include "ui/check_button.h"
#include "ui/entry.h"
#include "ui/front_text.h"
#include "ui/gui_app.h"
#include "ui/images.h"
#include "ui/internal/gui_ticker.h"
#include "ui/link_label.h"
#include "ui/message_source.h"
#include "ui/message_tile.h"
#include "ui/slideshow.h"
#include "ui/toggle_group.h"

namespace ui {
namespace {

using kind_t = message_dialog_kind_t;

// A plain, word-wrapped label.
void wrapped_label(label_t& label, const base::string_t& text) {
    label_create(label, text);
    label_set_wrap(label, PANGO_WRAP_WORD, true);
    gtk_label_set_xalign(label_gtk(label), 0.0f);
}

// A missing or unreadable setting reads as false.
bool config_flag(const base::config_store_t& store, const char* key) {
    base::string_t text;
    bool value = false;
    if (!store.get_from(base::config_store_t::all_layers, base::string_t(key), text, nullptr,
                        nullptr))
        return false;
    return base::string_to_bool(text, value) && value;
}

bool has(kind_t kind, std::initializer_list<kind_t> kinds) {
    for (kind_t k : kinds)
        if (k == kind)
            return true;
    return false;
}

constexpr int look_plain = 0;    // image button, white with a frame
constexpr int look_default = 1;  // push button in its default look
constexpr int look_green = 2;    // flat #2E973E
constexpr int look_red = 3;      // flat #EC1C24

}  // namespace

message_dialog_t::message_dialog_t(gui_app_t& app, const message_dialog_args_t& args)
    : dialog_panel_t(args.icon != nullptr ? *args.icon : images::dialog_info, args.title,
                     args.card_r, args.card_g, args.card_b, args.backdrop),
      app_(app),
      dispatcher_(app.executor(), this),
      kind_(args.kind),
      comment_(args.comment),
      retry_flag_(args.retry),
      entry_(new entry_t) {
    ticker_ =
        std::make_unique<gui_ticker_t>(dispatcher_, base::closure_t(this, &message_dialog_t::tick));
    ui_dispatcher_attach(dispatcher_);

    if (!args.heading.empty()) {
        wrapped_label(heading_, base::string_t());
        // The heading is the caller's text: escaped into the bold markup.
        label_set_markup(heading_,
                         base::string_t::format("<b>%s</b>", markup_escape(args.heading).c_str()));
        box_pack_start(body(), heading_, false, false, 0);
    }
    if (widget_gtk(title_label()) != nullptr)
        gtk_widget_set_size_request(widget_gtk(title_label()), 400, -1);
    build_message_row(args);
    build_subtext_row(args);
    if (comment_)
        build_comment_section();
    if (kind_ == kind_t::password || kind_ == kind_t::code_entry) {
        build_entry_row(kind_ == kind_t::password);
        if (kind_ == kind_t::password) {
            remember_ = new check_button_t(translate(app_, "qx.dlg.passwd.remember"), true);
            box_pack_start(body(), *remember_, false, false, 0);
        }
    }
    if (has(kind_, {kind_t::restart_choice, kind_t::elevation_choice, kind_t::terminal_choice}))
        build_options();
    build_buttons();
    gtk_widget_show_all(widget_gtk(*this));
    if (kind_ == kind_t::warning_accept && counter_ > 0 && ok_) {
        accept_text_ = ok_->text();
        ok_->set_text(base::string_t::format("%s (%d)", accept_text_.c_str(), counter_));
        ticker_->start(tick_ms_);
    }
}

message_dialog_t::~message_dialog_t() {
    ticker_.reset();  // stopped: nothing posts a tick from here on
    ui_dispatcher_detach(dispatcher_);
    ok_handler_.reset();
    cancel_handler_.reset();
    wake_handler_.reset();
    retry_handler_.reset();
}

void message_dialog_t::build_message_row(const message_dialog_args_t& args) {
    if (kind_ == kind_t::warning_accept) {
        build_warning_parts();
        if (args.message.empty())
            return;
    }
    if (args.message.empty())
        return;
    new_box(message_row_, false, 5);
    wrapped_label(message_label_, args.message);
    gtk_widget_set_size_request(widget_gtk(message_label_), 400, -1);
    box_pack_start(message_row_, message_label_, false, true, 0);
    if (kind_ == kind_t::progress || kind_ == kind_t::waking) {
        spinner_.attach(gtk_spinner_new(), base::string_t());
        gtk_spinner_start(GTK_SPINNER(widget_gtk(spinner_)));
        gtk_widget_set_size_request(widget_gtk(spinner_), 25, 25);
        box_pack_start(message_row_, spinner_, false, false, 0);
    }
    const bool grow = kind_ == kind_t::warning_accept;
    box_pack_start(body(), message_row_, grow, grow, 0);
    if (grow) {
        // The message goes above the link and the agreement.
        gtk_box_reorder_child(GTK_BOX(widget_gtk(body())), widget_gtk(message_row_),
                              widget_gtk(heading_) != nullptr ? 1 : 0);
    }
}

// The pictures in place of the icon, the link and the agreement. Built
// with or without a message: Accept depends on the agreement box.
void message_dialog_t::build_warning_parts() {
    box_t& column = icon_column();
    column.remove_child(widget_gtk(icon()));
    column.remove_child(widget_gtk(icon_filler()));
    illustration_ = new image_slideshow_t(app_, gtk_box_new(GTK_ORIENTATION_VERTICAL, 0),
                                          {&images::warn_scam_first, &images::warn_scam_second},
                                          tick_ms_ / 1000);
    box_pack_start(column, *illustration_, false, false, 0);
    box_pack_start(column, icon_filler(), true, true, 0);

    warning_link_ = new link_label_t;
    // The link colour of the settings pages in the regular face: grey in
    // the hairline face read as disabled text (about 3:1 on the card).
    warning_link_->set_text(translate(app_, "qx.accept.warn.scam.link.text"),
                            base::string_t("#0645AD"), true, false);
    warning_link_->set_font(base::string_t("DejaVu Sans 10"));
    warning_link_->on_click(event_handler_t([this](GtkWidget*, GdkEvent*) {
        open_warning_link();
        return true;
    }));
    box_pack_start(body(), *warning_link_, false, false, 0);
    agreement_ = new check_button_t(translate(app_, "qx.accept.warn.scam.agreement.msg"), true);
    agreement_->on_toggled(check_button_t::handler_t(this, &message_dialog_t::update_accept));
    box_pack_start(body(), *agreement_, false, false, 0);
}

void message_dialog_t::build_subtext_row(const message_dialog_args_t& args) {
    if (args.subtext.empty())
        return;
    new_box(subtext_row_, false, 5);
    label_create(subtext_, args.subtext);
    box_pack_start(subtext_row_, subtext_, false, false, 0);
    help_link_ = args.help_link;
    if (!help_link_.empty()) {
        help_box_.attach(gtk_event_box_new(), base::string_t());
        help_image_.attach(gtk_image_new(), base::string_t());
        image_set_from_data(help_image_, images::help, -1, -1, 0);
        gtk_widget_set_tooltip_text(widget_gtk(help_image_), help_link_.c_str());
        container_add(help_box_, help_image_);
        gtk_widget_add_events(widget_gtk(help_box_), GDK_BUTTON_PRESS_MASK |
                                                         GDK_BUTTON_RELEASE_MASK |
                                                         GDK_FOCUS_CHANGE_MASK);
        help_box_.button_release_slot.connect(
            widget_gtk(help_box_), "button-release-event",
            event_handler_t(this, &message_dialog_t::on_help_release));
        box_pack_start(subtext_row_, help_box_, false, false, 0);
    }
    new_box(subtext_filler_, false, 0);
    box_pack_start(subtext_row_, subtext_filler_, true, true, 0);
    box_pack_start(body(), subtext_row_, false, false, 0);
}

// The hint, the text view in a 2-pixel grey frame and the setting box.
void message_dialog_t::build_comment_section() {
    new_box(comment_box_, true, 5);
    new_box(hint_row_, false, 0);
    label_create(hint_, translate(app_, "qx.dlg.closed.comment.hint"));
    new_box(hint_filler_, false, 0);
    box_pack_start(hint_row_, hint_, false, false, 0);
    box_pack_start(hint_row_, hint_filler_, true, true, 0);
    box_pack_start(comment_box_, hint_row_, false, false, 0);

    comment_buffer_.adopt(gtk_text_buffer_new(nullptr));
    GtkWidget* view = gtk_text_view_new_with_buffer(GTK_TEXT_BUFFER(comment_buffer_.object()));
    comment_view_.attach(view, base::string_t());
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_widget_set_size_request(view, -1, 100);
    gtk_container_set_border_width(GTK_CONTAINER(view), 2);
    comment_outer_ = new event_box_layout_t(200, 200, 200, 0);
    comment_inner_ = new event_box_hlayout_t(200, 200, 200, 0);
    comment_inner_->pack_start(comment_view_, true, true, 2);
    comment_outer_->pack_start(*comment_inner_, true, true, 2);
    box_pack_start(comment_box_, *comment_outer_, false, false, 0);

    comment_setting_ = new check_button_t(translate(app_, "qx.cfg.ui.comment_session"), true);
    comment_setting_->set_checked(config_flag(app_.config(), "qx.ui.comment_session"));
    box_pack_start(comment_box_, *comment_setting_, false, false, 0);
    box_pack_start(body(), comment_box_, false, false, 0);
    if (retry_flag_ && kind_ != kind_t::ok_retry)
        retry_ = make_button("qx.dlg.retry", look_green);
}

void message_dialog_t::build_entry_row(bool masked) {
    new_box(entry_row_, false, 0);
    new_box(entry_spacer_, false, 0);
    gtk_widget_set_size_request(widget_gtk(entry_spacer_), 16, -1);
    entry_->set_masked(masked);
    box_pack_start(entry_row_, *entry_, true, true, 0);
    box_pack_start(entry_row_, entry_spacer_, false, false, 0);
    box_pack_start(body(), entry_row_, false, false, 0);
    entry_->grab_focus();
}

void message_dialog_t::build_options() {
    const char* first = "qx.dlg.restart.normal";
    const char* second = "qx.dlg.restart.safemode";
    if (kind_ == kind_t::elevation_choice) {
        first = "qx.dlg.elevation.request.auth_ask";
        second = "qx.dlg.elevation.request.auth_now";
    } else if (kind_ == kind_t::terminal_choice) {
        first = "qx.dlg.terminal.console";
        second = "qx.dlg.terminal.user";
    }
    options_group_.assign(new toggle_group_t);
    first_option_ = new radio_row_t(translate(app_, first), options_group_);
    second_option_ = new radio_row_t(translate(app_, second), options_group_);
    first_option_->on_selected(radio_row_t::handler_t([this] { option_selected(false); }));
    second_option_->on_selected(radio_row_t::handler_t([this] { option_selected(true); }));
    box_pack_start(body(), *first_option_, false, false, 0);
    box_pack_start(body(), *second_option_, false, false, 0);
    if (kind_ == kind_t::elevation_choice)
        build_credentials();
    if (kind_ == kind_t::terminal_choice) {
        build_entry_row(false);
        gtk_widget_set_sensitive(widget_gtk(*entry_), FALSE);
    }
}

// Labels right-aligned in one column, the two entries in the next.
void message_dialog_t::build_credentials() {
    new_box(credentials_row_, false, 10);
    new_box(credentials_spacer_, false, 0);
    gtk_widget_set_size_request(widget_gtk(credentials_spacer_), 16, -1);
    new_box(labels_column_, true, 10);
    new_box(entries_column_, true, 10);
    new_box(credentials_end_, false, 0);
    gtk_widget_set_size_request(widget_gtk(credentials_end_), 20, -1);
    for (const char* key : {"qx.dlg.elevation.request.name", "qx.dlg.elevation.request.password"}) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_box_pack_start(GTK_BOX(row), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(row), gtk_label_new(translate(app_, key).c_str()), FALSE, FALSE,
                           0);
        gtk_box_pack_start(GTK_BOX(widget_gtk(labels_column_)), row, TRUE, TRUE, 0);
    }
    user_entry_ = new entry_t;
    password_entry_ = new entry_t;
    password_entry_->set_masked(true);
    box_pack_start(entries_column_, *user_entry_, false, false, 0);
    box_pack_start(entries_column_, *password_entry_, false, false, 0);
    box_pack_start(credentials_row_, credentials_spacer_, false, false, 0);
    box_pack_start(credentials_row_, labels_column_, false, false, 0);
    box_pack_start(credentials_row_, entries_column_, true, true, 0);
    box_pack_start(credentials_row_, credentials_end_, false, false, 0);
    box_pack_start(body(), credentials_row_, false, false, 0);
    set_option_entries(false);
}

base::ref_ptr_t<image_button_t> message_dialog_t::make_button(const char* key, int look) {
    base::ref_ptr_t<image_button_t> button;
    switch (look) {
    case look_plain: button = new image_button_t(false); break;
    case look_default: button = new push_button_t(); break;
    case look_green: button = new push_button_t(46, 151, 62); break;
    default: button = new push_button_t(236, 28, 36); break;
    }
    button->set_text(translate(app_, key));
    gtk_widget_set_size_request(widget_gtk(*button), 110, 30);
    return button;
}

void message_dialog_t::build_buttons() {
    base::array_t<base::ref_ptr_t<widget_t>> list;
    list.reserve(5);
    if (comment_ && retry_flag_ && retry_)
        list.append(retry_);
    if (has(kind_, {kind_t::ok, kind_t::ok_cancel, kind_t::password, kind_t::restart_choice,
                    kind_t::elevation_choice, kind_t::terminal_choice, kind_t::code_entry})) {
        ok_ = make_button("qx.dlg.ok", look_plain);
        list.append(ok_);
    }
    if (has(kind_, {kind_t::wake, kind_t::wake_retry, kind_t::wake_alt})) {
        wake_ = make_button("qx.dlg.wake", look_plain);
        list.append(wake_);
        if (kind_ == kind_t::wake_retry) {
            ok_ = make_button("qx.dlg.retry", look_default);
            list.append(ok_);
        }
    }
    const uint32_t number = uint32_t(kind_);
    if (number >= 2 && number <= 13) {
        cancel_ = make_button("qx.dlg.cancel", look_plain);
        list.append(cancel_);
    }
    if (kind_ == kind_t::warning_accept) {
        ok_ = make_button("qx.accept.btn.accept", look_green);
        ok_->set_plain_colour(46, 151, 62);
        ok_->set_enabled(false);
        cancel_ = make_button("qx.accept.btn.dismiss", look_red);
        cancel_->set_plain_colour(236, 28, 36);
        list.append(ok_);
        list.append(cancel_);
    }
    if (kind_ == kind_t::ok_retry) {
        ok_ = make_button("qx.dlg.ok", look_plain);
        retry_second_ = make_button("qx.dlg.retry", look_green);
        list.append(ok_);
        list.append(retry_second_);
    }
    if (ok_)
        ok_->grab_focus();
    else if (cancel_)
        cancel_->grab_focus();
    set_buttons(list);
}

void message_dialog_t::grab_focus() {
    if (has(kind_, {kind_t::password, kind_t::terminal_choice, kind_t::code_entry}))
        entry_->grab_focus();
    else
        dialog_panel_t::grab_focus();
}

void message_dialog_t::call(const handler_t& handler) {
    if (!handler.is_set())
        return;
    handler_t copy = handler;  // the handler may replace itself
    copy(*this);
}

void message_dialog_t::on_ok(const handler_t& handler) {
    if (&handler != &ok_handler_)
        ok_handler_ = handler;
    const entry_t::key_handler_t enter(this, &message_dialog_t::call_ok);
    if (ok_)
        ok_->on_clicked(click_handler_t(this, &message_dialog_t::call_ok));
    if (widget_gtk(entry_row_) != nullptr)
        entry_->on_enter(enter);
    for (entry_t* e : {user_entry_.get(), password_entry_.get()})
        if (e != nullptr)
            e->on_enter(enter);
}

void message_dialog_t::on_cancel(const handler_t& handler) {
    if (&handler != &cancel_handler_)
        cancel_handler_ = handler;
    if (cancel_)
        cancel_->on_clicked(click_handler_t(this, &message_dialog_t::call_cancel));
}

void message_dialog_t::on_wake(const handler_t& handler) {
    if (&handler != &wake_handler_)
        wake_handler_ = handler;
    if (wake_)
        wake_->on_clicked(click_handler_t(this, &message_dialog_t::call_wake));
}

void message_dialog_t::on_retry(const handler_t& handler) {
    if (&handler != &retry_handler_)
        retry_handler_ = handler;
    for (image_button_t* b : {retry_.get(), retry_second_.get()})
        if (b != nullptr)
            b->on_clicked(click_handler_t(this, &message_dialog_t::call_retry));
}

base::string_t message_dialog_t::entry_text() const {
    return widget_gtk(entry_row_) != nullptr ? entry_->text() : base::string_t();
}

base::string_t message_dialog_t::user_name() const {
    return user_entry_ ? user_entry_->text() : base::string_t();
}

base::string_t message_dialog_t::user_password() const {
    return password_entry_ ? password_entry_->text() : base::string_t();
}

bool message_dialog_t::remember() const { return remember_ && remember_->checked(); }

void message_dialog_t::set_remember_enabled(bool enabled) {
    if (kind_ == kind_t::password && remember_)
        remember_->set_enabled(enabled);
}

uint32_t message_dialog_t::choice() const {
    if (first_option_ && first_option_->is_selected())
        return 1;
    if (second_option_ && second_option_->is_selected())
        return 2;
    return 0;
}

base::string_t message_dialog_t::comment() const {
    GObject* buffer = comment_buffer_.object();
    if (!comment_ || buffer == nullptr)
        return base::string_t();
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(GTK_TEXT_BUFFER(buffer), &start, &end);
    char* text = gtk_text_buffer_get_text(GTK_TEXT_BUFFER(buffer), &start, &end, TRUE);
    base::string_t result(text);
    g_free(text);
    return result;
}

bool message_dialog_t::comment_setting() const {
    return comment_ && comment_setting_ && comment_setting_->checked();
}

GtkWidget* message_dialog_t::comment_view() const { return widget_gtk(comment_view_); }

void message_dialog_t::disable_ok() {
    if (ok_)
        ok_->set_enabled(false);
}

void message_dialog_t::disable_cancel() {
    if (cancel_)
        cancel_->set_enabled(false);
}

void message_dialog_t::attach_message(message_source_t& source) {
    inapp_message_t message;
    (void)source.find_message(102, message);  // an empty record when absent
    if (GtkWidget* old = widget_gtk(message_view_row_)) {
        card_column().remove_child(old);
        message_view_row_.attach(nullptr, base::string_t());
    }
    message_tile_ = std::make_unique<message_tile_t>(app_, source, message_tile_t::mode_plain);
    message_tile_->set_message(message);
    message_tile_->set_closable(false);
    new_box(message_view_row_, false, 0);
    box_pack_start(message_view_row_, *message_tile_, true, true, 0);
    add_below_card(message_view_row_);
    gtk_widget_show_all(widget_gtk(message_view_row_));
    redraw_column();
}

bool message_dialog_t::countdown_running() const { return ticker_ && ticker_->running(); }

void message_dialog_t::set_tick_interval_ms(uint32_t ms) {
    tick_ms_ = ms;
    if (ticker_->running())
        ticker_->start(ms);
    if (illustration_)
        illustration_->set_interval_ms(ms);
}

void message_dialog_t::tick() {
    if (!ticker_->running() || !ok_)
        return;  // queued before the countdown ended
    --counter_;
    if (counter_ <= 0) {
        ticker_->stop();
        ok_->set_text(accept_text_);
    } else {
        ok_->set_text(base::string_t::format("%s (%d)", accept_text_.c_str(), counter_));
    }
    update_accept();
}

void message_dialog_t::update_accept() {
    if (ok_ && kind_ == kind_t::warning_accept)
        ok_->set_enabled(agreement_ && agreement_->checked() && counter_ <= 0);
}

void message_dialog_t::option_selected(bool second) {
    radio_row_t* row = second ? second_option_.get() : first_option_.get();
    if (row != nullptr && row->is_selected())
        set_option_entries(second);
}

void message_dialog_t::set_option_entries(bool enabled) {
    for (entry_t* e : {user_entry_.get(), password_entry_.get()})
        if (e != nullptr)
            gtk_widget_set_sensitive(widget_gtk(*e), enabled);
    if (kind_ == kind_t::terminal_choice)
        gtk_widget_set_sensitive(widget_gtk(*entry_), enabled);
}

bool message_dialog_t::on_help_release(GtkWidget*, GdkEvent*) {
    if (help_link_.empty())
        return false;
    if (!is_web_link(help_link_)) {
        log_.warning("help link refused: not a web link");
        return true;
    }
    try {
        (void)app_.launch_uri(help_link_);
    } catch (const base::exception_t& e) {
        log_.error("help link not opened: %s", e.what());
    }
    return true;
}

void message_dialog_t::open_warning_link() {
    try {
        const base::uri_t link =
            tracked_link(link_lookup(app_, "qx.accept.warn.link.href"), base::string_t());
        const base::string_t text = link.to_string(base::string_t("/"));
        if (!is_web_link(text)) {
            log_.warning("warning link refused: not a web link");
            return;
        }
        (void)app_.launch_uri(text);
    } catch (const base::exception_t& e) {
        log_.error("warning link not opened: %s", e.what());
    }
}

}  // namespace ui
