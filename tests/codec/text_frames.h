// tests/codec/text_frames.h: synthetic frames of scrolled text: a white
// page with seeded glyph-like strokes on 17-pixel lines, viewed at chosen
// offsets. No font needed.
#pragma once

#include <cstdint>
#include <random>

#include "codec/image_buffer.h"

namespace test {

inline constexpr int32_t page_margin = 300;

// A page large enough for views of width x height moved by up to
// page_margin in any direction.
inline codec::image_buffer_t text_page(uint32_t width, uint32_t height, uint32_t seed) {
    const uint32_t w = width + 2 * page_margin, h = height + 2 * page_margin;
    codec::image_buffer_t page(w, h, codec::pixel_format_x8r8g8b8);
    page.fill(1, 1, 1);
    std::mt19937 rng(seed);
    for (uint32_t line = 0; line + 17 <= h; line += 17) {
        for (uint32_t x = 4; x + 9 < w; x += 9) {
            if (rng() % 5 == 0)
                continue;  // spaces
            for (int s = 0; s < 6; ++s) {
                const uint32_t gx = x + rng() % 7, gy = line + 3 + rng() % 11;
                const uint8_t v = uint8_t(rng() % 120);
                uint8_t* p = page.row(gy) + gx * 4;
                p[0] = p[1] = p[2] = v;
            }
        }
    }
    return page;
}

// The width x height view of `page` whose content is displaced by (dx, dy)
// against the view at the page's centre: content moved up by 34 is
// (0, -34).
inline codec::image_buffer_t text_view(const codec::image_buffer_t& page, uint32_t width,
                                       uint32_t height, int32_t dx, int32_t dy) {
    codec::image_buffer_t frame(width, height, codec::pixel_format_x8r8g8b8);
    frame.copy_rect_to(
        page,
        base::rect_t::make(page_margin - dx, page_margin - dy, page_margin - dx + int32_t(width),
                           page_margin - dy + int32_t(height)),
        base::int_pair_t{0, 0});
    return frame;
}

}  // namespace test
