// tests/codec/tile_pictures.h: seeded pictures for the tile codec tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "codec/image_buffer.h"

namespace test {

// Every byte random (the X byte 0), so any misplaced pixel shows.
inline codec::image_buffer_t noise_picture(uint32_t width, uint32_t height, uint32_t seed,
                                           uint32_t format = codec::pixel_format_x8r8g8b8) {
    codec::image_buffer_t image(width, height, format);
    std::mt19937 rng(seed);
    const uint32_t bpp = codec::bytes_per_pixel(format);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.row(y);
        for (uint32_t x = 0; x < width * bpp; ++x)
            row[x] = uint8_t(rng());
        if (bpp == 4)
            for (uint32_t x = 0; x < width; ++x)
                row[4 * x + 3] = 0;
    }
    return image;
}

// Like a downscaled photograph: per channel a smooth field (a few slanted
// waves of random period and phase) with a sensor's grain of +-4 on top.
// X8R8G8B8, the X byte 0.
inline codec::image_buffer_t photo_picture(uint32_t width, uint32_t height, uint32_t seed) {
    codec::image_buffer_t image(width, height, codec::pixel_format_x8r8g8b8);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct wave_t {
        double fx, fy, phase, amplitude;
    };
    wave_t waves[3][4];
    for (auto& channel : waves)
        for (wave_t& w : channel) {
            const double period = 30 + 150 * unit(rng), angle = 6.2832 * unit(rng);
            w = {std::cos(angle) * 6.2832 / period, std::sin(angle) * 6.2832 / period,
                 6.2832 * unit(rng), 15 + 20 * unit(rng)};
        }
    std::uniform_int_distribution<int> grain(-4, 4);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                double v = 128;
                for (const wave_t& w : waves[c])
                    v += w.amplitude * std::sin(w.fx * x + w.fy * y + w.phase);
                row[4 * x + c] = uint8_t(std::clamp(int(v) + grain(rng), 0, 255));
            }
            row[4 * x + 3] = 0;
        }
    }
    return image;
}

// Pixel bytes equal, padding ignored.
inline bool same_pixels(const codec::image_buffer_t& a, const codec::image_buffer_t& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.format() != b.format())
        return false;
    const uint32_t row_bytes = a.width() * codec::bytes_per_pixel(a.format());
    for (uint32_t y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), row_bytes) != 0)
            return false;
    return true;
}

}  // namespace test
