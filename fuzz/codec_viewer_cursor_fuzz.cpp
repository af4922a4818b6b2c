// Pointer shapes from a peer through the viewer's cursor-shape cache:
// announced sizes, ids and compressed images are the peer's; a shape is
// used only when its image inflates to exactly its announced size, and
// references never reach the consumer for an id the cache does not hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "codec/image_buffer.h"
#include "codec/viewer/cursor_shape.h"
#include "codec/viewer/cursor_shape_cache.h"
#include "fuzz/viewer_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    base::log_set_max_level(base::log_crash);  // refusals are expected
    using shape_ptr_t = base::ref_ptr_t<codec::cursor_shape_t>;
    size_t delivered = 0;
    codec::cursor_shape_cache_t cache([&](const shape_ptr_t& shape) {
        ++delivered;
        // A shape with image information that reaches the consumer has an
        // image of exactly its size.
        if (shape->test_flags(codec::cursor_shape_t::flag_image)) {
            const codec::image_buffer_t* image = shape->image();
            if (!image || int32_t(image->width()) != shape->size().cx ||
                int32_t(image->height()) != shape->size().cy)
                std::abort();
        }
    });
    fuzz::viewer_input_t in{data, size};
    for (int shapes = 0; in.more() && shapes < 80; ++shapes) {
        const uint32_t flags = in.u(1);
        const uint32_t id = in.u(1);  // few ids: references hit and miss
        // The packet reader refuses sides above 512 before a shape exists.
        const uint16_t width = uint16_t(in.u(2) % (codec::cursor_shape_t::max_side + 1));
        const uint16_t height = uint16_t(in.u(2) % (codec::cursor_shape_t::max_side + 1));
        shape_ptr_t shape(new codec::cursor_shape_t(flags, id, width, height, int16_t(in.u(2)),
                                                    int16_t(in.u(2))));
        const size_t image_bytes = std::min<size_t>(in.u(2), in.left());
        if (image_bytes) {
            shape->set_compressed_image(
                std::vector<uint8_t>(in.data + in.pos, in.data + in.pos + image_bytes));
            in.pos += image_bytes;
        }
        if (flags & codec::cursor_shape_t::flag_plane) {
            const uint16_t pw = uint16_t(in.u(1)), ph = uint16_t(in.u(1));
            const size_t plane_bytes = std::min<size_t>(in.u(1), in.left());
            shape->set_compressed_plane(
                pw, ph, std::vector<uint8_t>(in.data + in.pos, in.data + in.pos + plane_bytes));
            in.pos += plane_bytes;
            if (!shape->plane().empty() && shape->plane().size() != size_t(pw) * ph)
                std::abort();
        }
        cache.receive(shape);
        if (cache.size() > codec::cursor_shape_cache_t::capacity)
            std::abort();
    }
    return 0;
}
