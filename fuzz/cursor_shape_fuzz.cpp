// Pointer shapes from a peer: both halves of the wire form (with the
// packet's byte between them) through the cursor record's reader, then
// both decompressions. Sizes and lengths must be checked before anything
// is allocated or inflated.
#include <cstddef>
#include <cstdint>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/prot/data_reader.h"
#include "x11/cursor_shape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    base::log_set_max_level(base::log_crash);  // refusals are expected
    base::prot::data_reader_be_t reader(data, uint32_t(size));
    base::ref_ptr_t<x11::cursor_shape_t> shape(new x11::cursor_shape_t(reader));
    uint8_t between = 0;
    reader.read_u8(between);
    (void)shape->read_plane(reader);
    if (shape->decompress_image()) {
        x11::cursor_image_t out;
        (void)shape->cursor_image(between & 1 ? 2.0 : 1.0, out);
    }
    (void)shape->decompress_plane();
    return 0;
}
