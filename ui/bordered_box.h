// ui/bordered_box.h: a vertical box that paints its own background before
// its children: a colour, an optional picture with an opacity, and thin
// lines on any of its four sides. GUI thread only.
#pragma once

#include <cstdint>

#include "base/math/color.h"
#include "ui/gtk_types.h"
#include "ui/image.h"
#include "ui/widget.h"

namespace ui {

class bordered_box_t : public container_t {
public:
    // White with #CBCCC9 lines on every side, spacing 0.
    bordered_box_t();
    bordered_box_t(bool homogeneous, uint32_t spacing);
    bordered_box_t(uint8_t bg_r, uint8_t bg_g, uint8_t bg_b, uint8_t border_r, uint8_t border_g,
                   uint8_t border_b, uint32_t spacing);
    ~bordered_box_t() override;

    // None of the setters redraws: changes show at the next draw.
    void set_background(uint8_t r, uint8_t g, uint8_t b);
    void set_border_colour(uint8_t r, uint8_t g, uint8_t b);
    void set_borders(bool top, bool bottom, bool left, bool right);
    // Inset: paints inside the container's border width only.
    void set_inset(bool inset);
    void set_border_width(uint32_t width);
    // The picture at (x, y) with `alpha`; scaled to exactly width x height
    // unless one of them is 0.
    void set_image(const embedded_image_t& image, int32_t width, int32_t height, int32_t x,
                   int32_t y, double alpha);
    void set_line_width(double width) { line_width_ = width; }
    GdkPixbuf* image() const { return pixbuf_gdk(image_); }
    // The painting; false lets GTK draw the children over it.
    bool draw(GtkWidget* widget, cairo_t* cr);

private:
    void build(bool homogeneous, uint32_t spacing);

    base::color_t background_ = base::color_t::make(255, 255, 255, 255);
    base::color_t border_ = base::color_t::make(203, 204, 201, 255);
    bool top_ = true, bottom_ = true, left_ = true, right_ = true;
    bool has_image_ = false;
    pixbuf_holder_t image_;
    double image_alpha_ = 1.0;
    int32_t image_x_ = 0, image_y_ = 0;
    bool inset_ = true;
    uint32_t border_width_ = 0;
    double line_width_ = 1.0;
};

}  // namespace ui
