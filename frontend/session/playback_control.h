// frontend/session/playback_control.h: what a recording's playback offers
// its callers (the page's player controls, the application): the commands
// of the service's player. A session with a peer ignores them.
#pragma once

#include <cstdint>

namespace session {

class i_playback_control {
public:
    virtual ~i_playback_control();
    virtual void playback_set_paused(bool paused) = 0;
    // A factor of the recorded pace; NaN is ignored.
    virtual void playback_set_speed(double factor) = 0;
    // Back to the first record.
    virtual void playback_reset() = 0;
    // A fraction of the recording's length, held to 0..1; NaN is ignored.
    virtual void playback_seek(double fraction) = 0;
    // The view's state when the player asks whether it can take more.
    virtual void report_renderer_ready(bool busy) = 0;
};

}  // namespace session
