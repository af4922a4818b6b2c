// ui/internal/gui_ticker.cpp
#include "ui/internal/gui_ticker.h"

#include <mutex>

#include "base/time/timer.h"

namespace ui {

struct gui_ticker_t::relay_t {
    std::mutex mutex;
    ui_dispatcher_t* dispatcher = nullptr;
    base::closure_t tick;

    void expire() {
        std::lock_guard<std::mutex> lock(mutex);
        if (dispatcher != nullptr)
            ui_dispatcher_post(*dispatcher, tick, nullptr);
    }
};

gui_ticker_t::gui_ticker_t(ui_dispatcher_t& dispatcher, const base::closure_t& tick)
    : relay_(std::make_shared<relay_t>()) {
    relay_->dispatcher = &dispatcher;
    relay_->tick = tick;
    std::shared_ptr<relay_t> relay = relay_;
    timer_ = std::make_unique<base::posix_timer_t>([relay] { relay->expire(); });
}

gui_ticker_t::~gui_ticker_t() {
    timer_->stop();
    {
        // Waits for an expiry that is posting right now.
        std::lock_guard<std::mutex> lock(relay_->mutex);
        relay_->dispatcher = nullptr;
    }
    timer_.reset();
}

void gui_ticker_t::start(uint32_t interval_ms) { timer_->start(uint64_t(interval_ms) * 1000); }

void gui_ticker_t::stop() { timer_->stop(); }

bool gui_ticker_t::running() const { return timer_->is_running(); }

}  // namespace ui
