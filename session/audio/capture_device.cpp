// session/audio/capture_device.cpp
#include "session/audio/capture_device.h"

#include <algorithm>

#include "base/errors/exception.h"
#include "prot/packet_sink.h"
#include "prot/screen_packets.h"
#include "prot/transfer_packets.h"
#include "session/audio/pulse.h"

namespace audio {
namespace {

audio_format_t capture_format(const base::logger_t& log, int32_t mode) {
    switch (mode) {
    case 1:
    case 3:
    case 4: return audio_format_t{2, 16, 48000};
    case 2: return audio_format_t{1, 16, 48000};
    default: log.explode("sound capture mode %d does not exist", mode);
    }
}

}  // namespace

audio_capture_device_t::audio_capture_device_t(int32_t mode, capture_factory_t factory,
                                               const pulse_context_t* server)
    : logger_("audio_capture"),
      mode_(mode),
      format_(capture_format(logger_, mode)),
      factory_(std::move(factory)),
      server_(server) {}

audio_capture_device_t::~audio_capture_device_t() {
    std::lock_guard control(control_);
    stop_capture();
}

bool audio_capture_device_t::capturing() const {
    std::lock_guard lock(listeners_mutex_);
    return capture_ != nullptr;
}

void audio_capture_device_t::add_listener(i_audio_frame_listener_t& listener) {
    std::lock_guard control(control_);
    bool first = false;
    {
        std::lock_guard lock(listeners_mutex_);
        first = listeners_.empty();
        listeners_.push_back(&listener);
    }
    if (first)
        start_capture();
}

void audio_capture_device_t::remove_listener(i_audio_frame_listener_t& listener) {
    std::lock_guard control(control_);
    bool last = false;
    {
        std::lock_guard lock(listeners_mutex_);
        const auto end = std::remove(listeners_.begin(), listeners_.end(), &listener);
        last = end != listeners_.end() && end == listeners_.begin();
        listeners_.erase(end, listeners_.end());
    }
    if (last)
        stop_capture();
}

// The capture is made outside the listener mutex: its stream's thread
// delivers frames under that mutex, and stopping a stream waits for its
// thread.
void audio_capture_device_t::start_capture() {
    std::unique_ptr<opus_encoder_t> encoder;
    try {
        encoder = std::make_unique<opus_encoder_t>(mode_, format_);
    } catch (const base::exception_t& e) {
        logger_.error("no sound encoder: %s", e.what());
        return;
    }
    {
        std::lock_guard lock(listeners_mutex_);
        encoder_ = std::move(encoder);
    }
    std::unique_ptr<i_audio_capture_t> capture;
    try {
        capture = factory_ ? factory_(format_, *this) : nullptr;
    } catch (const base::exception_t& e) {
        logger_.error("no sound capture: %s", e.what());
    }
    std::lock_guard lock(listeners_mutex_);
    capture_ = std::move(capture);
    if (!capture_)
        encoder_.reset();
}

void audio_capture_device_t::stop_capture() {
    std::unique_ptr<i_audio_capture_t> capture;
    {
        std::lock_guard lock(listeners_mutex_);
        capture = std::move(capture_);
    }
    capture.reset();  // waits for a delivery in progress
    std::lock_guard lock(listeners_mutex_);
    encoder_.reset();
}

bool audio_capture_device_t::is_available(int32_t mode) const {
    if (mode == 2)
        return true;
    if (mode == 0 || mode == 1 || mode == 3)
        return server_ != nullptr && !server_->default_source_name().empty();
    return false;
}

void audio_capture_device_t::set_audio_quality(uint32_t level) {
    std::lock_guard lock(listeners_mutex_);
    if (encoder_)
        encoder_->set_quality(level);
}

void audio_capture_device_t::set_audio_quality_auto() {
    std::lock_guard lock(listeners_mutex_);
    if (encoder_)
        encoder_->set_auto_bitrate();
}

void audio_capture_device_t::on_frame(const pcm_view_t& frame) {
    std::lock_guard lock(listeners_mutex_);
    if (!encoder_)
        return;
    base::shared_buffer_t packet;
    if (!encoder_->encode(frame, packet))
        return;
    for (i_audio_frame_listener_t* listener : listeners_)
        listener->on_frame(packet);
}

audio_sender_t::audio_sender_t(prot::packet_sink_t& channel, audio_capture_device_t& device)
    : channel_(&channel), device_(&device) {
    device_->add_listener(*this);
}

audio_sender_t::~audio_sender_t() { device_->remove_listener(*this); }

void audio_sender_t::on_frame(const base::shared_buffer_t& packet) {
    channel_->send(prot::sess_audio_frame_pkt_t(next_sequence(), packet), 1, -1);
}

void audio_sender_t::send_start() {
    channel_->send(
        prot::sess_stream_ack_pkt_t(2, next_sequence(), prot::sess_stream_ack_pkt_t::flag_restart),
        3, -1);
}

}  // namespace audio
