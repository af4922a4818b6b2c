// Pointer shapes from a peer through the cursor packet's reader into the
// viewer's cursor-shape cache: announced sizes, ids and compressed images
// are the peer's; a shape is used only when its image inflates to exactly
// its announced size, and references never reach the consumer for an id
// the cache does not hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "codec/image_buffer.h"
#include "frontend/view/cursor_shape_cache.h"
#include "fuzz/viewer_input.h"
#include "prot/screen_packets.h"
#include "x11/cursor_shape.h"

namespace {

// The record as the viewer reads it out of a 0x0c body.
prot::cursor_record_t through_packet(const prot::cursor_record_t& sent) {
    base::prot::byte_buffer_t body;
    base::prot::data_writer_be_t writer(body);
    prot::sess_cursor_shape_pkt_t(1, sent).serialise(writer);
    base::prot::data_reader_be_t reader(body);
    prot::sess_cursor_shape_pkt_t received;
    received.deserialise(reader);
    // What the writer wrote within the limits, the reader takes whole.
    if (reader.failed() || reader.remaining() != 0)
        std::abort();
    return received.cursor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    base::log_set_max_level(base::log_crash);  // refusals are expected
    using shape_ptr_t = base::ref_ptr_t<x11::cursor_shape_t>;
    size_t delivered = 0;
    codec::cursor_shape_cache_t cache([&](const shape_ptr_t& shape) {
        ++delivered;
        // A shape with image information that reaches the consumer has an
        // image of exactly its size.
        if (shape->test_flags(x11::cursor_shape_t::flag_image)) {
            const auto image = shape->image();
            if (!image || int32_t(image->width()) != shape->size().cx ||
                int32_t(image->height()) != shape->size().cy)
                std::abort();
        }
    });
    fuzz::viewer_input_t in{data, size};
    for (int shapes = 0; in.more() && shapes < 80; ++shapes) {
        prot::cursor_record_t record;
        record.flags = in.u(1);
        record.shape_id = in.u(1);  // few ids: references hit and miss
        // The packet reader refuses sides above 512 before a shape exists.
        record.width = uint16_t(in.u(2) % (x11::cursor_shape_t::max_side + 1));
        record.height = uint16_t(in.u(2) % (x11::cursor_shape_t::max_side + 1));
        record.hot_x = int16_t(in.u(2));
        record.hot_y = int16_t(in.u(2));
        const size_t image_bytes = std::min<size_t>(in.u(2), in.left());
        record.image = base::shared_buffer_t::from_bytes(in.data + in.pos, uint32_t(image_bytes));
        in.pos += image_bytes;
        uint16_t pw = 0, ph = 0;
        if (record.flags & prot::cursor_record_t::flag_extra) {
            pw = uint16_t(in.u(1));
            ph = uint16_t(in.u(1));
            const size_t plane_bytes = std::min<size_t>(in.u(1), in.left());
            record.has_extra = true;
            record.extra_width = pw;
            record.extra_height = ph;
            record.extra =
                base::shared_buffer_t::from_bytes(in.data + in.pos, uint32_t(plane_bytes));
            in.pos += plane_bytes;
        }
        const shape_ptr_t shape(new x11::cursor_shape_t(through_packet(record)));
        cache.receive(shape);
        if (shape->plane().size() != 0 && shape->plane().size() != size_t(pw) * ph)
            std::abort();
        if (cache.size() > codec::cursor_shape_cache_t::capacity)
            std::abort();
    }
    return 0;
}
