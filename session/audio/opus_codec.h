// session/audio/opus_codec.h: the PCM format of the sound path and thin
// wrappers over libopus. A session carries one Opus packet per 20 ms of
// PCM (48000 Hz, signed 16-bit little-endian, 1 or 2 channels
// interleaved); the encoder sits on the controlled side, the decoder on
// the viewer.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"

struct OpusEncoder;
struct OpusDecoder;

namespace audio {

struct audio_format_t {
    uint32_t channels = 2;
    uint32_t bits = 16;
    uint32_t rate = 48000;

    bool operator==(const audio_format_t&) const = default;
    // Bytes of `duration_ms` of PCM: d × rate × channels × (bits ÷ 8) ÷
    // 1000 (3840 for 20 ms of 48000 Hz stereo 16-bit).
    uint32_t frame_bytes(uint32_t duration_ms) const {
        return duration_ms * rate * channels * (bits / 8) / 1000;
    }
};

// PCM bytes of one format; owns neither.
struct pcm_view_t {
    const audio_format_t* format = nullptr;
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
};

// Capture modes: 1 sends stereo music-grade sound, 2 mono speech.
constexpr int32_t audio_mode_music = 1;
constexpr int32_t audio_mode_speech = 2;

// True for the sample rates libopus codes (8, 12, 16, 24 or 48 kHz).
bool opus_rate_supported(uint32_t rate);

// Not synchronised: one thread at a time.
class opus_decoder_t {
public:
    // Throws base::construct_exception_t for a rate libopus does not code
    // or when libopus refuses.
    explicit opus_decoder_t(const audio_format_t& format);
    opus_decoder_t(const opus_decoder_t&) = delete;
    opus_decoder_t& operator=(const opus_decoder_t&) = delete;
    ~opus_decoder_t();

    // One packet into one 20 ms frame. A destination of any other size is
    // refused (false, left untouched); a packet libopus cannot decode
    // gives false.
    bool decode(const base::shared_buffer_t& packet, const pcm_view_t& frame);

    const audio_format_t& format() const { return format_; }
    int32_t frame_duration_ms() const { return frame_ms_; }

private:
    audio_format_t format_;
    int32_t frame_ms_ = 20;
    OpusDecoder* decoder_ = nullptr;
};

// Not synchronised: encode runs on the capture callback, the quality
// setters on the session's thread, never at the same time.
class opus_encoder_t {
public:
    // Mode 1 codes general audio, any other mode speech (VOIP). Throws
    // base::construct_exception_t as the decoder does.
    opus_encoder_t(int32_t mode, const audio_format_t& format);
    opus_encoder_t(const opus_encoder_t&) = delete;
    opus_encoder_t& operator=(const opus_encoder_t&) = delete;
    ~opus_encoder_t();

    // Codes one frame into a new buffer put into `out` (what it held is
    // released). The frame must be of the encoder's format: another one is
    // a fault of the caller and ends the process. On a libopus error
    // `out` holds an empty buffer and the result is false.
    bool encode(const pcm_view_t& frame, base::shared_buffer_t& out);

    // Level 0..63 maps linearly onto 500..512000 bit/s; above 63 is
    // logged and changes nothing.
    void set_quality(uint32_t level);
    void set_auto_bitrate();

    // What libopus reports (for the settings' display and the tests).
    int32_t bitrate() const;
    int32_t application() const;
    int32_t mode() const { return mode_; }
    const audio_format_t& format() const { return format_; }

private:
    int32_t mode_;
    audio_format_t format_;
    OpusEncoder* encoder_ = nullptr;
};

}  // namespace audio
