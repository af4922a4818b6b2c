// x11/screen_frame.h: one edge of the coloured frame that shows the local
// user which screen is shared: a rectangle of one colour above everything,
// semi-transparent where a compositor honours window opacity, and
// transparent to the pointer.
#pragma once

#include <atomic>
#include <cstdint>

#include "x11/drawable.h"
#include "x11/event_dispatcher.h"

namespace x11 {

// Created and mapped by the constructor, visible until destroyed; a new
// geometry takes a new frame. The window work runs on the X thread.
class screen_frame_t : public base::x11_window_t {
public:
    // The X11 layer must be initialised.
    screen_frame_t(int32_t width, int32_t height, int32_t x, int32_t y, uint8_t red, uint8_t green,
                   uint8_t blue, uint8_t alpha);
    ~screen_frame_t() override;

    // Paints once the opacity property holds the frame's value, writing it
    // back otherwise (X thread; the event handlers call it).
    void repaint();

    // alpha x 4294967295 / 255: the alpha byte in all four bytes.
    uint32_t opacity_value() const { return opacity_; }
    bool opacity_supported() const { return opacity_supported_; }
    unsigned long pixel() const { return pixel_; }
    // Times the frame was filled; for tests.
    uint32_t paint_count() const { return paints_.load(); }

private:
    void set_up();
    void write_opacity();
    void on_property(const base::x11_event_t& event);
    void run_on_x_thread(const base::closure_t& work);

    uint8_t red_;
    uint8_t green_;
    uint8_t blue_;
    unsigned long pixel_ = 0;
    uint32_t opacity_;
    int32_t width_;
    int32_t height_;
    int32_t x_;
    int32_t y_;
    base::x11_display_ptr_t display_;
    base::x11_event_dispatcher_ptr_t dispatcher_;
    base::x11_window_ptr_t root_;
    bool opacity_supported_ = false;
    std::atomic<uint32_t> paints_{0};
};

}  // namespace x11
