// ui/slideshow.cpp
#include "ui/slideshow.h"

#include <mutex>

#include <gtk/gtk.h>

#include "base/timer.h"

namespace ui {

// Between the timer's thread and the slideshow: an expiry that the timer
// had already begun when the slideshow stopped it finds no target here,
// and the destructor waits for one that is posting.
struct image_slideshow_t::relay_t {
    std::mutex mutex;
    image_slideshow_t* target = nullptr;

    void expire() {
        std::lock_guard<std::mutex> lock(mutex);
        if (target != nullptr)
            ui_dispatcher_post(target->dispatcher_,
                               base::closure_t(target, &image_slideshow_t::tick_on_gui), nullptr);
    }
};

image_slideshow_t::image_slideshow_t(gui_context_t& gui, GtkWidget* box,
                                     const std::vector<const embedded_image_t*>& images,
                                     uint32_t interval_s)
    : box_t(box),
      dispatcher_(gui.executor(), this),
      interval_ms_(interval_s * 1000),
      relay_(std::make_shared<relay_t>()) {
    relay_->target = this;
    std::shared_ptr<relay_t> relay = relay_;
    timer_ = std::make_unique<base::posix_timer_t>([relay] { relay->expire(); });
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
        timer_->start(uint64_t(interval_ms_) * 1000);
    if (own) {
        gtk_widget_set_app_paintable(own, TRUE);
        draw_slot.connect(own, "draw", draw_handler_t([](GtkWidget*, cairo_t* cr) {
                              cairo_move_to(cr, 0, 0);
                              return false;
                          }));
    }
}

image_slideshow_t::~image_slideshow_t() {
    timer_->stop();
    {
        std::lock_guard<std::mutex> lock(relay_->mutex);
        relay_->target = nullptr;
    }
    ui_dispatcher_detach(dispatcher_);
    timer_.reset();
    images_.clear();
}

bool image_slideshow_t::timer_running() const { return timer_->is_running(); }

void image_slideshow_t::set_interval_ms(uint32_t ms) {
    interval_ms_ = ms;
    if (timer_->is_running())
        timer_->start(uint64_t(ms) * 1000);
}

void image_slideshow_t::tick_on_gui() {
    if (!timer_->is_running() || images_.empty())
        return;
    gtk_widget_hide(widget_gtk(*images_.at(current_)));
    current_ = (current_ + 1) % images_.count();
    images_.at(current_)->show();
}

}  // namespace ui
