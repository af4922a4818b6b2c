#include "ui/panels/playback_controls.h"

#include <gtk/gtk.h>

#include "ui/css.h"
#include "ui/panels/panel_pictures.h"

namespace ui::panels {

base::string_t playback_time_text(uint64_t ms) {
    return base::string_t::format("%02llu:%02llu:%02llu",
                                  static_cast<unsigned long long>(ms / 3600000),
                                  static_cast<unsigned long long>(ms / 60000 % 60),
                                  static_cast<unsigned long long>(ms / 1000 % 60));
}

playback_controls_t::playback_controls_t(gui_context_t& context)
    : context_(context),
      dispatcher_(context.executor(), this),
      group_(new toggle_group_t()),
      duration_text_("00:00:00"),
      position_text_("00:00:00") {
    attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5), base::string_t());

    static constexpr panel_picture_t icons[button_count] = {
        panel_picture_t::play_rewind, panel_picture_t::play_pause, panel_picture_t::play_normal,
        panel_picture_t::play_double, panel_picture_t::play_triple};
    row_ = new box_t(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5));
    for (uint32_t which = 0; which < button_count; ++which) {
        const bool selectable = which != rewind_button;
        buttons_[which] = selectable ? new image_button_t(true, group_) : new image_button_t(false);
        image_button_t& button = *buttons_[which];
        if (selectable) {
            button.set_indicator(true);
            button.set_idle_colour(255, 255, 255);
            button.set_indicator_colour(200, 200, 200);
        }
        button.set_images(panel_picture(icons[which]), panel_picture(icons[which]));
        box_pack_start(*row_, button, false, false, 0);
    }
    // The group checks its first member: nothing is selected at the start.
    for (uint32_t which = pause_button; which < button_count; ++which)
        buttons_[which]->set_selected(false);

    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(spacer, 20, -1);
    gtk_box_pack_start(GTK_BOX(widget_gtk(*row_)), spacer, FALSE, FALSE, 0);
    time_label_ = new label_t();
    label_create(*time_label_, base::string_t("00:00:00 / 00:00:00"));
    box_pack_start(*row_, *time_label_, false, false, 0);

    bar_holder_ = new clickable_event_box_t(gtk_event_box_new());
    gtk_widget_set_size_request(widget_gtk(*bar_holder_), -1, 3);
    bar_ = new box_t(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_set_size_request(widget_gtk(*bar_), -1, 3);
    gtk_widget_set_app_paintable(widget_gtk(*bar_), TRUE);
    container_add(*bar_holder_, *bar_);
    bar_->draw_slot.connect(widget_gtk(*bar_), "draw",
                            draw_handler_t(this, &playback_controls_t::draw_seek_bar));

    gtk_box_pack_start(GTK_BOX(widget_gtk(*this)), widget_gtk(*bar_holder_), FALSE, FALSE, 5);
    gtk_box_pack_start(GTK_BOX(widget_gtk(*this)), widget_gtk(*row_), FALSE, FALSE, 5);

    buttons_[rewind_button]->on_clicked([this] { rewind(); });
    buttons_[pause_button]->on_clicked([this] { pause(); });
    buttons_[normal_button]->on_clicked([this] { set_speed(1.0, 0); });
    buttons_[double_button]->on_clicked([this] { set_speed(2.0, 1); });
    buttons_[triple_button]->on_clicked([this] { set_speed(3.0, 2); });

    GtkWidget* holder = widget_gtk(*bar_holder_);
    gtk_widget_add_events(holder, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_FOCUS_CHANGE_MASK | GDK_ENTER_NOTIFY_MASK |
                                      GDK_LEAVE_NOTIFY_MASK);
    bar_holder_->button_release_slot.connect(
        holder, "button-release-event", event_handler_t(this, &playback_controls_t::bar_released));
    bar_holder_->enter_notify_slot.connect(
        holder, "enter-notify-event", event_handler_t(this, &playback_controls_t::bar_entered));
    bar_holder_->leave_notify_slot.connect(holder, "leave-notify-event",
                                           event_handler_t(this, &playback_controls_t::bar_left));
    ui_dispatcher_attach(dispatcher_);
}

playback_controls_t::~playback_controls_t() {
    // Updates still queued for the controls are dropped.
    ui_dispatcher_detach(dispatcher_);
    listener_ = nullptr;
}

bool playback_controls_t::gui_or_post(const base::closure_t& job) {
    if (context_.is_gui_thread())
        return false;
    ui_dispatcher_post(dispatcher_, job, this);
    return true;
}

void playback_controls_t::show_time() {
    label_set_text(*time_label_, position_text_ + base::string_t(" / ") + duration_text_);
}

void playback_controls_t::set_duration(uint64_t ms) {
    if (gui_or_post([this, ms] { set_duration(ms); }))
        return;
    duration_ = ms;
    duration_text_ = playback_time_text(ms);
    show_time();
    widget_queue_draw(*bar_);
}

void playback_controls_t::set_position(uint64_t ms) {
    if (gui_or_post([this, ms] { set_position(ms); }))
        return;
    position_ = ms;
    position_text_ = playback_time_text(ms);
    show_time();
    widget_queue_draw(*bar_);
}

void playback_controls_t::set_mark(uint64_t ms) {
    if (gui_or_post([this, ms] { set_mark(ms); }))
        return;
    mark_ = ms;
    widget_queue_draw(*bar_);
}

void playback_controls_t::set_mark_shown(bool shown) {
    if (gui_or_post([this, shown] { set_mark_shown(shown); }))
        return;
    mark_shown_ = shown;
    widget_queue_draw(*bar_);
}

bool playback_controls_t::draw_seek_bar(GtkWidget* widget, cairo_t* cr) {
    if (duration_ == 0)
        return false;
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    const double played = double(position_) / double(duration_) * width;
    set_source_colour(cr, 224, 16, 16);
    cairo_rectangle(cr, 0, 0, played, height);
    cairo_fill(cr);
    if (mark_shown_ && mark_ > position_) {
        set_source_colour(cr, 224, 162, 162);
        cairo_rectangle(cr, played, 0, double(mark_ - position_) / double(duration_) * width,
                        height);
        cairo_fill(cr);
    }
    return false;
}

void playback_controls_t::seek_at(double x, int width) {
    if (listener_ == nullptr)
        return;
    double fraction = x / double(width > 0 ? width : 1);
    if (!(fraction > 0))  // NaN included
        fraction = 0;
    else if (fraction > 1)
        fraction = 1;
    listener_->playback_seek(fraction);
}

bool playback_controls_t::bar_released(GtkWidget*, GdkEvent* event) {
    seek_at(event->button.x, gtk_widget_get_allocated_width(widget_gtk(*bar_)));
    return false;
}

bool playback_controls_t::bar_entered(GtkWidget*, GdkEvent*) {
    if (GdkWindow* window = gtk_widget_get_window(widget_gtk(*this))) {
        GdkCursor* hand = gdk_cursor_new_for_display(gdk_display_get_default(), GDK_HAND2);
        gdk_window_set_cursor(window, hand);
        g_object_unref(hand);
    }
    return false;
}

bool playback_controls_t::bar_left(GtkWidget*, GdkEvent*) {
    if (GdkWindow* window = gtk_widget_get_window(widget_gtk(*this)))
        gdk_window_set_cursor(window, nullptr);
    return false;
}

void playback_controls_t::rewind() {
    if (listener_ == nullptr)
        return;
    listener_->playback_reset();
    position_ = 0;
    widget_queue_draw(*bar_);
    buttons_[pause_button]->set_selected(false);
    image_button_t& speed = *buttons_[normal_button + uint32_t(speed_index_)];
    group_.load()->select(&speed);
    speed.set_selected(true);
}

void playback_controls_t::pause() {
    if (listener_ == nullptr)
        return;
    listener_->playback_set_paused(true);
    paused_ = true;
    for (uint32_t which = normal_button; which < button_count; ++which)
        buttons_[which]->set_selected(false);
    buttons_[pause_button]->set_selected(true);
}

void playback_controls_t::set_speed(double factor, int32_t index) {
    if (listener_ == nullptr)
        return;
    listener_->playback_set_speed(factor);
    speed_index_ = index;
    if (paused_) {
        listener_->playback_set_paused(false);
        buttons_[pause_button]->set_selected(false);
        paused_ = false;
    }
}

}  // namespace ui::panels
