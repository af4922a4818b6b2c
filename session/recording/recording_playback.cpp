// session/recording/recording_playback.cpp
#include "session/recording/recording_playback.h"

#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "session/recording/playback_engine.h"
#include "session/recording/playback_msgs.h"

namespace recording {

recording_playback_t::recording_playback_t(const base::clock_source_t* clock)
    : logger_("recording_playback"), clock_(clock) {}

recording_playback_t::~recording_playback_t() {
    fiber::join_and_reset_noexcept(player_);
    fiber::join_and_reset_noexcept(reader_);
}

uint8_t recording_playback_t::open(int fd) { return file_.open(fd); }

uint8_t recording_playback_t::open_path(const std::string& path) { return file_.open_path(path); }

void recording_playback_t::start_fibers() {
    owner_ = fiber::current();
    fiber::scheduler_t* scheduler = fiber::current_scheduler();
    // A reader left from fibers that ended would wait for ever.
    fiber::join_and_reset(reader_);
    fiber::join_and_reset(player_);
    player_.assign(
        fiber::spawn_child(
            *scheduler, [this] { player_fiber_main(); }, base::string_t("playback_player"))
            .get());
    reader_.assign(
        fiber::spawn_child(
            *scheduler, [this] { reader_fiber_main(); }, base::string_t("playback_reader"))
            .get());
}

void recording_playback_t::post_to_player(fiber::msg_t* message) {
    fiber::msg_ref_t ref(message);
    if (fiber::fiber_ref_t player = player_.load())
        fiber::post(player.get(), ref);
}

void recording_playback_t::set_speed(double factor) {
    if (!has_player())
        return;
    logger_.info("playback speed %.2f", factor);
    speed_ = factor;
    post_to_player(new set_speed_msg_t(factor));
}

void recording_playback_t::set_paused(int32_t paused) {
    if (!has_player())
        return;
    paused_ = paused;
    post_to_player(new set_paused_msg_t(paused));
}

void recording_playback_t::seek(uint64_t ms) {
    if (has_player())
        post_to_player(new seek_msg_t(ms));
}

void recording_playback_t::renderer_ready(int32_t ready) {
    if (has_player())
        post_to_player(new renderer_ready_msg_t(ready));
}

void recording_playback_t::restart() {
    fiber::fiber_ref_t player = player_.load();
    if (player && player->state() != fiber::state_ended)
        fiber::post(player.get(), new reset_playback_msg_t);
    else
        start_fibers();
}

void recording_playback_t::player_fiber_main() {
    fiber::fiber_ref_t reader = reader_.load();
    {
        playback_engine_t engine(file_.duration(), owner_, reader.get(), clock_);
        while (fiber::msg_ref_t m = fiber::receive(true))
            engine.on_msg(m);
    }
    player_.reset();
    logger_.debug("the player ended");
}

void recording_playback_t::reader_fiber_main() {
    file_.rewind();
    while (fiber::msg_ref_t m = fiber::receive(true)) {
        fiber::fiber_ref_t player = player_.load();
        if (!player) {
            logger_.warning("the player is gone: the reader ends");
            break;
        }
        if (m->is<next_msg_t>()) {
            base::shared_buffer_t data;
            uint64_t time_ms = 0;
            int32_t code = 0;
            switch (file_.next(data, time_ms, code)) {
            case recording_reader_t::record:
                fiber::post(player.get(), new pck_msg_t(data, time_ms));
                break;
            case recording_reader_t::end_of_file:
                fiber::post(player.get(), new stream_finished_msg_t);
                break;
            case recording_reader_t::failed:
                // The owner learns why; the player ends its stream instead of
                // waiting for a record that never comes, and a restart may
                // still rewind.
                fiber::post(owner_, new inject_status_msg_t(0, code));
                fiber::post(player.get(), new stream_finished_msg_t);
                break;
            }
        } else if (m->is<reset_playback_msg_t>()) {
            file_.rewind();
            fiber::post(player.get(), new reset_playback_ack_t);
        }
    }
    reader_.reset();
}

}  // namespace recording
