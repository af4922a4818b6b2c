// ui/bordered_box.cpp
#include "ui/bordered_box.h"

#include <gtk/gtk.h>

#include "ui/css.h"

namespace ui {
namespace {

void set_opaque(cairo_t* cr, const base::color_t& c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0);
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

}  // namespace

bordered_box_t::bordered_box_t() { build(false, 0); }

bordered_box_t::bordered_box_t(bool homogeneous, uint32_t spacing) { build(homogeneous, spacing); }

bordered_box_t::bordered_box_t(uint8_t bg_r, uint8_t bg_g, uint8_t bg_b, uint8_t border_r,
                               uint8_t border_g, uint8_t border_b, uint32_t spacing)
    : background_(base::color_t::make(bg_r, bg_g, bg_b, 255)),
      border_(base::color_t::make(border_r, border_g, border_b, 255)) {
    build(false, spacing);
}

bordered_box_t::~bordered_box_t() = default;

void bordered_box_t::build(bool homogeneous, uint32_t spacing) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, int(spacing));
    gtk_box_set_homogeneous(GTK_BOX(box), homogeneous);
    attach(box, base::string_t());
    gtk_widget_set_app_paintable(box, TRUE);
    draw_slot.connect(box, "draw", draw_handler_t(this, &bordered_box_t::draw));
}

void bordered_box_t::set_background(uint8_t r, uint8_t g, uint8_t b) {
    background_ = base::color_t::make(r, g, b, 255);
}

void bordered_box_t::set_border_colour(uint8_t r, uint8_t g, uint8_t b) {
    border_ = base::color_t::make(r, g, b, 255);
}

void bordered_box_t::set_borders(bool top, bool bottom, bool left, bool right) {
    top_ = top;
    bottom_ = bottom;
    left_ = left;
    right_ = right;
}

void bordered_box_t::set_inset(bool inset) { inset_ = inset; }

void bordered_box_t::set_border_width(uint32_t width) {
    border_width_ = width;
    // As CSS padding: GtkBox leaves a container border width out of its
    // size, so a box sized by its children came out as tall as they are and
    // the inset painting shrank to a line through them.
    widget_apply_shared_css(*this,
                            *css_shared_provider(base::string_t::format("padding: %upx;", width)));
}

void bordered_box_t::set_image(const embedded_image_t& image, int32_t width, int32_t height,
                               int32_t x, int32_t y, double alpha) {
    image_x_ = x;
    image_y_ = y;
    image_alpha_ = alpha;
    has_image_ = true;
    (void)pixbuf_from_data(image_, image, -1, -1);
    GdkPixbuf* decoded = pixbuf_gdk(image_);
    if (decoded != nullptr && int64_t(width) * height != 0 && width > 0 && height > 0)
        image_.adopt(gdk_pixbuf_scale_simple(decoded, width, height, GDK_INTERP_BILINEAR));
}

bool bordered_box_t::draw(GtkWidget* widget, cairo_t* cr) {
    if (cr == nullptr)
        return false;
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    const double w = gtk_widget_get_allocated_width(widget);
    const double h = gtk_widget_get_allocated_height(widget);
    const double b = border_width_;
    // A border wider than half the box leaves nothing inside to paint.
    const bool room = !inset_ || (w - 2 * b > 0 && h - 2 * b > 0);
    cairo_set_line_width(cr, line_width_);
    set_opaque(cr, background_);
    if (room) {
        if (inset_)
            cairo_rectangle(cr, b, b, w - 2 * b, h - 2 * b);
        else
            cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
    }
    if (has_image_ && pixbuf_gdk(image_) != nullptr) {
        gdk_cairo_set_source_pixbuf(cr, pixbuf_gdk(image_), image_x_, image_y_);
        cairo_paint_with_alpha(cr, image_alpha_);
    }
    if (!room)
        return false;
    cairo_set_line_width(cr, line_width_);
    set_opaque(cr, border_);
    if (inset_) {
        if (top_)
            line(cr, b, b, w - b, b);
        if (right_)
            line(cr, w - b, b, w - b, h - b);
        if (bottom_)
            line(cr, w - b, h - b, b, h - b);
        if (left_)
            line(cr, b, b, b, h - b);
    } else {
        if (top_)
            line(cr, 1, 1, w, 1);
        if (right_)
            line(cr, w, 1, w, h);
        if (bottom_)
            line(cr, w, h, 1, h);
        if (left_)
            line(cr, 1, 1, 1, h);
    }
    return false;
}

}  // namespace ui
