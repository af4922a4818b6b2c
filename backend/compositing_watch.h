// backend/compositing_watch.h: whether a compositing manager runs
// on the display, followed through the XFixes notices of its selection
// (_NET_WM_CM_S<screen>) on the X event thread. The sessions ask this at
// every feature broadcast; a round trip per question waited behind
// whatever the X server was doing.
#pragma once

#include <atomic>

#include "base/memory/ref_counted.h"

namespace base {
class x11_event_dispatcher_t;
}

namespace session {

class compositing_watch_t {
public:
    // `dispatcher` runs the watch's X requests and its notices; it must be
    // running at start and outlive the watch.
    explicit compositing_watch_t(base::x11_event_dispatcher_t& dispatcher);
    compositing_watch_t(const compositing_watch_t&) = delete;
    compositing_watch_t& operator=(const compositing_watch_t&) = delete;
    ~compositing_watch_t();

    // Selects the notices and reads the owner once; false when the display
    // has no XFixes (then composited() asks the server each time).
    bool start();
    void stop();

    // Any thread.
    bool composited() const;
    bool watching() const { return watching_.load(); }

private:
    base::x11_event_dispatcher_t& dispatcher_;
    unsigned long atom_ = 0;
    int event_base_ = 0;
    std::atomic<bool> watching_{false};
    std::atomic<bool> composited_{false};
};

}  // namespace session
