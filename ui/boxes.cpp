// ui/boxes.cpp
#include "ui/boxes.h"

#include <gtk/gtk.h>

#include "ui/css.h"

namespace ui {
namespace {

void apply_background(widget_t& widget, background_rgb_t& stored, int r, int g, int b,
                      bool shared = false) {
    stored = background_rgb_t{uint8_t(r), uint8_t(g), uint8_t(b)};
    if (shared) {
        const base::string_t rule = base::string_t::format(
            "background-color: rgba(%u, %u, %u, 255);", stored.r, stored.g, stored.b);
        widget_apply_shared_css(widget, *css_shared_provider(rule));
        return;
    }
    widget_apply_css(widget);
    if (css_provider_t* p = widget.css_provider())
        (void)css_set_background_rgba(*p, base::color_t::make(stored.r, stored.g, stored.b, 255));
}

void vertical_line(cairo_t* cr, int x, int h) {
    cairo_move_to(cr, x, 0);
    cairo_line_to(cr, x, h);
    cairo_stroke(cr);
}

}  // namespace

// --- event-box layouts -------------------------------------------------------

event_box_layout_t::event_box_layout_t(int r, int g, int b, int spacing, bool vertical)
    : inner_(box_wrap(nullptr)) {
    attach(gtk_event_box_new(), base::string_t());
    inner_->attach(
        gtk_box_new(vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, spacing),
        base::string_t());
    container_add(*this, *inner_);
    apply_background(*this, background_, r, g, b);
}

event_box_layout_t::~event_box_layout_t() = default;
event_box_hlayout_t::~event_box_hlayout_t() = default;

void event_box_layout_t::show() {
    if (GtkWidget* w = widget_gtk(*this))
        gtk_widget_show(w);
    if (GtkWidget* w = widget_gtk(*inner_))
        gtk_widget_show(w);
}

void event_box_layout_t::set_background(int r, int g, int b) {
    apply_background(*this, background_, r, g, b);
}

void event_box_layout_t::pack_start(widget_t& child, bool expand, bool fill, uint32_t padding) {
    box_pack_start(*inner_, child, expand, fill, padding);
}

void event_box_layout_t::pack_end(GtkWidget* child, bool expand, bool fill, uint32_t padding) {
    if (child)
        gtk_box_pack_end(GTK_BOX(widget_gtk(*inner_)), child, expand, fill, padding);
}

void event_box_layout_t::insert(widget_t& child, int position, bool expand, bool fill,
                                uint32_t padding) {
    box_pack_start(*inner_, child, expand, fill, padding);
    reorder_child(widget_gtk(child), position);
}

void event_box_layout_t::reorder_child(GtkWidget* child, int position) {
    if (child && inner_->has_child(child))
        gtk_box_reorder_child(GTK_BOX(widget_gtk(*inner_)), child, position);
}

void event_box_layout_t::add(widget_t& child) { container_add(*inner_, child); }

void event_box_layout_t::remove_child_widget(widget_t& child) {
    inner_->remove_child(widget_gtk(child));
}

// --- coloured boxes ---------------------------------------------------------

colour_vbox_t::colour_vbox_t(int r, int g, int b, int spacing, bool vertical) {
    attach(gtk_box_new(vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, spacing),
           base::string_t());
    apply_background(*this, background_, r, g, b);
}

colour_vbox_t::colour_vbox_t(shared_style_t, int r, int g, int b, int spacing) : shared_(true) {
    attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing), base::string_t());
    apply_background(*this, background_, r, g, b, true);
}

colour_vbox_t::~colour_vbox_t() = default;
colour_hbox_t::~colour_hbox_t() = default;

void colour_vbox_t::set_background(int r, int g, int b) {
    apply_background(*this, background_, r, g, b, shared_);
}

// --- hover box ---------------------------------------------------------------

hover_box_t::hover_box_t() = default;
hover_box_t::~hover_box_t() = default;

void hover_box_t::attach_unnamed(GtkWidget* widget) {
    attach(gtk_event_box_new(), base::string_t());
    child_.attach(widget, base::string_t());
    container_add(*this, child_);
    GtkWidget* box = widget_gtk(*this);
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    enter_notify_slot.connect(box, "enter-notify-event",
                              event_handler_t(this, &hover_box_t::on_enter));
    leave_notify_slot.connect(box, "leave-notify-event",
                              event_handler_t(this, &hover_box_t::on_leave));
}

void hover_box_t::set_image(const embedded_image_t& image, int width, int height) {
    pixbuf_holder_t pixbuf;
    pixbuf_from_data(pixbuf, image, width, height);
    attach_unnamed(gtk_image_new_from_pixbuf(pixbuf_gdk(pixbuf)));
}

void hover_box_t::set_pixbuf(GdkPixbuf* pixbuf) {
    if (GtkImage* image = image_gtk(child_))
        gtk_image_set_from_pixbuf(image, pixbuf);
}

bool hover_box_t::on_enter(GtkWidget*, GdkEvent*) {
    widget_set_cursor(*this, GDK_HAND2);
    return true;
}

bool hover_box_t::on_leave(GtkWidget*, GdkEvent*) {
    widget_reset_cursor(*this);
    return true;
}

// --- painted box --------------------------------------------------------------

painted_box_t::painted_box_t(const base::color_t& colour) : colour_(colour) {}
painted_box_t::~painted_box_t() = default;

void painted_box_t::attach_unnamed(GtkWidget* widget) {
    attach(widget, base::string_t());
    if (widget == nullptr)
        return;
    gtk_widget_set_app_paintable(widget, TRUE);
    draw_slot.disconnect();
    draw_slot.connect(widget, "draw", draw_handler_t(this, &painted_box_t::paint));
}

bool painted_box_t::paint(GtkWidget* widget, cairo_t* cr) {
    if (cr == nullptr)
        return false;
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    set_source_colour(cr, colour_.r, colour_.g, colour_.b, colour_.a);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    if (colour_ == base::color_t::make(128, 128, 128, 255)) {
        for (int i = 0; i < 100; ++i) {
            const int level = int(98 + 0.3 * i);
            set_source_colour(cr, level, level, level);
            cairo_move_to(cr, 0, h - 1 - i);
            cairo_line_to(cr, w, h - 1 - i);
            cairo_stroke(cr);
        }
    }
    return false;
}

// --- accent box -----------------------------------------------------------------

accent_box_t::accent_box_t(int width, int height, int r, int g, int b, bool white_background)
    : accent_(base::color_t::make(uint8_t(r), uint8_t(g), uint8_t(b), 255)),
      background_level_(white_background ? 255 : 250) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    attach(box, base::string_t());
    gtk_widget_set_size_request(box, width, height);
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(spacer, 10, -1);
    gtk_box_pack_start(GTK_BOX(box), spacer, FALSE, FALSE, 0);
    gtk_widget_set_app_paintable(box, TRUE);
    draw_slot.connect(box, "draw", draw_handler_t(this, &accent_box_t::paint));
}

accent_box_t::~accent_box_t() = default;

bool accent_box_t::paint(GtkWidget* widget, cairo_t* cr) {
    if (cr == nullptr)
        return false;
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1);
    set_source_colour(cr, background_level_, background_level_, background_level_);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    auto shade = [&](int amount) {
        auto sub = [amount](uint8_t c) { return c < amount ? 0 : c - amount; };
        return base::color_t::make(uint8_t(sub(accent_.r)), uint8_t(sub(accent_.g)),
                                   uint8_t(sub(accent_.b)), 255);
    };
    const base::color_t stripe[5] = {shade(9), shade(17), shade(17), accent_, accent_};
    for (int x = 1; x <= 5; ++x) {
        set_source_colour(cr, stripe[x - 1].r, stripe[x - 1].g, stripe[x - 1].b);
        vertical_line(cr, x, h);
    }
    set_source_colour(cr, 230, 230, 230);
    cairo_move_to(cr, 5, 1);
    cairo_line_to(cr, w, 1);
    cairo_line_to(cr, w, h);
    cairo_line_to(cr, 5, h);
    cairo_stroke(cr);
    return false;
}

// --- cursor holder ----------------------------------------------------------------

gdk_cursor_holder_t gdk_cursor_hold(int cursor_type) {
    auto holder = std::make_unique<gobject_holder_t>();
    holder->adopt(
        gdk_cursor_new_for_display(gdk_display_get_default(), GdkCursorType(cursor_type)));
    return holder;
}

GObject* gdk_cursor_get(const gdk_cursor_holder_t& holder) {
    return holder ? holder->object() : nullptr;
}

}  // namespace ui
