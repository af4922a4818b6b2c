// ui/icon_widget.h: a clickable picture: normal, hover and pressed images
// painted centred, over a background that may follow the pointer, with an
// optional badge at the picture's top right and a selected state that
// looks pressed. A left press then a release anywhere is a click. GUI
// thread only.
#pragma once

#include <cstdint>

#include "base/math/color.h"
#include "base/threads/callback.h"
#include "ui/gtk_types.h"
#include "ui/image.h"
#include "ui/widget.h"

namespace ui {

class icon_widget_t : public clickable_event_box_t {
public:
    using click_handler_t = base::callback_t<void()>;
    // With a background colour; `small` fits the images into 20 x 20.
    icon_widget_t(const embedded_image_t& normal, const embedded_image_t& hover,
                  const embedded_image_t& pressed, uint8_t r, uint8_t g, uint8_t b, bool small);
    // Without a background (set_background then paints nothing).
    icon_widget_t(const embedded_image_t& normal, const embedded_image_t& hover,
                  const embedded_image_t& pressed, bool small);
    ~icon_widget_t() override;

    void on_clicked(const click_handler_t& handler);
    void set_selected(bool selected);
    bool is_selected() const { return selected_; }
    bool is_hovered() const { return hovered_; }
    bool is_pressed() const { return pressed_; }
    void set_badge_visible(bool visible);
    void set_background(uint8_t r, uint8_t g, uint8_t b);
    void set_hover_colour(uint8_t r, uint8_t g, uint8_t b);
    void set_colour(uint8_t r, uint8_t g, uint8_t b);  // the highlight
    // Fitted into 10 x 10.
    void set_badge(const embedded_image_t& badge);
    void flip(bool horizontal);
    void set_image(const embedded_image_t& normal);
    // The image the current state paints.
    GdkPixbuf* current_image() const;
    void redraw();
    // The painting, also for offscreen tests.
    bool draw(GtkWidget* widget, cairo_t* cr);

private:
    void set_images(const embedded_image_t& normal, const embedded_image_t& hover,
                    const embedded_image_t& pressed);
    void decode(pixbuf_holder_t& holder, const embedded_image_t& image) const;
    void request_size();
    bool on_press(GtkWidget*, GdkEvent*);
    bool on_release(GtkWidget*, GdkEvent* event);
    bool on_enter(GtkWidget*, GdkEvent*);
    bool on_leave(GtkWidget*, GdkEvent*);

    pixbuf_holder_t normal_, hover_, pressed_image_, badge_;
    bool pressed_ = false;
    bool hovered_ = false;
    bool small_;
    bool background_set_;
    bool hover_set_ = false;
    bool highlight_set_ = false;
    base::color_t background_;
    base::color_t hover_colour_ = base::color_t::make(0, 0, 0, 0);
    base::color_t highlight_ = base::color_t::make(0, 0, 0, 0);
    bool selected_ = false;
    bool badge_shown_ = false;
    click_handler_t click_handler_;
};

}  // namespace ui
