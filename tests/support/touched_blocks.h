// tests/support/touched_blocks.h: brings a viewer's previous picture up to
// its write picture after a frame by copying only the 16 x 16 blocks the
// frame's batches moved or changed, as the session view's surface does,
// rather than the whole picture.
#pragma once

#include <cstdint>

#include "base/math/geometry.h"
#include "codec/image_buffer.h"
#include "codec/tile_batch.h"
#include "codec/tile_planes.h"

namespace test {

// The blocks of `batch` from `write` into `previous` (same size and
// format); per tile one rectangle around its touched blocks, which may
// take a few untouched ones along: those are equal in both already.
inline void copy_touched_blocks(codec::image_buffer_t& previous, const codec::image_buffer_t& write,
                                const codec::tile_batch_t& batch) {
    constexpr int32_t block = 16;
    for (uint32_t i = 0; i < batch.tile_count; ++i) {
        const codec::tile_planes_t& t = batch.tiles[i];
        const uint32_t touched = uint32_t(t.moved | t.changed);
        if (!touched)
            continue;
        int32_t c1 = 4, r1 = 4, c2 = -1, r2 = -1;
        for (int32_t b = 0; b < int32_t(codec::blocks_per_tile); ++b)
            if (touched & (1u << b)) {
                c1 = b % 4 < c1 ? b % 4 : c1;
                c2 = b % 4 > c2 ? b % 4 : c2;
                r1 = b / 4 < r1 ? b / 4 : r1;
                r2 = b / 4 > r2 ? b / 4 : r2;
            }
        const int32_t x = int32_t(t.column) * int32_t(codec::tile_size);
        const int32_t y = int32_t(t.row) * int32_t(codec::tile_size);
        codec::image_buffer_t::copy_rect(previous, write,
                                         base::rect_t{x + c1 * block, y + r1 * block,
                                                      x + (c2 + 1) * block, y + (r2 + 1) * block});
    }
}

}  // namespace test
