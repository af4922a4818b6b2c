// ui/colour_chooser.h: picking a colour from a fixed palette. A swatch is a
// 24 x 24 square of one colour that reports a click (press and release both
// over it) to its listener; the chooser popup is an undecorated window of
// sixteen swatches in a 4 x 4 grid that hides itself and reports the
// clicked colour. GUI thread only.
#pragma once

#include <cstdint>

#include "ui/chat_message_view.h"
#include "ui/gtk_types.h"
#include "ui/widget.h"

namespace ui {

// No virtual destructor: owners implement it and are never deleted through it.
class i_colour_listener_t {
public:
    virtual void colour_chosen(uint8_t red, uint8_t green, uint8_t blue) = 0;

protected:
    ~i_colour_listener_t() = default;
};

class colour_swatch_t : public crossing_event_box_t {
public:
    colour_swatch_t() = default;
    ~colour_swatch_t() override;

    // Makes the widget: 24 x 24, painted in the colour with a black edge.
    void build(i_colour_listener_t* listener, uint8_t red, uint8_t green, uint8_t blue);
    void set_colour(uint8_t red, uint8_t green, uint8_t blue);
    uint32_t rgb() const { return uint32_t(red_) << 16 | uint32_t(green_) << 8 | blue_; }
    bool draw(GtkWidget* widget, cairo_t* cr);

private:
    uint8_t red_ = 0, green_ = 0, blue_ = 0;
    i_colour_listener_t* listener_ = nullptr;
    bool hovered_ = false;
    bool pressed_ = false;
};

class colour_chooser_popup_t : public window_base_t, public i_colour_listener_t {
public:
    static constexpr uint32_t palette_size = 16;
    static constexpr uint64_t focus_settle_us = 100000;
    // The palette as 0xRRGGBB, row by row (swatch i: column i % 4, row i / 4).
    static const uint32_t palette[palette_size];

    // `listener` is borrowed for the popup's life; builds the window.
    explicit colour_chooser_popup_t(i_colour_listener_t* listener);
    ~colour_chooser_popup_t() override;

    // Shows the popup with its lower right corner at (x, y); not clamped to
    // the monitor.
    void show_at(GdkScreen* screen, int32_t x, int32_t y);
    // Hides the popup, then tells the owner.
    void colour_chosen(uint8_t red, uint8_t green, uint8_t blue) override;
    colour_swatch_t& swatch(uint32_t index) { return swatches_[index]; }

private:
    void build();
    bool on_focus_in(GtkWidget*, GdkEvent*);
    bool on_focus_out(GtkWidget* widget, GdkEvent*);

    i_colour_listener_t* listener_;
    box_t row_;
    plain_box_t columns_[4];
    colour_swatch_t swatches_[palette_size];
    uint64_t focus_time_us_ = 0;
};

}  // namespace ui
