// ui/slideshow.h: a box showing a fixed list of embedded pictures one at a
// time, switching at a fixed interval. The timer fires on a thread of its
// own; every switch runs on the GUI thread through the slideshow's
// dispatcher. GUI thread only, apart from the timer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/array.h"
#include "base/memory/ref_counted.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/image.h"
#include "ui/widget.h"

namespace ui {

class gui_ticker_t;

class image_slideshow_t : public box_t {
public:
    // Wraps `box` (a GtkBox); shows the first picture at once and, with two
    // or more, switches every `interval_s` seconds. An empty list throws
    // base::invalid_argument_exception_t ("index").
    image_slideshow_t(gui_context_t& gui, GtkWidget* box,
                      const std::vector<const embedded_image_t*>& images, uint32_t interval_s);
    // Stops the timer and detaches before the pictures go: no switch runs
    // afterwards, also not one the timer had already begun.
    ~image_slideshow_t() override;

    uint32_t current() const { return current_; }
    uint32_t count() const { return images_.count(); }
    bool timer_running() const;
    // For tests: another interval (restarts a running timer).
    void set_interval_ms(uint32_t ms);
    widget_t& image_at(uint32_t index) { return *images_.at(index); }

private:
    void tick_on_gui();

    ui_dispatcher_t dispatcher_;
    uint32_t interval_ms_;
    uint32_t current_ = 0;
    base::array_t<base::ref_ptr_t<plain_widget_t>> images_;
    std::unique_ptr<gui_ticker_t> timer_;
};

}  // namespace ui
