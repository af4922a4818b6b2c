// ui/colour_chooser.cpp
#include "ui/colour_chooser.h"

#include <gtk/gtk.h>

#include "base/time/clock.h"

namespace ui {

// --- colour_swatch_t -------------------------------------------------------

colour_swatch_t::~colour_swatch_t() = default;

void colour_swatch_t::build(i_colour_listener_t* listener, uint8_t red, uint8_t green,
                            uint8_t blue) {
    listener_ = listener;
    red_ = red;
    green_ = green;
    blue_ = blue;
    GtkWidget* box = gtk_event_box_new();
    attach(box, base::string_t());
    gtk_widget_set_size_request(box, 24, 24);
    gtk_widget_set_app_paintable(box, TRUE);
    draw_slot.connect(box, "draw", draw_handler_t(this, &colour_swatch_t::draw));
    button_press_slot.connect(box, "button-press-event",
                              event_handler_t([this](GtkWidget*, GdkEvent*) {
                                  if (hovered_)
                                      pressed_ = true;
                                  return false;
                              }));
    button_release_slot.connect(box, "button-release-event",
                                event_handler_t([this](GtkWidget*, GdkEvent*) {
                                    // Press and release both over the swatch.
                                    const bool click = hovered_ && pressed_;
                                    pressed_ = false;
                                    if (click && listener_)
                                        listener_->colour_chosen(red_, green_, blue_);
                                    return false;
                                }));
    enter_notify_slot.connect(box, "enter-notify-event",
                              event_handler_t([this](GtkWidget*, GdkEvent*) {
                                  hovered_ = true;
                                  return false;
                              }));
    leave_notify_slot.connect(box, "leave-notify-event",
                              event_handler_t([this](GtkWidget*, GdkEvent*) {
                                  hovered_ = false;
                                  return false;
                              }));
    gtk_widget_show(box);
}

void colour_swatch_t::set_colour(uint8_t red, uint8_t green, uint8_t blue) {
    red_ = red;
    green_ = green;
    blue_ = blue;
    widget_queue_draw(*this);
}

bool colour_swatch_t::draw(GtkWidget* widget, cairo_t* cr) {
    if (widget == nullptr || cr == nullptr)
        return true;
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgba(cr, red_ / 255.0, green_ / 255.0, blue_ / 255.0, 1.0);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                    gtk_widget_get_allocated_height(widget));
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_stroke(cr);
    return true;
}

// --- colour_chooser_popup_t ------------------------------------------------

const uint32_t colour_chooser_popup_t::palette[palette_size] = {
    0x000000, 0x808080, 0xC0C0C0, 0xFFFFFF,  //
    0xFB4137, 0xFC7D36, 0x2BBD3C, 0x397FD8,  //
    0xFF0000, 0x0000FF, 0x008100, 0x008181,  //
    0xFF00FF, 0x00FFFF, 0x00FF00, 0xFFFF00,
};

colour_chooser_popup_t::colour_chooser_popup_t(i_colour_listener_t* listener)
    : window_base_t(nullptr), listener_(listener) {
    build();
}

colour_chooser_popup_t::~colour_chooser_popup_t() {
    for (colour_swatch_t& swatch : swatches_) {
        swatch.draw_slot.disconnect();
        swatch.button_press_slot.disconnect();
        swatch.button_release_slot.disconnect();
        swatch.enter_notify_slot.disconnect();
        swatch.leave_notify_slot.disconnect();
    }
    focus_in_slot.disconnect();
    focus_out_slot.disconnect();
    if (GtkWidget* window = widget_gtk(*this))
        gtk_widget_destroy(window);
}

void colour_chooser_popup_t::build() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    set_content(window);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_title(GTK_WINDOW(window), "Quenlix Chat");
    gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
    gtk_widget_add_events(window, GDK_FOCUS_CHANGE_MASK);
    gtk_container_set_border_width(GTK_CONTAINER(window), 5);
    for (uint32_t i = 0; i < palette_size; ++i)
        swatches_[i].build(this, uint8_t(palette[i] >> 16), uint8_t(palette[i] >> 8),
                           uint8_t(palette[i]));
    row_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5), base::string_t());
    container_add(*this, row_);
    for (plain_box_t& column : columns_) {
        column.attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5), base::string_t());
        box_pack_start(row_, column, false, false, 0);
    }
    for (uint32_t i = 0; i < palette_size; ++i)
        box_pack_start(columns_[i % 4], swatches_[i], false, false, 0);
    gtk_widget_show_all(widget_gtk(row_));
    focus_out_slot.connect(window, "focus-out-event",
                           event_handler_t(this, &colour_chooser_popup_t::on_focus_out));
    focus_in_slot.connect(window, "focus-in-event",
                          event_handler_t(this, &colour_chooser_popup_t::on_focus_in));
}

void colour_chooser_popup_t::show_at(GdkScreen*, int32_t x, int32_t y) {
    GtkWidget* window = widget_gtk(*this);
    gtk_widget_show_all(window);
    gtk_window_present_with_time(GTK_WINDOW(window), 0);
    // The natural size before the first allocation arrives.
    int width = gtk_widget_get_allocated_width(window);
    int height = gtk_widget_get_allocated_height(window);
    if (width <= 1 || height <= 1)
        gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    gtk_window_move(GTK_WINDOW(window), x - width, y - height);
    grab_focus();
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
}

void colour_chooser_popup_t::colour_chosen(uint8_t red, uint8_t green, uint8_t blue) {
    if (GtkWidget* window = widget_gtk(*this))
        gtk_widget_hide(window);
    if (listener_)
        listener_->colour_chosen(red, green, blue);
}

bool colour_chooser_popup_t::on_focus_in(GtkWidget*, GdkEvent*) {
    focus_time_us_ = base::now_us();
    return false;
}

bool colour_chooser_popup_t::on_focus_out(GtkWidget* widget, GdkEvent*) {
    if (base::now_us() - focus_time_us_ > focus_settle_us && widget != nullptr)
        gtk_widget_hide(widget);
    return false;
}

}  // namespace ui
