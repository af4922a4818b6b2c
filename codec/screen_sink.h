// codec/screen_sink.h: where the screen encoder's output goes; the session
// screen feature implements it and sends the packets.
#pragma once

#include <cstdint>

namespace base {
class string_t;
}

namespace codec {

struct image_info_t;
class tile_batch_t;

// Called on the encoder's threads (the frame step's and the workers');
// send_batch for different batches may run at once.
class screen_sink_t {
public:
    virtual ~screen_sink_t();
    // Send the format packet (0x0a) for `format`.
    virtual void send_format(const image_info_t& format, const base::string_t& source) = 0;
    // Send `batch` as one frame packet (0x0b) now; it is only borrowed.
    virtual void send_batch(const tile_batch_t& batch, uint32_t batches,
                            const base::string_t& source) = 0;
    // Every batch of the frame was sent.
    virtual void frame_done() = 0;
    // The sender's tile caches were emptied: the receiver must empty its own.
    virtual void cache_reset() = 0;
    virtual void paused_changed(bool paused) = 0;
    // Once per captured frame, before its batches: the sink may tell the
    // receiver what changed about the desktop itself (privacy mode).
    virtual void privacy_check() {}
};

}  // namespace codec
