// session/frontend/frontend_sound.cpp: the peer's sound in the viewer. The
// session's sound packets go through the receiver, which honours the
// stream's pause and resume markers, into the playback device, which
// plays them on the local sound server.
#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/threads/executor.h"
#include "base/threads/thread_pool.h"
#include "prot/screen_packets.h"
#include "prot/transfer_packets.h"
#include "session/audio/playback_device.h"
#include "session/audio/pulse_streams.h"
#include "session/frontend/frontend_app.h"
#include "session/frontend/frontend_session.h"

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

}  // namespace

std::unique_ptr<audio::i_audio_output_t> i_frontend_app_t::make_sound_output(
    const audio::audio_format_t& format, audio::i_frame_source_t& source) {
    return std::make_unique<audio::followed_playback_stream_t>(config(), format, source);
}

void frontend_session_t::start_sound() {
    const base::logger_t& log = logger();
    // Sound needs its channel (bit 4; a recording carries it), and a
    // session with this very client would only hear itself.
    const bool channel = is_playback() || (request_.feature_flags & 0x10) != 0;
    const bool self = !is_playback() && settings_.client_id() != 0 &&
                      settings_.client_id() == app_.own_identity().number;
    const int32_t mode = channel && !self ? playback_mode(app_.config()) : 0;
    const bool wanted = mode != 0 && (is_playback() || view_settings().audio_wanted);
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
        if (!app_.pool().ctrl_executor().post([this] { start_sound_output(); }, this))
            start_sound_output();
    }
    if (is_playback())
        return;
    log.info(wanted ? "asking for the peer's sound" : "the peer's sound stays off");
    send_option(2, wanted ? 1 : 0);
}

void frontend_session_t::start_sound_output() {
    std::lock_guard<std::mutex> hold(sound_lock_);
    if (sound_ && teardowns_.load() == 0)
        sound_->start();
}

void frontend_session_t::stop_sound() {
    std::unique_ptr<audio::audio_playback_device_t> device;
    {
        std::lock_guard<std::mutex> hold(sound_lock_);
        sound_receiver_.reset();
        device = std::move(sound_);
    }
    if (device)
        device->stop();
}

void frontend_session_t::on_sound(prot::sess_audio_frame_pkt_t& packet) {
    std::lock_guard<std::mutex> hold(sound_lock_);
    if (sound_receiver_)
        sound_receiver_->on_packet(packet);
}

void frontend_session_t::on_sound_marker(prot::sess_stream_ack_pkt_t& packet) {
    stream_marker(packet.stream_kind, packet.ack_flags);
}

void frontend_session_t::stream_marker(uint8_t stream, uint64_t flags) {
    if (stream != 2)
        return;
    std::lock_guard<std::mutex> hold(sound_lock_);
    if (sound_receiver_)
        sound_receiver_->on_packet(prot::sess_stream_ack_pkt_t(stream, 0, flags));
}

}  // namespace session
