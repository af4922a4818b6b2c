// ui/tile_button.h: a small drawn button of a choice row, showing a short
// text or a picture, with looks for normal, hovered, pressed and selected
// and an optional marker dot; a left click on it calls its handler. Also
// the overlay container that lays widgets over a window's content. GUI
// thread only.
#pragma once

#include "base/math/color.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/gtk_types.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/widget.h"

typedef struct _GtkOverlay GtkOverlay;

namespace ui {

class tile_button_t : public clickable_event_box_t {
public:
    using click_handler_t = base::callback_t<void()>;
    tile_button_t();
    ~tile_button_t() override;

    // Plain text in black until the state recolours it.
    void set_text(const base::string_t& text);
    void set_selected(bool selected);
    void set_marker(bool marker);
    // Pictures instead of the text from now on.
    void set_images(GdkPixbuf* normal, GdkPixbuf* hover, GdkPixbuf* active);
    void set_on_click(const click_handler_t& handler);
    bool selected() const { return selected_; }
    bool hovered() const { return hovered_; }
    label_t& label() { return label_; }
    widget_t& inner() { return inner_; }
    // The label colour the state chooses.
    const char* text_colour() const;
    // The painting of the inner box, also for offscreen tests.
    bool draw(GtkWidget* widget, cairo_t* cr);

private:
    void update_colours();
    bool on_press(GtkWidget*, GdkEvent*);
    bool on_release(GtkWidget*, GdkEvent* event);

    bool pressed_ = false, hovered_ = false, selected_ = false, marker_ = false;
    base::color_t normal_colour_ = base::color_t::make(240, 240, 240, 255);
    base::color_t hover_colour_ = base::color_t::make(240, 240, 240, 255);
    base::color_t active_colour_ = base::color_t::make(210, 210, 210, 255);
    bool has_images_ = false;
    pixbuf_holder_t normal_, hover_, active_;
    box_t inner_;
    label_t label_;
    click_handler_t click_handler_;
};

class overlay_t : public container_t {
public:
    // Takes the overlay (a floating reference is sunk).
    explicit overlay_t(GtkWidget* overlay);
    ~overlay_t() override;
    void add_overlay(widget_t& child);
    // Pointer events over `child` reach what lies beneath.
    void set_pass_through(widget_t& child, bool pass_through);
    GtkOverlay* gtk() const;
};

}  // namespace ui
