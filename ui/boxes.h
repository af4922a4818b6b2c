// ui/boxes.h: the small composites panels are built from: event-box
// layouts (an event box around an inner box, with a CSS background),
// coloured boxes, the hover box (hand cursor over one child), the painted
// box (one colour, a shaded lower edge on the backdrop grey) and the
// accent box (a frame with a coloured stripe on its left). GUI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "base/math/color.h"
#include "ui/gtk_types.h"
#include "ui/image.h"
#include "ui/widget.h"

namespace ui {

// Shared by the four coloured classes: the background through the outer
// widget's own CSS provider.
struct background_rgb_t {
    uint8_t r = 255, g = 255, b = 255;
};

class event_box_layout_t : public clickable_event_box_t {
public:
    // White, spacing 0 by default; `vertical` false builds the horizontal
    // form (event_box_hlayout_t).
    event_box_layout_t(int r = 255, int g = 255, int b = 255, int spacing = 0,
                       bool vertical = true);
    ~event_box_layout_t() override;

    // The event box and the inner box; the content shows by its owner.
    void show() override;
    void set_background(int r, int g, int b);

    void pack_start(widget_t& child, bool expand, bool fill, uint32_t padding);
    void pack_end(GtkWidget* child, bool expand, bool fill, uint32_t padding);
    void insert(widget_t& child, int position, bool expand, bool fill, uint32_t padding);
    void reorder_child(GtkWidget* child, int position);
    void add(widget_t& child);
    // Nothing when `child` is not in the inner box.
    void remove_child_widget(widget_t& child);

    box_t& inner() { return *inner_; }
    const background_rgb_t& background() const { return background_; }

private:
    background_rgb_t background_;
    base::ref_ptr_t<box_t> inner_;
};

class event_box_hlayout_t : public event_box_layout_t {
public:
    event_box_hlayout_t(int r = 255, int g = 255, int b = 255, int spacing = 0)
        : event_box_layout_t(r, g, b, spacing, false) {}
    ~event_box_hlayout_t() override;
};

class colour_vbox_t : public box_t {
public:
    colour_vbox_t(int r = 255, int g = 255, int b = 255, int spacing = 0, bool vertical = true);
    ~colour_vbox_t() override;
    void set_background(int r, int g, int b);
    const background_rgb_t& background() const { return background_; }

protected:
    struct shared_style_t {};
    // Vertical; the background through the provider every box of that
    // colour shares (css_shared_provider), for boxes built by the hundred.
    colour_vbox_t(shared_style_t, int r, int g, int b, int spacing);

private:
    background_rgb_t background_;
    bool shared_ = false;
};

class colour_hbox_t : public colour_vbox_t {
public:
    colour_hbox_t(int r = 255, int g = 255, int b = 255, int spacing = 0)
        : colour_vbox_t(r, g, b, spacing, false) {}
    ~colour_hbox_t() override;
};

// An invisible event box around one child that shows the hand cursor while
// the pointer is over it.
class hover_box_t : public clickable_event_box_t {
public:
    hover_box_t();
    ~hover_box_t() override;

    // `widget` becomes the child of a new invisible event box.
    void attach_unnamed(GtkWidget* widget) override;
    // A new image of the picture (-1 x -1: natural size; else scaled with
    // the aspect ratio kept) as the child.
    void set_image(const embedded_image_t& image, int width, int height);
    void set_pixbuf(GdkPixbuf* pixbuf);
    plain_widget_t& child() { return child_; }

private:
    bool on_enter(GtkWidget*, GdkEvent*);
    bool on_leave(GtkWidget*, GdkEvent*);

    plain_widget_t child_;
};

// A box painting its own background in one colour; the backdrop grey
// (128, 128, 128, 255) gets a shaded lower edge.
class painted_box_t : public box_t {
public:
    explicit painted_box_t(const base::color_t& colour);
    ~painted_box_t() override;
    void attach_unnamed(GtkWidget* widget) override;

private:
    bool paint(GtkWidget* widget, cairo_t* cr);
    base::color_t colour_;
};

// The frame of dialog content: background, a 5-pixel stripe in `accent`
// along the left edge and a light grey line along the other three; the
// content starts 10 pixels from the left.
class accent_box_t : public box_t {
public:
    // A size of 0 imposes no minimum in that dimension.
    accent_box_t(int width, int height, int r, int g, int b, bool white_background);
    ~accent_box_t() override;

private:
    bool paint(GtkWidget* widget, cairo_t* cr);
    base::color_t accent_;
    uint8_t background_level_;
};

// One GdkCursor reference, owned by a single pointer.
using gdk_cursor_holder_t = std::unique_ptr<gobject_holder_t>;
// A holder of a new cursor of `cursor_type` on the default display.
gdk_cursor_holder_t gdk_cursor_hold(int cursor_type);
GObject* gdk_cursor_get(const gdk_cursor_holder_t& holder);

}  // namespace ui
