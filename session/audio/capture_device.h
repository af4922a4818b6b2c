// session/audio/capture_device.h: the controlled side's sound. One
// capture device per backend process turns the desktop's sound into Opus
// packets, one per 20 ms frame, encoded once and handed to every
// registered sender; capture runs only while at least one sender is
// registered. Each transmitting session has one sender, which numbers its
// packets in one 8-bit sequence with its stream markers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "session/audio/opus_codec.h"

namespace prot {
class packet_sink_t;
}

namespace audio {

class pulse_context_t;

// Receives each encoded frame (a sender).
class i_audio_frame_listener_t {
public:
    virtual ~i_audio_frame_listener_t() = default;
    virtual void on_frame(const base::shared_buffer_t& packet) = 0;
};

// Where captured PCM frames go: the device.
class i_pcm_frame_sink_t {
public:
    virtual ~i_pcm_frame_sink_t() = default;
    virtual void on_frame(const pcm_view_t& frame) = 0;
};

// A running capture (the frame assembler over the sound server's
// source): frames reach the sink given at creation until it is destroyed.
class i_audio_capture_t {
public:
    virtual ~i_audio_capture_t() = default;
};

class audio_capture_device_t final : public i_pcm_frame_sink_t {
public:
    // Makes and starts a capture for the format; throws base::exception_t
    // when capture is not possible (the reason is logged).
    using capture_factory_t = std::function<std::unique_ptr<i_audio_capture_t>(
        const audio_format_t& format, i_pcm_frame_sink_t& sink)>;

    // `server` (may be null: no sound server) answers whether a source
    // exists; it is borrowed and must outlive the device.
    audio_capture_device_t(int32_t mode, capture_factory_t factory, const pulse_context_t* server);
    ~audio_capture_device_t() override;

    // The first listener starts capture, the removal of the last stops it.
    void add_listener(i_audio_frame_listener_t& listener);
    void remove_listener(i_audio_frame_listener_t& listener);

    // Whether a session may send sound in transmission mode `mode`: 2
    // always, 0, 1 and 3 with a source on the server, others never.
    bool is_available(int32_t mode) const;
    // While capturing: the encoder's bitrate by level 0..63, or its own.
    void set_audio_quality(uint32_t level);
    void set_audio_quality_auto();

    // From the capture's thread: encodes and hands the packet to every
    // listener. Registrations wait while a frame is delivered.
    void on_frame(const pcm_view_t& frame) override;

    const audio_format_t& format() const { return format_; }
    bool capturing() const;

private:
    void start_capture();
    void stop_capture();

    base::logger_t logger_;
    int32_t mode_;
    audio_format_t format_;
    capture_factory_t factory_;
    const pulse_context_t* server_;
    // Start and stop, in the order the registrations asked for them.
    mutable std::mutex control_;
    // Listeners and the encoder; held through each delivery.
    mutable std::recursive_mutex listeners_mutex_;
    std::vector<i_audio_frame_listener_t*> listeners_;
    std::unique_ptr<opus_encoder_t> encoder_;
    std::unique_ptr<i_audio_capture_t> capture_;
};

// One session's sound: each encoded frame goes out as a sound packet
// (class 1), markers as stream-state packets (class 3), numbered together.
class audio_sender_t final : public i_audio_frame_listener_t {
public:
    // Both borrowed; registers with the device at once.
    audio_sender_t(prot::packet_sink_t& channel, audio_capture_device_t& device);
    ~audio_sender_t() override;  // unregisters

    void on_frame(const base::shared_buffer_t& packet) override;
    // The stream's start marker (stream 2, flags 1).
    void send_start();

private:
    uint8_t next_sequence() { return uint8_t(sequence_.fetch_add(1)); }

    prot::packet_sink_t* channel_;
    audio_capture_device_t* device_;
    std::atomic<uint32_t> sequence_{0};
};

}  // namespace audio
