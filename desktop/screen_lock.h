// desktop/screen_lock.h: whatever can lock the desktop's screen: the
// screensaver clients, the xscreensaver tool and a login1 session.
#pragma once

#include "base/memory/ref_counted.h"

namespace desktop {

// Shared through base::ref_ptr_t; calls block the calling thread for at
// most the client's time-out.
class i_screen_lock_t : public base::ref_counted_t {
public:
    // The screen is locked now (already or by this call).
    virtual bool lock() = 0;
    // The client can talk to what it drives.
    virtual bool is_connected() const = 0;
    // The screensaver (and with it the lock) is showing.
    virtual bool is_active() = 0;
};

}  // namespace desktop
