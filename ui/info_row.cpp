// ui/info_row.cpp
#include "ui/info_row.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace ui {

info_row_t::info_row_t() { build(); }

info_row_t::info_row_t(const embedded_image_t& on, const embedded_image_t& off) {
    (void)pixbuf_from_data(pixbuf_on_, on, 20, 20);
    (void)pixbuf_from_data(pixbuf_off_, off, 20, 20);
    build();
    gtk_image_set_from_pixbuf(image_gtk(image_), pixbuf_gdk(pixbuf_off_));
}

info_row_t::~info_row_t() { remove_all(); }

void info_row_t::build() {
    attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    gtk_container_set_border_width(widget_container_gtk(*this), 3);
    image_.attach(gtk_image_new(), base::string_t());
    for (box_t* spacer : {&spacer_1_, &spacer_2_})
        spacer->attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    for (label_t* label : {&label_1_, &label_2_}) {
        label->attach(gtk_label_new(""), base::string_t());
        gtk_label_set_xalign(label_gtk(*label), 0.0f);
        gtk_label_set_line_wrap(label_gtk(*label), TRUE);
    }
    for (widget_t* part :
         std::initializer_list<widget_t*>{&image_, &spacer_1_, &label_1_, &spacer_2_, &label_2_})
        box_pack_start(*this, *part, false, false, 0);
    gtk_widget_show_all(widget_gtk(*this));
}

template <typename F>
void info_row_t::each(int which, label_t& a, label_t& b, F f) {
    if (which == first || which == both)
        f(a);
    if (which == second || which == both)
        f(b);
}

void info_row_t::set_state(bool on) {
    gtk_image_set_from_pixbuf(image_gtk(image_), pixbuf_gdk(on ? pixbuf_on_ : pixbuf_off_));
    label_set_foreground(label_1_, on ? colour_on_ : colour_off_);
}

void info_row_t::set_text(int which, const base::string_t& text) {
    each(which, label_1_, label_2_, [&](label_t& l) { label_set_text(l, text); });
}

void info_row_t::set_colour(int which, const base::string_t& colour) {
    each(which, label_1_, label_2_, [&](label_t& l) { label_set_foreground(l, colour); });
}

void info_row_t::set_spacer_size(int which, int width, int height) {
    if (which == first || which == both)
        gtk_widget_set_size_request(widget_gtk(spacer_1_), width, height);
    if (which == second || which == both)
        gtk_widget_set_size_request(widget_gtk(spacer_2_), width, height);
}

void info_row_t::set_label_size(int which, int width, int height) {
    each(which, label_1_, label_2_,
         [&](label_t& l) { gtk_widget_set_size_request(widget_gtk(l), width, height); });
}

// --- progress_bar_t ------------------------------------------------------------

progress_bar_t::progress_bar_t() {
    GtkWidget* box = gtk_event_box_new();
    attach(box, base::string_t());
    gtk_widget_set_size_request(box, 0, 25);
    canvas_.attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), base::string_t());
    container_add(*this, canvas_);
    gtk_widget_set_app_paintable(widget_gtk(canvas_), TRUE);
    canvas_.draw_slot.connect(widget_gtk(canvas_), "draw",
                              draw_handler_t(this, &progress_bar_t::paint));
}

progress_bar_t::~progress_bar_t() = default;

void progress_bar_t::set_value(uint32_t percent) {
    if (percent == value_)
        return;
    value_ = percent;
    widget_queue_draw(*this);
}

bool progress_bar_t::paint(GtkWidget* widget, cairo_t* cr) {
    if (cr == nullptr)
        return true;
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_set_line_width(cr, 1.0);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 230 / 255.0, 230 / 255.0, 230 / 255.0, 1);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_stroke(cr);
    cairo_rectangle(cr, 1, 1, w - 1, h - 1);
    cairo_stroke(cr);
    // Full scale is the field inside the frame; a value past 100 stops
    // there, so the fill never leaves the bar.
    const int inside = std::max(0, w - 6);
    const int fill = int(uint64_t(std::min<uint32_t>(value_, 100)) * uint32_t(inside) / 100);
    if (fill > 0 && h > 6) {
        cairo_set_source_rgba(cr, 125 / 255.0, 166 / 255.0, 237 / 255.0, 1);
        cairo_rectangle(cr, 3, 3, fill, h - 6);
        cairo_fill(cr);
    }
    return true;
}

}  // namespace ui
