// session/audio/playback_device.cpp
#include "session/audio/playback_device.h"

#include <cstring>

#include "base/errors/exception.h"
#include "prot/screen_packets.h"
#include "prot/transfer_packets.h"

namespace audio {
namespace {

audio_format_t format_of_mode(const base::logger_t& log, int32_t mode) {
    if (mode == audio_mode_music)
        return audio_format_t{2, 16, 48000};
    if (mode == audio_mode_speech)
        return audio_format_t{1, 16, 48000};
    log.explode("sound mode %d does not exist", mode);
}

}  // namespace

audio_playback_device_t::audio_playback_device_t(int32_t mode, output_factory_t factory)
    : logger_("audio_playback"),
      mode_(mode),
      format_(format_of_mode(logger_, mode)),
      factory_(std::move(factory)) {}

audio_playback_device_t::~audio_playback_device_t() { stop(); }

void audio_playback_device_t::start() {
    if (output_)
        return;
    try {
        output_ = factory_ ? factory_(format_, *this) : nullptr;
    } catch (const base::exception_t& e) {
        logger_.error("no sound playback: %s", e.what());
    }
    if (!output_)
        return;
    output_->start();
    try {
        decoder_ = std::make_unique<opus_decoder_t>(format_);
    } catch (const base::exception_t& e) {
        logger_.error("no sound decoder: %s", e.what());
    }
}

void audio_playback_device_t::stop() {
    if (output_)
        output_->stop();
    output_.reset();
    decoder_.reset();
    // A new output must be kicked again when it has frames, or a device
    // stopped and started again would stay silent.
    std::lock_guard lock(mutex_);
    started_ = false;
}

uint32_t audio_playback_device_t::queued() const {
    std::lock_guard lock(mutex_);
    return uint32_t(queue_.size());
}

void audio_playback_device_t::on_packet(const base::shared_buffer_t& packet) {
    if (!output_ || !decoder_)
        return;
    auto frame = std::make_shared<pcm_frame_t>();
    frame->format = &format_;
    frame->bytes.resize(format_.frame_bytes(20));
    if (!decoder_->decode(packet,
                          pcm_view_t{&format_, uint32_t(frame->bytes.size()), frame->bytes.data()}))
        return;
    bool kick = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(frame));
        while (queue_.size() > max_queued)
            queue_.pop_front();
        if (queue_.size() > start_threshold && !started_) {
            started_ = true;
            kick = true;
        }
    }
    if (kick) {
        logger_.info("sound playback starts");
        output_->kick();
    }
}

void audio_playback_device_t::next_frame(const pcm_view_t& view, bool& empty) {
    pcm_frame_ref_t frame;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            empty = true;
            return;
        }
        const uint32_t take = queue_.size() >= skip_threshold ? frames_per_skip : 1;
        for (uint32_t i = 0; i < take; ++i) {
            frame = std::move(queue_.front());
            queue_.pop_front();
        }
    }
    if (view.format != nullptr && *frame->format == *view.format &&
        frame->bytes.size() == view.length)
        std::memcpy(view.bytes, frame->bytes.data(), view.length);
}

void audio_receiver_t::on_packet(const prot::packet_t& packet) {
    if (packet.type_code() == prot::sess_stream_ack_pkt_t::type_code) {
        const uint64_t flags = static_cast<const prot::sess_stream_ack_pkt_t&>(packet).ack_flags;
        if (flags & prot::sess_stream_ack_pkt_t::flag_restart)
            paused_ = false;
        if (flags & prot::sess_stream_ack_pkt_t::flag_resume)
            paused_ = false;
        if (flags & prot::sess_stream_ack_pkt_t::flag_pause)
            paused_ = true;
        return;
    }
    if (packet.type_code() != prot::sess_audio_frame_pkt_t::type_code || paused_)
        return;
    device_->on_packet(static_cast<const prot::sess_audio_frame_pkt_t&>(packet).frame);
}

}  // namespace audio
