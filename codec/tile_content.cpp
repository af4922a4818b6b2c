#include "codec/tile_content.h"

#include <cstring>

#include "codec/tile_planes.h"

namespace codec {

namespace {

uint32_t load_word(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

}  // namespace

uint32_t repeated_words(const uint8_t* luma) {
    constexpr uint32_t words = tile_size / 4;
    uint32_t count = 0;
    for (uint32_t y = 0; y < tile_size; ++y) {
        const uint8_t* row = luma + y * tile_size;
        const uint8_t* up = y > 0 ? row - tile_size : row;  // read below only when y > 0
        for (uint32_t w = 0; w < words; ++w) {
            const uint32_t word = load_word(row + 4 * w);
            bool repeat = w > 0 && word == load_word(row + 4 * w - 4);
            // A run of one code.
            repeat = repeat || word == uint32_t(row[4 * w]) * 0x01010101u;
            if (y > 0 && !repeat) {
                repeat = word == load_word(up + 4 * w);
                // The row above shifted by one sample either way: slanted
                // edges and diagonal gradients.
                repeat = repeat || (w > 0 && word == load_word(up + 4 * w - 1));
                repeat = repeat || (w + 1 < words && word == load_word(up + 4 * w + 1));
            }
            count += repeat;
        }
    }
    return count;
}

uint32_t mean_step(const uint8_t* luma) {
    uint32_t sum = 0;
    for (uint32_t y = 0; y < tile_size; ++y) {
        const uint8_t* row = luma + y * tile_size;
        for (uint32_t x = 1; x < tile_size; ++x)
            sum += uint32_t(row[x] > row[x - 1] ? row[x] - row[x - 1] : row[x - 1] - row[x]);
    }
    return sum / (tile_size * (tile_size - 1));
}

bool looks_photographic(const uint8_t* luma, uint32_t ybits, uint32_t whole_changes) {
    const uint32_t bar = whole_changes > 2   ? moving_picture_below
                         : whole_changes > 1 ? changing_photographic_below
                                             : photographic_below;
    if (repeated_words(luma) >= bar)
        return false;
    // Noise: neighbours an eighth of the code range apart on average. VP8
    // spends as much on it as deflate, and a picture that must be read
    // (a chart's dots, a test pattern) would be smeared.
    return mean_step(luma) < (1u << ybits) / 8;
}

}  // namespace codec
