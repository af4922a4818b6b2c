// backend/backend_audio.cpp
#include "backend/backend_audio.h"

#include "base/config/config_binding.h"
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

// The settings that choose the captured source.
constexpr const char* source_keys[] = {"qx.audio.transmit_use_monitor", "qx.audio.transmit_source",
                                       "qx.audio.playback_device"};
constexpr int32_t source_settings_scope = 7;

}  // namespace

// The capture the device holds: its stream, replaced when the settings
// choose another source. Stream swaps happen under the owner's mutex_.
class backend_audio_t::followed_capture_t final : public audio::i_audio_capture_t {
public:
    followed_capture_t(backend_audio_t& owner, const audio::audio_format_t& format,
                       audio::i_pcm_frame_sink_t& sink,
                       std::unique_ptr<audio::pulse_capture_stream_t> stream)
        : owner_(owner), format_(format), sink_(sink), stream_(std::move(stream)) {}
    ~followed_capture_t() override {
        std::unique_ptr<audio::pulse_capture_stream_t> last;
        {
            std::lock_guard lock(owner_.mutex_);
            if (owner_.running_ == this)
                owner_.running_ = nullptr;
            last = std::move(stream_);
        }
        // Disconnects: no frame reaches the sink after this.
        last.reset();
    }
    const std::string& source() const { return stream_->source(); }
    // Under the owner's mutex_: the old stream ends before the new one
    // starts, so the sink never hears two.
    void move_to(const std::string& source) {
        stream_.reset();
        stream_ =
            std::make_unique<audio::pulse_capture_stream_t>(*owner_.pulse_, source, format_, sink_);
    }

private:
    backend_audio_t& owner_;
    const audio::audio_format_t format_;
    audio::i_pcm_frame_sink_t& sink_;
    std::unique_ptr<audio::pulse_capture_stream_t> stream_;
};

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
    for (const char* key : source_keys)
        source_settings_.push_back(std::make_unique<base::config_binding_t>(
            config_, source_settings_scope, base::string_t(key),
            [this] { on_source_setting_changed(); }));
}

// The settings' callbacks go first, then the device: its capture runs on
// the connection.
backend_audio_t::~backend_audio_t() {
    source_settings_.clear();
    device_.reset();
}

std::string backend_audio_t::capture_source() const {
    std::lock_guard lock(mutex_);
    return running_ ? running_->source() : std::string();
}

void backend_audio_t::on_source_setting_changed() {
    std::lock_guard lock(mutex_);
    if (!running_ || !connected_)
        return;  // the next capture chooses afresh
    std::string source;
    try {
        const config_settings_t settings(config_);
        source = audio::choose_capture_source(settings, *pulse_);
    } catch (const base::exception_t& e) {
        logger_.error("the sound source setting cannot be read: %s", e.what());
        return;
    }
    if (source.empty() || source == running_->source())
        return;
    logger_.info("capturing sound from %s now", source.c_str());
    try {
        running_->move_to(source);
    } catch (const base::exception_t& e) {
        // The old stream is gone: the session sends no sound until the
        // next capture.
        logger_.error("the sound source %s cannot be captured: %s", source.c_str(), e.what());
    }
}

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
    try {
        audio::fill_default_devices(settings, *pulse_);
    } catch (const base::exception_t& e) {
        throw base::exception_t(
            base::string_t::format("Could not retrive info from the pulse audio (%s).", e.what()));
    }
    const std::string source = audio::choose_capture_source(settings, *pulse_);
    logger_.info("capturing sound from %s", source.c_str());
    auto capture = std::make_unique<followed_capture_t>(
        *this, format, sink,
        std::make_unique<audio::pulse_capture_stream_t>(*pulse_, source, format, sink));
    running_ = capture.get();
    return capture;
}

}  // namespace session
