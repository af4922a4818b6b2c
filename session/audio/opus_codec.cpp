// session/audio/opus_codec.cpp
#include "session/audio/opus_codec.h"

#include <opus/opus.h>

#include <utility>

#include "base/errors/exception.h"
#include "base/log/log.h"

namespace audio {
namespace {

const base::logger_t& opus_logger() {
    static const base::logger_t log("opus");
    return log;
}

// Samples per channel in a view: its length over one sample of every
// channel (0 for a format without bytes per sample).
int32_t samples_per_channel(const pcm_view_t& view) {
    const uint32_t step = (view.format->bits / 8) * view.format->channels;
    return step == 0 ? 0 : int32_t(view.length / step);
}

}  // namespace

bool opus_rate_supported(uint32_t rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

opus_decoder_t::opus_decoder_t(const audio_format_t& format) : format_(format) {
    if (!opus_rate_supported(format.rate))
        throw base::construct_exception_t(base::string_t("Invalid bitrate in decoder."));
    int error = OPUS_OK;
    decoder_ = opus_decoder_create(int32_t(format.rate), int(format.channels), &error);
    if (decoder_ == nullptr || error != OPUS_OK) {
        if (decoder_ != nullptr)
            opus_decoder_destroy(decoder_);
        decoder_ = nullptr;
        throw base::construct_exception_t(base::string_t("Could not create opus decoder."));
    }
}

opus_decoder_t::~opus_decoder_t() {
    if (decoder_ != nullptr)
        opus_decoder_destroy(decoder_);
}

bool opus_decoder_t::decode(const base::shared_buffer_t& packet, const pcm_view_t& frame) {
    const uint32_t expected = format_.frame_bytes(uint32_t(frame_ms_));
    if (frame.length != expected) {
        opus_logger().error("a frame of %u bytes cannot take a decoded frame of %u", frame.length,
                            expected);
        return false;
    }
    const int result =
        opus_decode(decoder_, packet.data(), opus_int32(packet.size()),
                    reinterpret_cast<opus_int16*>(frame.bytes), samples_per_channel(frame), 0);
    if (result < 0) {
        opus_logger().error("decoding failed with %d", result);
        return false;
    }
    return true;
}

opus_encoder_t::opus_encoder_t(int32_t mode, const audio_format_t& format)
    : mode_(mode), format_(format) {
    if (!opus_rate_supported(format.rate))
        throw base::construct_exception_t(base::string_t("Invalid bitrate in encoder."));
    int error = OPUS_OK;
    const int application =
        mode == audio_mode_music ? OPUS_APPLICATION_AUDIO : OPUS_APPLICATION_VOIP;
    encoder_ = opus_encoder_create(int32_t(format.rate), int(format.channels), application, &error);
    if (encoder_ == nullptr || error != OPUS_OK) {
        if (encoder_ != nullptr)
            opus_encoder_destroy(encoder_);
        encoder_ = nullptr;
        throw base::construct_exception_t(base::string_t("Could not create opus encoder."));
    }
}

opus_encoder_t::~opus_encoder_t() {
    if (encoder_ != nullptr)
        opus_encoder_destroy(encoder_);
}

bool opus_encoder_t::encode(const pcm_view_t& frame, base::shared_buffer_t& out) {
    if (frame.format == nullptr || !(*frame.format == format_))
        opus_logger().explode("a frame of another format reached the encoder");
    base::shared_buffer_t packet(frame.length);
    const opus_int32 result =
        opus_encode(encoder_, reinterpret_cast<const opus_int16*>(frame.bytes),
                    samples_per_channel(frame), packet.data(), opus_int32(frame.length));
    if (result < 0) {
        opus_logger().error("encoding failed with %d", int(result));
        packet.truncate(0);
        out = std::move(packet);
        return false;
    }
    packet.truncate(uint32_t(result));
    out = std::move(packet);
    return true;
}

void opus_encoder_t::set_quality(uint32_t level) {
    if (level > 63) {
        opus_logger().error("sound quality %u is out of range", level);
        return;
    }
    const int32_t bitrate = int32_t(float(level) / 63.0f * 511500.0f) + 500;
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitrate));
    opus_logger().info("sound bitrate %d bit/s", bitrate);
}

void opus_encoder_t::set_auto_bitrate() {
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(OPUS_AUTO));
    opus_logger().info("sound bitrate chosen by the coder");
}

int32_t opus_encoder_t::bitrate() const {
    opus_int32 value = 0;
    opus_encoder_ctl(encoder_, OPUS_GET_BITRATE(&value));
    return value;
}

int32_t opus_encoder_t::application() const {
    opus_int32 value = 0;
    opus_encoder_ctl(encoder_, OPUS_GET_APPLICATION(&value));
    return value;
}

}  // namespace audio
