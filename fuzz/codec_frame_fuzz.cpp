// Screen packets from a peer: a sequence of format (0x0a) and frame (0x0b)
// bodies, with frame ends, redraws and resets between them, fed to one
// frame decoder with its own two pictures. Nothing may be read or written
// outside the pictures, planes or packets, and nothing allocated without
// bound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/prot/data_reader.h"
#include "codec/image_buffer.h"
#include "codec/screen_packets.h"
#include "codec/tile_batch.h"
#include "frontend/view/frame_decoder.h"

namespace {

// Formats above this are refused here to keep runs fast.
constexpr uint32_t max_fuzz_side = 512;

struct harness_t {
    codec::frame_decoder_t decoder;
    codec::image_buffer_t write;
    codec::image_buffer_t previous;
    std::vector<std::unique_ptr<codec::tile_batch_t>> alive;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The decoder's caches reserve their arenas once.
    static harness_t* h = new harness_t;
    h->decoder.reset();
    h->alive.clear();
    h->write = codec::image_buffer_t();
    h->previous = codec::image_buffer_t();
    if (h->decoder.resize(64, 64)) {
        h->write = codec::image_buffer_t(64, 64, codec::pixel_format_x8r8g8b8);
        h->previous = codec::image_buffer_t(64, 64, codec::pixel_format_x8r8g8b8);
        h->write.fill(0, 0, 0);
        h->previous.fill(0, 0, 0);
    }
    size_t pos = 0;
    // Records: kind byte, u16 big-endian length, body.
    while (pos + 3 <= size) {
        const uint8_t kind = data[pos];
        const size_t length = size_t(data[pos + 1]) << 8 | data[pos + 2];
        pos += 3;
        const size_t take = length < size - pos ? length : size - pos;
        base::prot::data_reader_be_t reader(data + pos, uint32_t(take));
        pos += take;
        switch (kind % 5) {
        case 0: {
            codec::sess_pkt_0a_t packet;
            packet.deserialise(reader);
            if (reader.failed() || packet.width > max_fuzz_side || packet.height > max_fuzz_side)
                break;
            h->decoder.apply_cache_updates();
            h->alive.clear();
            if (h->decoder.resize(packet.width, packet.height)) {
                h->write = codec::image_buffer_t(packet.width, packet.height,
                                                 codec::pixel_format_x8r8g8b8);
                h->previous = codec::image_buffer_t(packet.width, packet.height,
                                                    codec::pixel_format_x8r8g8b8);
                h->write.fill(0, 0, 0);
                h->previous.fill(0, 0, 0);
            }
            break;
        }
        case 1: {
            codec::sess_pkt_0b_t packet;
            packet.deserialise(reader);
            std::unique_ptr<codec::tile_batch_t> batch = packet.take_batch();
            if (reader.failed() || !batch || !h->write.has_pixels())
                break;
            (void)h->decoder.decode(*batch, h->write, h->previous);
            h->alive.push_back(std::move(batch));
            break;
        }
        case 2:
            h->decoder.apply_cache_updates();
            h->alive.clear();
            if (h->write.has_pixels())
                h->previous.copy_from(h->write);
            break;
        case 3:
            if (h->write.has_pixels())
                h->decoder.redraw(h->write);
            break;
        default:
            h->decoder.apply_cache_updates();
            h->alive.clear();
            h->decoder.reset();
            break;
        }
    }
    h->decoder.apply_cache_updates();
    h->alive.clear();
    return 0;
}
