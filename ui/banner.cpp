// ui/banner.cpp
#include "ui/banner.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "ui/markup_strip.h"

namespace ui {

namespace {

void fill(GtkWidget* widget, cairo_t* cr, const base::color_t& colour, double alpha) {
    cairo_set_source_rgba(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, alpha);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                    gtk_widget_get_allocated_height(widget));
    cairo_fill(cr);
}

}  // namespace

// --- banner_t -------------------------------------------------------------------

banner_t::banner_t(gui_app_t& app)
    : strip_(std::make_unique<markup_strip_t>(app)),
      colour_(base::color_t::make(0x1c, 0x5f, 0xb8, 255)) {
    GtkWidget* bar = gtk_event_box_new();
    attach(bar, base::string_t("banner"));
    gtk_widget_set_name(bar, "banner");
    gtk_widget_set_size_request(bar, -1, height);
    gtk_widget_set_no_show_all(bar, TRUE);
    gtk_widget_set_app_paintable(bar, TRUE);
    g_signal_connect(bar, "draw", G_CALLBACK(on_draw), this);
    GtkWidget* strip = widget_gtk(*strip_);
    gtk_widget_set_halign(strip, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(strip, GTK_ALIGN_CENTER);
    gtk_container_add(GTK_CONTAINER(bar), strip);
    gtk_widget_show(strip);
}

banner_t::~banner_t() {
    if (GtkWidget* bar = widget_gtk(*this)) {
        g_signal_handlers_disconnect_by_data(bar, this);
        if (GtkWidget* strip = widget_gtk(*strip_); gtk_widget_get_parent(strip) == bar)
            gtk_container_remove(GTK_CONTAINER(bar), strip);
    }
}

int banner_t::on_draw(GtkWidget* widget, cairo_t* cr, banner_t* self) {
    fill(widget, cr, self->colour_, 1.0);
    return FALSE;
}

void banner_t::set_text(const base::string_t& markup) {
    text_ = markup;
    strip_->set_text(markup);
    GtkWidget* bar = widget_gtk(*this);
    if (text_.empty()) {
        gtk_widget_hide(bar);
        return;
    }
    gtk_widget_show_all(widget_gtk(*strip_));
    gtk_widget_show(bar);
}

void banner_t::set_placeholder(const base::string_t& name, const base::string_t& value) {
    strip_->set_placeholder(name, value);
}

void banner_t::set_colour(const base::color_t& colour) {
    colour_ = colour;
    gtk_widget_queue_draw(widget_gtk(*this));
}

// --- dimmer_t -------------------------------------------------------------------

dimmer_t::dimmer_t() : colour_(base::color_t::make(0, 0, 0, 255)) {
    // An event box with a window of its own: clicks and wheel turns over
    // the dimmed page end here.
    GtkWidget* layer = gtk_event_box_new();
    attach(layer, base::string_t("dimmer"));
    gtk_widget_set_name(layer, "dimmer");
    gtk_widget_set_halign(layer, GTK_ALIGN_FILL);
    gtk_widget_set_valign(layer, GTK_ALIGN_FILL);
    gtk_widget_set_no_show_all(layer, TRUE);
    gtk_widget_set_app_paintable(layer, TRUE);
    gtk_widget_add_events(layer, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                     GDK_SMOOTH_SCROLL_MASK);
    g_signal_connect(layer, "draw", G_CALLBACK(on_draw), this);
    for (const char* signal : {"button-press-event", "button-release-event", "scroll-event"})
        g_signal_connect(
            layer, signal,
            G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return gboolean(TRUE); }), nullptr);
}

dimmer_t::~dimmer_t() {
    if (GtkWidget* layer = widget_gtk(*this))
        g_signal_handlers_disconnect_by_data(layer, this);
}

int dimmer_t::on_draw(GtkWidget* widget, cairo_t* cr, dimmer_t* self) {
    // The page below shows through: the layer paints only its own colour.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    fill(widget, cr, self->colour_, self->opacity_);
    cairo_restore(cr);
    return TRUE;
}

void dimmer_t::set_colour(const base::color_t& colour) {
    colour_ = colour;
    gtk_widget_queue_draw(widget_gtk(*this));
}

void dimmer_t::set_opacity(double opacity) {
    opacity_ = std::clamp(opacity, 0.0, 1.0);
    gtk_widget_queue_draw(widget_gtk(*this));
}

void dimmer_t::show() { gtk_widget_show(widget_gtk(*this)); }
void dimmer_t::hide() { gtk_widget_hide(widget_gtk(*this)); }

}  // namespace ui
