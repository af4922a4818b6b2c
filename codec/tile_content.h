// codec/tile_content.h: a cheap look at a tile's luma codes that tells
// photographs, whose raw blocks deflate poorly, from text, window chrome,
// flat colour and regular gradients, which deflate well.
#pragma once

#include <cstdint>

namespace codec {

// Of the 1024 four-sample words of a 64 x 64 luma plane (row-major
// codes), those deflate would find as a repeat: a run of one code, the
// word before it, or the word above it (also shifted by one sample).
// A photograph's grain leaves few; text and window chrome leave most.
uint32_t repeated_words(const uint8_t* luma);

// A tile counts as photographic when fewer than this many of its words
// repeat: text, window chrome and flat colour stay well above.
inline constexpr uint32_t photographic_below = 576;
// The bar for a tile whose every block changed in the frame before too (a
// cross-fade, a slideshow's transition): smooth photographs repeat more
// words, and sent raw frame after frame they cost the most.
inline constexpr uint32_t changing_photographic_below = 768;
// From the third whole change in a row: anything but flat colour. Text and
// window content practically never change whole tiles frames in a row
// without moving.
inline constexpr uint32_t moving_picture_below = 1016;

// The mean absolute difference of horizontally neighbouring codes.
uint32_t mean_step(const uint8_t* luma);

// Whether a tile's raw blocks would cost much more than VP8: photographic
// content, not noise. `ybits`: the bits of the codes; `whole_changes`:
// frames in a row in which the whole tile changed, this one included.
bool looks_photographic(const uint8_t* luma, uint32_t ybits, uint32_t whole_changes = 1);

}  // namespace codec
