// The service's player of recording files over recording_playback_t.
#include "service/sessions/recording_player.h"

#include <mutex>

#include "base/log/log.h"
#include "fiber/fiber.h"
#include "session/recording/recording_playback.h"

namespace service {

namespace {

class file_player_t : public recording_player_t {
public:
    explicit file_player_t(fiber::fiber_t* owner) : owner_(owner) {}

    int32_t open(int fd) override { return playback_.open(fd); }
    void start() override {
        if (fiber::current() != owner_)
            log_.error("the recording's player starts off its owner's fiber");
        playback_.start_fibers();
    }
    void set_paused(bool paused) override { playback_.set_paused(paused ? 1 : 0); }
    void set_speed(double factor) override { playback_.set_speed(factor); }
    void seek(uint64_t position) override { playback_.seek(position); }
    void renderer_ready(bool ready) override { playback_.renderer_ready(ready ? 1 : 0); }
    void restart() override { playback_.restart(); }
    uint64_t length() const override { return playback_.duration(); }
    // Recorded speed until the viewer chose one.
    double speed() const override { return playback_.speed() > 0 ? playback_.speed() : 1.0; }
    bool state() const override { return playback_.paused() == 0; }

private:
    base::logger_t log_{"recording_player"};
    fiber::fiber_t* owner_;
    recording::recording_playback_t playback_;
};

std::mutex factory_lock;
recording_player_factory_t factory;

}  // namespace

recording_player_t::~recording_player_t() = default;

std::unique_ptr<recording_player_t> make_file_player(fiber::fiber_t* owner) {
    return std::make_unique<file_player_t>(owner);
}

void set_recording_player_factory(recording_player_factory_t f) {
    std::lock_guard<std::mutex> hold(factory_lock);
    factory = std::move(f);
}

std::unique_ptr<recording_player_t> make_recording_player(fiber::fiber_t* owner) {
    recording_player_factory_t f;
    {
        std::lock_guard<std::mutex> hold(factory_lock);
        f = factory;
    }
    return f ? f(owner) : make_file_player(owner);
}

}  // namespace service
