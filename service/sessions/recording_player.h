// service/sessions/recording_player.h: playing a recorded session back into a local
// process. The player reads a recording from a descriptor the caller
// opened (the service opens it with the requester's rights) and sends its
// records, paced by their time stamps, to the owning fiber as messages;
// the owner passes them on and hands the requester's commands back.
// Recording file: "QXREC1\n" then records of u64 time (ms), u32 length and
// the session packet's bytes, all big-endian.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "fiber/msg.h"

namespace fiber {
class fiber_t;
}

namespace service {

// One recorded session packet (type byte first).
class inject_msg_t : public fiber::msg_impl_t<inject_msg_t> {
public:
    static constexpr const char* class_name = "inject_msg_t";
    explicit inject_msg_t(const base::shared_buffer_t& b) : bytes(b) {}
    base::shared_buffer_t bytes;
};
// The playback reached `time` (ms into the recording).
class inject_time_msg_t : public fiber::msg_impl_t<inject_time_msg_t> {
public:
    static constexpr const char* class_name = "inject_time_msg_t";
    explicit inject_time_msg_t(uint64_t t) : time(t) {}
    uint64_t time;
};
// 0 the stream failed, 1 ready; other values mean nothing to the owner.
class inject_status_msg_t : public fiber::msg_impl_t<inject_status_msg_t> {
public:
    static constexpr const char* class_name = "inject_status_msg_t";
    explicit inject_status_msg_t(int32_t s) : status(s) {}
    int32_t status;
};
class inject_seek_status_t : public fiber::msg_impl_t<inject_seek_status_t> {
public:
    static constexpr const char* class_name = "inject_seek_status_t";
    inject_seek_status_t(bool done, uint64_t at) : flag(done), position(at) {}
    bool flag;
    uint64_t position;
};
// The player waits to learn whether the requester's renderer is ready.
class get_renderer_state_msg_t : public fiber::msg_impl_t<get_renderer_state_msg_t> {
public:
    static constexpr const char* class_name = "get_renderer_state_msg_t";
};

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

// The player that reads recording files; its messages go to `owner`.
std::unique_ptr<recording_player_t> make_file_player(fiber::fiber_t* owner);

// Builds the players the service uses (tests put their own in).
using recording_player_factory_t =
    std::function<std::unique_ptr<recording_player_t>(fiber::fiber_t* owner)>;
void set_recording_player_factory(recording_player_factory_t factory);
std::unique_ptr<recording_player_t> make_recording_player(fiber::fiber_t* owner);

}  // namespace service
