// ui/image_tile.cpp
#include "ui/image_tile.h"

#include <gtk/gtk.h>

namespace ui {

image_tile_t::image_tile_t(const embedded_image_t& off_normal, const embedded_image_t& off_hover,
                           const embedded_image_t& off_pressed, const embedded_image_t& on_normal,
                           const embedded_image_t& on_hover, const embedded_image_t& on_pressed,
                           bool toggle, const base::locked_ref_ptr_t<toggle_group_t>& group)
    : toggle_(toggle), group_(group) {
    const embedded_image_t* const pictures[6] = {&off_normal, &off_hover, &off_pressed,
                                                 &on_normal,  &on_hover,  &on_pressed};
    set_images(pictures);
}

image_tile_t::~image_tile_t() {
    if (toggle_group_t* g = group_.load().get())
        g->remove(this);
    on_clicked_.reset();
}

void image_tile_t::set_images(const embedded_image_t* const pictures[6]) {
    pixbuf_holder_t* holders[6] = {&off_normal_, &off_hover_, &off_pressed_,
                                   &on_normal_,  &on_hover_,  &on_pressed_};
    for (int i = 0; i < 6; ++i)
        (void)pixbuf_from_data(*holders[i], *pictures[i], -1, -1);
    GtkWidget* box = gtk_event_box_new();
    attach_unnamed(box);
    for (pixbuf_holder_t* sized : {&off_normal_, &on_normal_})
        if (GdkPixbuf* p = pixbuf_gdk(*sized))
            gtk_widget_set_size_request(box, gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p));
    gtk_widget_set_app_paintable(box, TRUE);
    draw_slot.connect(box, "draw", draw_handler_t(this, &image_tile_t::draw));
    button_press_slot.connect(box, "button-press-event",
                              event_handler_t(this, &image_tile_t::on_press));
    button_release_slot.connect(box, "button-release-event",
                                event_handler_t(this, &image_tile_t::on_release));
    enter_notify_slot.connect(box, "enter-notify-event",
                              event_handler_t([this](GtkWidget*, GdkEvent*) {
                                  hovered_ = true;
                                  widget_queue_draw(*this);
                                  return false;
                              }));
    leave_notify_slot.connect(box, "leave-notify-event",
                              event_handler_t([this](GtkWidget*, GdkEvent*) {
                                  hovered_ = false;
                                  widget_queue_draw(*this);
                                  return false;
                              }));
    if (toggle_group_t* g = group_.load().get())
        g->add(this);
    gtk_widget_show_all(box);
}

void image_tile_t::set_checked(bool checked) {
    if (checked == checked_)
        return;
    checked_ = checked;
    if (checked)
        if (toggle_group_t* g = group_.load().get())
            g->select(this);
    widget_queue_draw(*this);
}

void image_tile_t::on_clicked(const click_handler_t& handler) {
    if (&handler != &on_clicked_)
        on_clicked_ = handler;
}

bool image_tile_t::on_press(GtkWidget*, GdkEvent* event) {
    if (event != nullptr && event->button.button == 1 && hovered_) {
        pressed_ = true;
        widget_queue_draw(*this);
    }
    return true;
}

bool image_tile_t::on_release(GtkWidget*, GdkEvent* event) {
    if (event == nullptr || event->button.button != 1)
        return true;
    if (pressed_ && hovered_) {
        const bool grouped = bool(group_.load());
        if (grouped) {
            if (!checked_)
                set_checked(true);
        } else if (toggle_) {
            checked_ = !checked_;
        }
        if (on_clicked_.is_set()) {
            click_handler_t call = on_clicked_;  // the handler may replace itself
            call();
        }
    }
    pressed_ = false;
    widget_queue_draw(*this);
    return true;
}

GdkPixbuf* image_tile_t::current_picture() const {
    const bool off = toggle_ && !checked_;
    const pixbuf_holder_t& chosen = hovered_ && pressed_ ? (off ? off_pressed_ : on_pressed_)
                                    : hovered_           ? (off ? off_hover_ : on_hover_)
                                                         : (off ? off_normal_ : on_normal_);
    return pixbuf_gdk(chosen);
}

bool image_tile_t::draw(GtkWidget* widget, cairo_t* cr) {
    if (cr == nullptr)
        return true;
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    const double grey = (hovered_ ? 164 : checked_ ? 187 : 232) / 255.0;
    cairo_set_source_rgba(cr, grey, grey, grey, 1.0);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    if (GdkPixbuf* p = current_picture()) {
        gdk_cairo_set_source_pixbuf(cr, p, w / 2 - gdk_pixbuf_get_width(p) / 2,
                                    h / 2 - gdk_pixbuf_get_height(p) / 2);
        cairo_paint(cr);
    }
    return true;
}

}  // namespace ui
