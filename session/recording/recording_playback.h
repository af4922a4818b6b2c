// session/recording/recording_playback.h: plays a ".quenlix" recording
// back to an owner fiber, like a live session. Two fibers on the owner's
// scheduler: the reader, which reads one record per request and never
// ahead, and the player, which runs the playback_engine_t. The owner
// receives the packets and the time, status and seek reports (see
// playback_msgs.h) and passes the viewer's controls in through the
// setters. Everything runs on the owner's scheduler thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/time/clock.h"
#include "session/recording/recording_reader.h"

namespace fiber {
class fiber_t;
class msg_t;
}  // namespace fiber

namespace recording {

class recording_playback_t {
public:
    // `clock` (null: the system's) drives the player's media clock.
    explicit recording_playback_t(const base::clock_source_t* clock = nullptr);
    recording_playback_t(const recording_playback_t&) = delete;
    recording_playback_t& operator=(const recording_playback_t&) = delete;
    // Joins the player, then the reader; closes the file.
    ~recording_playback_t();

    // Takes `fd` (opened by the caller with the rights of whoever asked to
    // play it): recording_reader_t's results (0 opened, 1 cannot be opened,
    // 2 header unreadable, 3 not a recording).
    uint8_t open(int fd);
    uint8_t open_path(const std::string& path);

    // The calling fiber becomes the owner; the player and reader start on
    // its scheduler.
    void start_fibers();

    // The viewer's controls; nothing happens (and nothing is stored)
    // while no player runs.
    void set_speed(double factor);
    void set_paused(int32_t paused);
    void seek(uint64_t ms);
    void renderer_ready(int32_t ready);
    // Back to the first record; with the player gone, new fibers start.
    void restart();

    uint64_t duration() const { return file_.duration(); }
    double speed() const { return speed_; }
    int32_t paused() const { return paused_; }
    uint64_t flags() const { return file_.header().flags; }
    bool has_player() const { return bool(player_.load()); }
    bool has_reader() const { return bool(reader_.load()); }

private:
    void player_fiber_main();
    void reader_fiber_main();
    void post_to_player(fiber::msg_t* message);

    base::logger_t logger_;
    const base::clock_source_t* clock_;
    base::locked_ref_ptr_t<fiber::fiber_t> player_;
    base::locked_ref_ptr_t<fiber::fiber_t> reader_;
    fiber::fiber_t* owner_ = nullptr;
    recording_reader_t file_;
    double speed_ = 0;
    int32_t paused_ = 0;
};

}  // namespace recording
