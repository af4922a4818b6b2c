#include "backend/sound_part.h"

#include <utility>

#include "backend/backend_app.h"
#include "session/audio/capture_device.h"

namespace session {

sound_part_t::sound_part_t(uint32_t session_number, prot::packet_sink_t& sink,
                           audio_devices_t& devices)
    : logger_("backend_session"), number_(session_number), sink_(sink), devices_(devices) {}

sound_part_t::~sound_part_t() { stop(); }

void sound_part_t::apply(bool wanted) {
    audio::audio_capture_device_t* device = devices_.capture_device();
    std::lock_guard hold(mutex_);
    if (stopped_)
        return;
    if (wanted && device && !sender_) {
        logger_.info("session %u sends sound", number_);
        sender_ = std::make_unique<audio::audio_sender_t>(sink_, *device);
        sender_->send_start();
    } else if (!wanted && sender_) {
        logger_.info("session %u stops its sound", number_);
        sender_.reset();
    }
}

void sound_part_t::set_quality(uint32_t level) {
    logger_.info("session %u: audio quality %u", number_, level);
    std::lock_guard hold(mutex_);
    if (sender_)
        if (audio::audio_capture_device_t* device = devices_.capture_device())
            device->set_audio_quality(level);
}

void sound_part_t::stop() {
    std::unique_ptr<audio::audio_sender_t> gone;
    {
        std::lock_guard hold(mutex_);
        stopped_ = true;
        gone = std::move(sender_);
    }
}

bool sound_part_t::sending() const {
    std::lock_guard hold(mutex_);
    return sender_ != nullptr;
}

}  // namespace session
