// service/sessions/recording_player.h: playing a recorded session back into a local
// process. The player reads a ".quenlix" recording from a descriptor the
// caller opened (the service opens it with the requester's rights) and
// sends its packets, paced by their time stamps, to the owning fiber as
// the messages of session/recording/playback_msgs.h; the owner passes them
// on and hands the requester's commands back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "fiber/msg.h"
#include "session/recording/playback_msgs.h"

namespace fiber {
class fiber_t;
}

namespace service {

using recording::get_renderer_state_msg_t;
using recording::inject_msg_t;
using recording::inject_seek_status_t;
using recording::inject_status_msg_t;
using recording::inject_time_msg_t;

// Results of opening a recording.
enum recording_open_t : int32_t {
    recording_opened = 0,
    recording_not_found = 1,
    recording_damaged = 2,
    recording_invalid = 3,
};

class recording_player_t {
public:
    virtual ~recording_player_t();
    // Takes `fd` (the player closes it): recording_opened, or why not.
    [[nodiscard]] virtual int32_t open(int fd) = 0;
    virtual void start() = 0;
    virtual void set_paused(bool paused) = 0;
    virtual void set_speed(double factor) = 0;
    virtual void seek(uint64_t position) = 0;
    virtual void renderer_ready(bool ready) = 0;
    virtual void restart() = 0;
    virtual uint64_t length() const = 0;
    virtual double speed() const = 0;
    // True while playing (not paused).
    virtual bool state() const = 0;
};

// The player of ".quenlix" files (recording::recording_playback_t); its
// messages go to the fiber that calls start(), which is `owner`.
std::unique_ptr<recording_player_t> make_file_player(fiber::fiber_t* owner);

// Builds the players the service uses (tests put their own in).
using recording_player_factory_t =
    std::function<std::unique_ptr<recording_player_t>(fiber::fiber_t* owner)>;
void set_recording_player_factory(recording_player_factory_t factory);
std::unique_ptr<recording_player_t> make_recording_player(fiber::fiber_t* owner);

}  // namespace service
