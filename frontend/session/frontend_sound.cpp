// frontend/session/frontend_sound.cpp: the peer's sound in the viewer.
#include "frontend/session/frontend_sound.h"

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/session_link.h"
#include "prot/screen_packets.h"
#include "prot/session_codes.h"
#include "prot/transfer_packets.h"
#include "session/audio/playback_device.h"
#include "session/audio/pulse_streams.h"

namespace session {
namespace {

// "qx.audio.playback_mode": 0 plays nothing, 2 mono, anything else stereo.
int32_t playback_mode(base::config_store_t& store) {
    base::config_value_t mode(store, "qx.audio.playback_mode");
    try {
        const uint32_t* value = mode.load_u32();
        if (value && *value == 0)
            return 0;
        if (value && *value == uint32_t(audio::audio_mode_speech))
            return audio::audio_mode_speech;
    } catch (const base::strconv_exception_t&) {}
    return audio::audio_mode_music;
}

// The stream kind of the session's sound in stream markers.
constexpr uint8_t sound_stream = 2;

}  // namespace

std::unique_ptr<audio::i_audio_output_t> i_frontend_app_t::make_sound_output(
    const audio::audio_format_t& format, audio::i_frame_source_t& source) {
    return std::make_unique<audio::followed_playback_stream_t>(config(), format, source);
}

frontend_sound_t::frontend_sound_t(i_frontend_app_t& app, i_session_link_t& link)
    : app_(app), link_(link) {}

frontend_sound_t::~frontend_sound_t() { stop(); }

void frontend_sound_t::start(bool channel, bool self, bool wanted_by_view) {
    const bool playback = link_.playback();
    const int32_t mode = channel && !self ? playback_mode(app_.config()) : 0;
    const bool wanted = mode != 0 && (playback || wanted_by_view);
    if (mode != 0) {
        auto device = std::make_unique<audio::audio_playback_device_t>(
            mode, [this](const audio::audio_format_t& format, audio::i_frame_source_t& source) {
                return app_.make_sound_output(format, source);
            });
        {
            std::lock_guard<std::mutex> hold(sound_lock_);
            sound_ = std::move(device);
            sound_receiver_ = std::make_unique<audio::audio_receiver_t>(*sound_);
        }
        // Reaching the sound server (loading its library, connecting) is
        // the slowest step of the start: it runs once the session runs.
        // Sound that comes before is dropped by the device until then.
        if (!link_.post_to_ctrl([this] { start_output(); }))
            start_output();
    }
    if (playback)
        return;
    frontend_logger().info(wanted ? "asking for the peer's sound" : "the peer's sound stays off");
    link_.send_option(prot::option_audio, wanted ? 1 : 0);
}

void frontend_sound_t::start_output() {
    std::lock_guard<std::mutex> hold(sound_lock_);
    if (sound_ && !stopped_)
        sound_->start();
}

void frontend_sound_t::stop() {
    std::unique_ptr<audio::audio_playback_device_t> device;
    {
        std::lock_guard<std::mutex> hold(sound_lock_);
        stopped_ = true;
        sound_receiver_.reset();
        device = std::move(sound_);
    }
    if (device)
        device->stop();
}

void frontend_sound_t::on_sound(prot::sess_audio_frame_pkt_t& packet) {
    std::lock_guard<std::mutex> hold(sound_lock_);
    if (sound_receiver_)
        sound_receiver_->on_packet(packet);
}

void frontend_sound_t::stream_marker(uint8_t stream, uint64_t flags) {
    if (stream != sound_stream)
        return;
    std::lock_guard<std::mutex> hold(sound_lock_);
    if (sound_receiver_)
        sound_receiver_->on_packet(prot::sess_stream_ack_pkt_t(stream, 0, flags));
}

}  // namespace session
