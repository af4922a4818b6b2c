// tests/codec/psnr.h: how close a decoded picture is to its source, for the
// screen tests and the codec benchmarks.
#pragma once

#include <cmath>
#include <cstdint>

#include "codec/image_buffer.h"

namespace test {

// PSNR in dB over R, G and B of two X8R8G8B8 pictures; 99 when they are
// equal, -1 when either is empty or their sizes differ.
inline double psnr(const codec::image_buffer_t& a, const codec::image_buffer_t& b) {
    if (!a.has_pixels() || !b.has_pixels() || a.width() != b.width() || a.height() != b.height())
        return -1;
    double sse = 0;
    for (uint32_t y = 0; y < a.height(); ++y) {
        const uint8_t* p = a.row(y);
        const uint8_t* q = b.row(y);
        for (uint32_t x = 0; x < a.width(); ++x)
            for (uint32_t k = 0; k < 3; ++k) {
                const double d = double(p[4 * x + k]) - double(q[4 * x + k]);
                sse += d * d;
            }
    }
    if (sse == 0)
        return 99.0;
    const double mse = sse / (double(a.width()) * a.height() * 3);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace test
