// ui/slideshow.cpp
#include "ui/slideshow.h"

#include <gtk/gtk.h>

#include "ui/internal/gui_ticker.h"

namespace ui {

image_slideshow_t::image_slideshow_t(gui_context_t& gui, GtkWidget* box,
                                     const std::vector<const embedded_image_t*>& images,
                                     uint32_t interval_s)
    : box_t(box), dispatcher_(gui.executor(), this), interval_ms_(interval_s * 1000) {
    timer_ = std::make_unique<gui_ticker_t>(dispatcher_,
                                            base::closure_t(this, &image_slideshow_t::tick_on_gui));
    ui_dispatcher_attach(dispatcher_);
    GtkWidget* own = widget_gtk(*this);
    if (own)
        gtk_widget_set_size_request(own, -1, -1);
    images_.reserve(5);
    for (const embedded_image_t* data : images) {
        base::ref_ptr_t<plain_widget_t> image(new plain_widget_t(gtk_image_new()));
        image_set_from_data(*image, *data, -1, -1, 0);
        // An owner's show_all must not show the hidden pictures.
        gtk_widget_set_no_show_all(widget_gtk(*image), TRUE);
        gtk_widget_hide(widget_gtk(*image));
        images_.append(image);
        box_pack_start(*this, *image, true, true, 0);
    }
    images_.at(current_)->show();  // an empty list throws here
    if (images_.count() >= 2)
        timer_->start(interval_ms_);
    if (own) {
        gtk_widget_set_app_paintable(own, TRUE);
        draw_slot.connect(own, "draw", draw_handler_t([](GtkWidget*, cairo_t* cr) {
                              cairo_move_to(cr, 0, 0);
                              return false;
                          }));
    }
}

image_slideshow_t::~image_slideshow_t() {
    timer_.reset();  // stopped: nothing posts a switch from here on
    ui_dispatcher_detach(dispatcher_);
    images_.clear();
}

bool image_slideshow_t::timer_running() const { return timer_->running(); }

void image_slideshow_t::set_interval_ms(uint32_t ms) {
    interval_ms_ = ms;
    if (timer_->running())
        timer_->start(ms);
}

void image_slideshow_t::tick_on_gui() {
    if (!timer_->running() || images_.empty())
        return;
    gtk_widget_hide(widget_gtk(*images_.at(current_)));
    current_ = (current_ + 1) % images_.count();
    images_.at(current_)->show();
}

}  // namespace ui
