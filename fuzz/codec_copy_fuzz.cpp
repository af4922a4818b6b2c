// Picture copies with geometry from outside: rectangles, points, origins
// and masks that a peer's frame can name must never reach memory outside
// either picture; inverse kernels must take any codes a peer sends.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/block_mask.h"
#include "codec/colour_kernels.h"
#include "codec/image_buffer.h"
#include "codec/quality.h"

namespace {

struct input_t {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    int32_t i32() {
        int32_t v = 0;
        if (pos + 4 <= size)
            std::memcpy(&v, data + pos, 4);
        pos += 4;
        return v;
    }
    uint8_t u8() { return pos < size ? data[pos++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_t in{data, size};
    const uint32_t format = 1 + in.u8() % 5;
    const uint32_t dw = 1 + in.u8() % 80, dh = 1 + in.u8() % 80;
    const uint32_t sw = 1 + in.u8() % 80, sh = 1 + in.u8() % 80;
    codec::image_buffer_t dst(dw, dh, format), src(sw, sh, format);
    std::memset(dst.pixels(), 0, dh * size_t(dst.stride()));
    std::memset(src.pixels(), 1, sh * size_t(src.stride()));
    const base::rect_t rect = base::rect_t::make(in.i32(), in.i32(), in.i32(), in.i32());
    const base::int_pair_t point{in.i32(), in.i32()};
    dst.copy_rect_to(src, rect, point);
    codec::image_buffer_t::copy_rect(dst, src, rect);
    codec::block_mask_t mask(1 + in.u8() % 200, 1 + in.u8() % 200);
    for (uint32_t i = 0; i < mask.cols() * mask.rows(); ++i)
        mask.data()[i] = in.u8() & 1;
    dst.copy_blocks(src, mask, point);
    dst.fill_rect(0.5f, 0.25f, 1.0f, rect);
    if (rect.x2 > rect.x1 && rect.y2 > rect.y1 && int64_t(rect.x2) - rect.x1 <= 100 &&
        int64_t(rect.y2) - rect.y1 <= 100) {
        uint8_t out[100 * 100 * 4];
        src.read_rect(rect, out);
    }
    mask.mark_rect(rect);

    // Inverse kernels with the peer's bit counts and codes.
    const codec::quality_t q(in.u8() % 3, in.u8(), in.u8());
    if (q.is_valid() && format != codec::pixel_format_r8g8b8) {
        uint8_t y0[16], y1[16];
        uint16_t cg[16], co[16];
        for (int i = 0; i < 16; ++i) {
            y0[i] = in.u8();
            y1[i] = in.u8();
            cg[i] = uint16_t(in.u8() << 8 | in.u8());
            co[i] = uint16_t(in.u8() << 8 | in.u8());
        }
        uint32_t out0[16], out1[16];
        if (q.subsampling() == codec::subsampling_420)
            codec::colour_kernels.to_rgb_420(format)(
                y0, y1, cg, co, out0, out1, q.luma_expand_shift(), q.chroma_expand_shift(),
                q.luma_expand_multiplier(), q.chroma_expand_multiplier(), 4);
        else
            codec::colour_kernels.to_rgb_444(format)(
                y0, cg, co, out0, q.luma_expand_shift(), q.chroma_expand_shift(),
                q.luma_expand_multiplier(), q.chroma_expand_multiplier(), 4);
        codec::colour_kernels.end_simd();
    }
    return 0;
}
