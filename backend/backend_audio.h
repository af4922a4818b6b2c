// backend/backend_audio.h: the backend process's sound. One
// connection to the desktop's sound server and one capture device (music
// mode) serve every session; a session that may send sound registers an
// `audio::audio_sender_t` with the device, and capture runs while one is
// registered. Without the PulseAudio libraries the process runs on with
// every mode refused.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/backend_app.h"
#include "base/log/log.h"

namespace base {
class config_binding_t;
class config_store_t;
}  // namespace base

namespace audio {
class pulse_context_t;
class i_audio_capture_t;
class i_pcm_frame_sink_t;
class pulse_capture_stream_t;
struct audio_format_t;
}  // namespace audio

namespace session {

class backend_audio_t final : public audio_devices_t {
public:
    // `config` is borrowed: the source settings are read from it when
    // capture starts, and the first capture writes the server's devices
    // into its user layer. A change of a source setting while capture
    // runs moves the capture to the newly chosen source.
    explicit backend_audio_t(base::config_store_t& config);
    ~backend_audio_t() override;

    bool accepts_mode(uint32_t mode) override;
    audio::audio_capture_device_t* capture_device() override { return device_.get(); }
    // The source the running capture records; empty while none runs.
    std::string capture_source() const;

private:
    class followed_capture_t;
    // The settings' change callback: rebuilds the running capture's
    // stream when the chosen source is another. Any thread.
    void on_source_setting_changed();
    // Connects and reads the server's lists unless that was done; a
    // failed attempt is repeated at most every retry_ms. Under mutex_.
    bool connect_locked();
    std::unique_ptr<audio::i_audio_capture_t> make_capture(const audio::audio_format_t& format,
                                                           audio::i_pcm_frame_sink_t& sink);

    static constexpr uint32_t connect_timeout_ms = 3000;
    static constexpr uint32_t retry_ms = 5000;

    base::logger_t logger_;
    base::config_store_t& config_;
    // Recursive: the first capture writes the server's devices into the
    // settings, whose change callback takes it again on the same thread.
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<audio::pulse_context_t> pulse_;
    bool missing_ = false;  // the libraries are absent: told once, never retried
    bool connected_ = false;
    uint64_t last_attempt_ms_ = 0;
    bool attempted_ = false;
    // The running capture (at most one: the device makes one at a time);
    // under mutex_.
    followed_capture_t* running_ = nullptr;
    std::unique_ptr<audio::audio_capture_device_t> device_;
    // Last: their callbacks use everything above.
    std::vector<std::unique_ptr<base::config_binding_t>> source_settings_;
};

}  // namespace session
