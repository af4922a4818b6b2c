// session/audio/pulse_streams.h: the sound server's streams. On the
// controlled side a record stream on the capture device's connection
// delivers fragments that audio_frame_assembler_t cuts into 20 ms frames; on
// the viewer a playback stream (the blocking interface) is fed by a write
// loop of its own that pulls frames from the playback device once kicked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "session/audio/capture_device.h"
#include "session/audio/playback_device.h"
#include "session/audio/pulse.h"

struct pa_stream;
struct pa_simple;

namespace audio {

// The three sound settings ("qx.audio.transmit_use_monitor",
// "qx.audio.transmit_source", "qx.audio.playback_device"), read and
// written in the user's configuration.
class i_audio_settings_t {
public:
    virtual ~i_audio_settings_t() = default;
    virtual std::string get(const char* key) const = 0;
    virtual void set(const char* key, const std::string& value) = 0;
};

// "true"/"t" on, "false"/"f" off, else decimal or "#"-hexadecimal 0 or
// 1; anything else throws base::strconv_exception_t.
bool setting_flag(const std::string& text);

// The source to record: the playback sink's monitor when the monitor is
// used, else the chosen source; the server's default source when the
// named device is not listed. Throws base::strconv_exception_t for a
// monitor flag that does not convert.
std::string choose_capture_source(const i_audio_settings_t& settings,
                                  const pulse_context_t& server);
// The sink to play on: the playback device setting when the server lists
// it, else the server's default sink.
std::string choose_playback_sink(const i_audio_settings_t& settings, const pulse_context_t& server);
// Fills an empty playback device and source with the server's defaults
// (written into the settings), as the first capture on a machine does.
void fill_default_devices(i_audio_settings_t& settings, const pulse_context_t& server);

// Cuts the fragments a record stream delivers into frames of a fixed
// size: at most one frame per fragment, so a fragment larger than a frame
// leaves its rest for the next one (nothing is dropped).
class audio_frame_assembler_t {
public:
    audio_frame_assembler_t(const audio_format_t& format, uint32_t frame_bytes,
                            i_pcm_frame_sink_t& sink);
    void on_data(const uint8_t* bytes, uint32_t length);
    uint32_t frame_bytes() const { return frame_bytes_; }

private:
    audio_format_t format_;
    uint32_t frame_bytes_;
    i_pcm_frame_sink_t* sink_;
    std::vector<uint8_t> ring_;  // bytes not yet cut into a frame
    std::vector<uint8_t> frame_;
};

// Records from the chosen source into the frame sink, one 20 ms frame per
// call, on the connection's main-loop thread. The connection must outlive
// the capture.
class pulse_capture_stream_t final : public i_audio_capture_t {
public:
    // Connects at once; throws base::exception_t with the reason ("Audio
    // cannot be enabled. No source device found." and the like).
    pulse_capture_stream_t(pulse_context_t& server, const std::string& source,
                           const audio_format_t& format, i_pcm_frame_sink_t& sink);
    ~pulse_capture_stream_t() override;  // disconnects; no frame is delivered after it

    const std::string& source() const { return source_; }
    // One fragment of the stream (the main loop's thread; tests).
    void on_data(const uint8_t* bytes, uint32_t length);

private:
    static void on_read(pa_stream* stream, size_t length, void* self);

    base::logger_t logger_;
    pulse_api_t api_;
    pulse_context_t* server_;
    std::string source_;
    audio_frame_assembler_t assembler_;
    pa_stream* stream_ = nullptr;
    bool connected_ = false;
};

// Plays frames from the source on a sink of the default server. The
// stream is opened, moved and written only on its own writer thread once
// that runs, so a change of sink never meets a write in progress.
class pulse_playback_stream_t final : public i_audio_output_t {
public:
    // Opens the stream on `sink` (the default sink when empty) of
    // `server` (the default server when empty); throws base::exception_t
    // "Error connecting to PulseAudio." or the missing-library text.
    pulse_playback_stream_t(const std::string& server, const std::string& sink,
                            const audio_format_t& format, i_frame_source_t& source);
    ~pulse_playback_stream_t() override;

    void start() override {}
    void stop() override;
    void kick() override;
    // Moves the stream to `sink` before the next write: the named sink,
    // else the default one when the server refuses it. The name in use
    // reopens nothing; a server refusing both leaves the stream closed
    // (nothing is written) until the next change.
    void set_sink(const std::string& sink);
    // The sink last asked for (tests).
    std::string sink() const;
    // Write passes so far that found nothing to play (tests: the idle
    // loop's wake-ups).
    uint64_t idle_passes() const { return idle_passes_; }

private:
    void loop();
    pa_simple* open(const std::string& sink);
    void close();
    void move_to(const std::string& sink);

    base::logger_t logger_;
    pulse_api_t api_;
    std::string server_;
    audio_format_t format_;
    i_frame_source_t* source_;
    pa_simple* stream_ = nullptr;
    std::string sink_;  // writer thread
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool kicked_ = false;
    bool ending_ = false;
    std::string wanted_sink_;  // under mutex_
    bool sink_changed_ = false;
    std::atomic<uint64_t> idle_passes_{0};
    std::thread writer_;
};

// A playback stream that follows "qx.audio.playback_device": when the user
// picks another sink, the stream moves there.
class followed_playback_stream_t final : public i_audio_output_t, private base::config_watcher_t {
public:
    // Opens on the setting's sink, or the default sink when that one is
    // refused; throws as pulse_playback_stream_t does. `store` must outlive
    // this object.
    followed_playback_stream_t(base::config_store_t& store, const audio_format_t& format,
                               i_frame_source_t& source);
    ~followed_playback_stream_t() override;

    void start() override { stream_->start(); }
    void stop() override { stream_->stop(); }
    void kick() override { stream_->kick(); }
    pulse_playback_stream_t& stream() { return *stream_; }

private:
    void on_key_changed(const base::string_t& key, int32_t layer) override;
    std::string setting() const;

    base::config_store_t* store_;
    std::unique_ptr<pulse_playback_stream_t> stream_;
};

}  // namespace audio
