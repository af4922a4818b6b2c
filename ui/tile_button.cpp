// ui/tile_button.cpp
#include "ui/tile_button.h"

#include <gtk/gtk.h>

#include "ui/css.h"

namespace ui {
namespace {

void fill_all(cairo_t* cr, const base::color_t& c, int w, int h) {
    set_source_colour(cr, c.r, c.g, c.b);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
}

}  // namespace

tile_button_t::tile_button_t() {
    GtkWidget* box = gtk_event_box_new();
    attach_unnamed(box);
    inner_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    label_create(label_, base::string_t());
    widget_apply_css(label_);
    (void)css_set_font(*label_.css_provider(), base::string_t("DejaVu Bold Sans 10"));
    box_pack_start(inner_, label_, true, true, 0);
    gtk_widget_set_app_paintable(widget_gtk(inner_), TRUE);
    inner_.draw_slot.connect(widget_gtk(inner_), "draw",
                             draw_handler_t(this, &tile_button_t::draw));
    button_press_slot.connect(box, "button-press-event",
                              event_handler_t(this, &tile_button_t::on_press));
    button_release_slot.connect(box, "button-release-event",
                                event_handler_t(this, &tile_button_t::on_release));
    enter_notify_slot.connect(box, "enter-notify-event",
                              event_handler_t([this](GtkWidget*, GdkEvent*) {
                                  hovered_ = true;
                                  update_colours();
                                  return false;
                              }));
    leave_notify_slot.connect(box, "leave-notify-event",
                              event_handler_t([this](GtkWidget*, GdkEvent*) {
                                  hovered_ = false;
                                  update_colours();
                                  return false;
                              }));
    container_add(*this, inner_);
    gtk_widget_show_all(box);
}

tile_button_t::~tile_button_t() { click_handler_.reset(); }

void tile_button_t::set_text(const base::string_t& text) {
    label_set_text(label_, text);
    label_set_foreground(label_, base::string_t("#000000"));
    update_colours();
}

void tile_button_t::set_selected(bool selected) {
    selected_ = selected;
    update_colours();
}

void tile_button_t::set_marker(bool marker) {
    marker_ = marker;
    update_colours();
}

void tile_button_t::set_images(GdkPixbuf* normal, GdkPixbuf* hover, GdkPixbuf* active) {
    has_images_ = true;
    normal_.hold(normal);
    hover_.hold(hover);
    active_.hold(active);
    inner_.remove_child(widget_gtk(label_));
}

void tile_button_t::set_on_click(const click_handler_t& handler) {
    if (&handler != &click_handler_)
        click_handler_ = handler;
}

const char* tile_button_t::text_colour() const {
    if (!hovered_)
        return selected_ ? "#F0F0F0" : "#888888";
    if (selected_)
        return "#666666";
    return pressed_ ? "#F0F0F0" : "#666666";
}

void tile_button_t::update_colours() {
    label_set_foreground(label_, base::string_t(text_colour()));
    widget_queue_draw(*this);
}

bool tile_button_t::on_press(GtkWidget*, GdkEvent*) {
    pressed_ = true;
    update_colours();
    return true;
}

bool tile_button_t::on_release(GtkWidget*, GdkEvent* event) {
    const bool was_pressed = pressed_;
    pressed_ = false;
    update_colours();
    if (was_pressed && hovered_ && event != nullptr && event->button.button == 1 &&
        click_handler_.is_set()) {
        click_handler_t call = click_handler_;  // the handler may replace itself
        call();
    }
    return true;
}

bool tile_button_t::draw(GtkWidget* widget, cairo_t* cr) {
    if (cr == nullptr)
        return false;
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    const bool a = (hovered_ && pressed_ && !selected_) || (!hovered_ && selected_);
    const bool b = hovered_ && !pressed_ && !selected_;
    const bool c = hovered_ && selected_;
    const bool d = !hovered_ && !selected_;
    fill_all(cr, a || c ? active_colour_ : b ? hover_colour_ : normal_colour_, w, h);
    if (!has_images_) {
        cairo_set_line_width(cr, 1);
        const int grey = d ? 136 : 102;
        set_source_colour(cr, grey, grey, grey);
        cairo_rectangle(cr, 5, 8, w - 10, h - 18);
        if (a) {
            cairo_stroke_preserve(cr);
            cairo_fill(cr);
        } else {
            cairo_stroke(cr);
        }
    } else {
        GdkPixbuf* image = pixbuf_gdk(normal_);
        if (a || (d && pressed_))
            image = pixbuf_gdk(active_);
        else if (b || c)
            image = pixbuf_gdk(hover_);
        if (image != nullptr) {
            gdk_cairo_set_source_pixbuf(cr, image, (w - gdk_pixbuf_get_width(image)) / 2,
                                        (h - gdk_pixbuf_get_height(image)) / 2);
            cairo_paint(cr);
        }
    }
    if (marker_) {
        set_source_colour(cr, 0, 0, 255);
        cairo_arc(cr, w / 2, h / 2 + 10, 1, 0, 2 * G_PI);
        cairo_fill(cr);
    }
    return false;
}

// --- overlay_t -----------------------------------------------------------------

overlay_t::overlay_t(GtkWidget* overlay) : container_t(overlay, base::string_t()) {}

overlay_t::~overlay_t() = default;

void overlay_t::add_overlay(widget_t& child) {
    if (GtkOverlay* o = gtk())
        gtk_overlay_add_overlay(o, widget_gtk(child));
}

void overlay_t::set_pass_through(widget_t& child, bool pass_through) {
    if (GtkOverlay* o = gtk())
        gtk_overlay_set_overlay_pass_through(o, widget_gtk(child), pass_through);
}

GtkOverlay* overlay_t::gtk() const {
    GtkWidget* w = widget_gtk(*this);
    return w != nullptr && GTK_IS_OVERLAY(w) ? GTK_OVERLAY(w) : nullptr;
}

}  // namespace ui
