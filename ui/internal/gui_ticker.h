// ui/internal/gui_ticker.h: a periodic timer whose ticks run on the GUI
// thread: the timer's thread only posts through the owner's dispatcher. An
// expiry in flight when the ticker stops finds no target; after the
// ticker is destroyed no tick is posted.
#pragma once

#include <cstdint>
#include <memory>

#include "base/threads/callback.h"
#include "ui/executor.h"

namespace base {
class posix_timer_t;
}

namespace ui {

class gui_ticker_t {
public:
    // `dispatcher` (attached by its owner) and `tick` outlive the ticker.
    gui_ticker_t(ui_dispatcher_t& dispatcher, const base::closure_t& tick);
    gui_ticker_t(const gui_ticker_t&) = delete;
    gui_ticker_t& operator=(const gui_ticker_t&) = delete;
    ~gui_ticker_t();

    // (Re)arms with the period.
    void start(uint32_t interval_ms);
    void stop();
    bool running() const;

private:
    struct relay_t;
    std::shared_ptr<relay_t> relay_;
    std::unique_ptr<base::posix_timer_t> timer_;
};

}  // namespace ui
