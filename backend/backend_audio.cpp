// backend/backend_audio.cpp
#include "backend/backend_audio.h"

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/time/clock.h"
#include "session/audio/capture_device.h"
#include "session/audio/pulse.h"
#include "session/audio/pulse_streams.h"

namespace session {
namespace {

// The sound settings as the stream helpers read them: any layer, written
// to the user's file.
class config_settings_t final : public audio::i_audio_settings_t {
public:
    explicit config_settings_t(base::config_store_t& config) : config_(config) {}
    std::string get(const char* key) const override {
        base::string_t value;
        if (!config_.get_from(base::config_store_t::all_layers, base::string_t(key), value, nullptr,
                              nullptr))
            return std::string();
        return value.c_str();
    }
    void set(const char* key, const std::string& value) override {
        (void)config_.set_text(user_layer, base::string_t(key), base::string_t(value.c_str()));
    }

private:
    static constexpr int32_t user_layer = 7;
    base::config_store_t& config_;
};

}  // namespace

backend_audio_t::backend_audio_t(base::config_store_t& config)
    : logger_("backend_audio"),
      config_(config),
      pulse_(std::make_unique<audio::pulse_context_t>()) {
    device_ = std::make_unique<audio::audio_capture_device_t>(
        audio::audio_mode_music,
        [this](const audio::audio_format_t& format, audio::i_pcm_frame_sink_t& sink) {
            return make_capture(format, sink);
        },
        pulse_.get());
}

// The device goes first: its capture runs on the connection.
backend_audio_t::~backend_audio_t() { device_.reset(); }

bool backend_audio_t::connect_locked() {
    if (connected_)
        return true;
    if (missing_)
        return false;
    const uint64_t now = base::monotonic_ms();
    if (attempted_ && now - last_attempt_ms_ < retry_ms)
        return false;
    attempted_ = true;
    last_attempt_ms_ = now;
    try {
        connected_ = pulse_->connect(connect_timeout_ms) && pulse_->ready() &&
                     pulse_->query(connect_timeout_ms);
    } catch (const base::exception_t& e) {
        // No libraries: said once, and the sessions run without sound.
        logger_.error("%s", e.what());
        missing_ = true;
        return false;
    }
    if (!connected_) {
        logger_.warning("no sound server answered: sessions send no sound for now");
        pulse_->disconnect();
    }
    return connected_;
}

bool backend_audio_t::accepts_mode(uint32_t mode) {
    std::lock_guard lock(mutex_);
    if (!connect_locked())
        return false;
    return device_->is_available(int32_t(mode));
}

std::unique_ptr<audio::i_audio_capture_t> backend_audio_t::make_capture(
    const audio::audio_format_t& format, audio::i_pcm_frame_sink_t& sink) {
    std::lock_guard lock(mutex_);
    if (!connect_locked())
        throw base::exception_t(base::string_t("no sound server"));
    config_settings_t settings(config_);
    audio::fill_default_devices(settings, *pulse_);
    const std::string source = audio::choose_capture_source(settings, *pulse_);
    logger_.info("capturing sound from %s", source.c_str());
    return std::make_unique<audio::pulse_capture_stream_t>(*pulse_, source, format, sink);
}

}  // namespace session
