// session/audio/playback_device.h: the viewer's sound. The device decodes
// a session's Opus packets into 20 ms frames and queues them for its
// output (the sound server's playback stream); the queue is where latency
// is kept down: playback starts once eleven frames wait, and a write pass
// that finds eleven or more skips seven of them. The receiver sits before
// it and honours the stream's pause and resume markers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "prot/packet.h"
#include "session/audio/opus_codec.h"

namespace audio {

// One decoded frame; shared between the queue and a write pass.
struct pcm_frame_t {
    const audio_format_t* format = nullptr;
    std::vector<uint8_t> bytes;
};
using pcm_frame_ref_t = std::shared_ptr<pcm_frame_t>;

// Where queued frames are played. kick starts the write loop, which then
// pulls frames through the frame source it was given at creation.
class i_audio_output_t {
public:
    virtual ~i_audio_output_t() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void kick() = 0;
};

// What the output's write loop pulls from: fills `frame` or sets `empty`.
class i_frame_source_t {
public:
    virtual ~i_frame_source_t() = default;
    virtual void next_frame(const pcm_view_t& frame, bool& empty) = 0;
};

class audio_playback_device_t final : public i_frame_source_t {
public:
    static constexpr uint32_t start_threshold = 10;  // more than this starts playback
    static constexpr uint32_t skip_threshold = 11;   // from this many a pass skips
    static constexpr uint32_t frames_per_skip = 8;   // removed, the last one played
    // A backlog that never starts playing (no output, or one that died)
    // must not grow without bound: the oldest go beyond this.
    static constexpr uint32_t max_queued = 50;

    // Makes the output for a format; throws base::exception_t when there
    // is none (no sound server, no libraries).
    using output_factory_t = std::function<std::unique_ptr<i_audio_output_t>(
        const audio_format_t& format, i_frame_source_t& source)>;

    // Mode 1 plays stereo, 2 mono; any other mode ends the process.
    audio_playback_device_t(int32_t mode, output_factory_t factory);
    ~audio_playback_device_t() override;

    // The owner's thread: makes and starts the output and the decoder
    // (failures are logged and leave the device ignoring packets).
    void start();
    // Ends the output and the decoder; queued frames stay, and the next
    // start plays again once enough are queued. The receiver feeding
    // on_packet is stopped first (start, stop and on_packet are not
    // meant to overlap).
    void stop();

    // One received Opus packet.
    void on_packet(const base::shared_buffer_t& packet);
    void next_frame(const pcm_view_t& frame, bool& empty) override;

    const audio_format_t& format() const { return format_; }
    uint32_t queued() const;
    bool started() const { return started_; }

private:
    base::logger_t logger_;
    int32_t mode_;
    audio_format_t format_;
    output_factory_t factory_;
    std::unique_ptr<i_audio_output_t> output_;
    std::unique_ptr<opus_decoder_t> decoder_;
    mutable std::mutex mutex_;
    std::deque<pcm_frame_ref_t> queue_;
    bool started_ = false;
};

// The stream's packets on their way to the device: audio data passes
// unless the stream is paused by its marker (0x43 flags 2); start (1) or
// resume (4) lets it through again, pause winning when both come.
class audio_receiver_t {
public:
    explicit audio_receiver_t(audio_playback_device_t& device) : device_(&device) {}
    void on_packet(const prot::packet_t& packet);
    bool paused() const { return paused_; }

private:
    audio_playback_device_t* device_;
    bool paused_ = false;
};

}  // namespace audio
